// Scratch folders, their start-up purge, and the swaps of whole files made through them.
//
// A scratch folder is a folder named by GETNEWFNAME inside a chosen folder (the data folder, TEMP).
// The copy that makes it creates the lock file "USER" in it first and keeps that open exclusively
// for as long as it works there; every other file of the folder has a name beginning with 0x7F.
// A copy that starts takes over every scratch folder whose lock file nobody holds (its maker ended
// or was killed): it settles the swap the folder may hold, then removes it. A live copy's folder is
// left whole, as its lock file cannot be opened. Session folders are scratch folders of TEMP.
//
// A swap puts complete new files in place of files of the data folder as one change. Each new file
// lies in the scratch folder under 0x7F + its name and trades names with the file it replaces, which
// so waits whole in the scratch folder for putting back. The journal 0x7F "SWAP" in the scratch
// folder, written and synced before the first rename, makes the change recoverable:
//
//   line 1   "KOLU SWAP B" (begun) or "KOLU SWAP C" (committed); byte 10 is the state
//   one line per file: name TAB size TAB crc TAB existed (0/1) TAB bag
//   last     "END"
//
//   state found                 where the swap stood                 the purge
//   no journal, or no "END"     nothing was renamed yet              removes the folder
//   B  begun                    any of the files may be swapped      puts every old file back
//   C  committed                every new file is in place           erases the bags they outdate
//
// Which file bears a name is told by its content: a file of the new one's size and CRC is the new
// one (an old file equal to it needs no putting back). An old file that cannot be put back is never
// erased: its folder stays, journal and all, for the next copy that starts.
//
// The data folder is shared, so a journal found there is outside input. Its names must be bare names
// of tables or memo files ("*.DB?": no folder, drive or "..") with the bag each outdates (BagOf), and
// every file it leads to must be a regular file or missing, never a link; a journal that fails this,
// or cannot be read, is left as it stands and reported through the error handler. Only scratch
// folders of the data folder hold swaps: one found elsewhere (TEMP) with a journal is left alone.
// A purge never follows a link: a link named like a scratch folder is removed as a link, and every
// step inside a scratch folder goes through a handle of it, so that a link put in its place
// meanwhile leads nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/file.h"

namespace kolu {

struct SwapFile;
enum class SwapOutcome;

class ScratchFolder {
public:
    ScratchFolder() = default;
    ~ScratchFolder() { Remove(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Makes a new scratch folder in cParent ("": the current folder) and holds its lock file.
    // False when it cannot (nothing is left behind).
    bool Create(const std::string& cParent = "");
    bool IsOpen() const { return lock_.isOpen(); }
    const std::string& Path() const { return path_; }  // without a trailing backslash
    // The path of a file of the folder: 0x7F + cName.
    std::string File(const std::string& cName) const { return path_ + "\\\x7F" + cName; }
    // Opens or creates that file through the folder's handle, so that a link put in the folder's
    // place meanwhile leads nowhere.
    bool Open(os::File& oFile, const std::string& cName, os::Access access, os::Share share,
              os::Disposition disposition = os::Disposition::OpenExisting) const {
        return oFile.open(folder_, "\x7F" + cName, access, share, disposition);
    }
    // The folder held open, for opens of its files (0x7F + the name) through its handle.
    const os::Folder& Held() const { return folder_; }
    // Erases the folder with what it holds (files still open stay, and so does the folder).
    void Remove();
    // Lets go of the folder as it stands, for the next purge to settle.
    void Leave();

private:
    friend SwapOutcome SwapFiles(ScratchFolder&, std::vector<SwapFile>&, std::string&);
    std::string path_;
    os::Folder folder_;  // its own files are reached through it, never by path (others can swap the path)
    os::File lock_;
};

// Takes over and removes the scratch folders of cParent ("": the current folder) that no live copy
// holds, settling first a swap one of them holds. Returns a message for each folder that had to stay
// because an old file could not be put back (as SwapFiles words it).
std::vector<std::string> PurgeScratchFolders(const std::string& cParent);

// One file of a swap. fresh is the new file, open exclusively at folder.File(name); old is the data
// folder's file of that name, open exclusively, or closed when there is none.
struct SwapFile {
    std::string name;  // in the data folder
    os::File* fresh = nullptr;
    os::File* old = nullptr;
    uint64_t size = 0;  // the new file's size and CRC
    uint32_t crc = 0;
    std::string bag;  // the index file the new file outdates, erased when the swap commits; "" none
};

enum class SwapOutcome {
    Done,    // every new file in place, the bags erased, the journal gone
    Undone,  // a step failed and every old file is back; the journal gone
    Stuck,   // an old file could not be put back: journal and folder left for the next start
};

// Puts every new file in place as one change (see above). Each handle keeps its file: after Done
// the old handles hold the old files in the scratch folder; after a failure every handle is closed.
// With Stuck the folder is left (Leave) and cMessage tells the user which files could not be put
// back and where their old copies are kept. With Done, cMessage names a flush the disk refused
// after the commit was written (the swap stands: every copy reads the commit). Only names a
// journal may hold are swapped (below); any other makes the swap Undone before it starts.
SwapOutcome SwapFiles(ScratchFolder& oFolder, std::vector<SwapFile>& aFiles, std::string& cMessage);

// The index file a swapped table outdates: NAME.NTX for NAME.DBF, "" for any other file.
std::string BagOf(const std::string& cTable);

// The CRC-32 (the zip one) of a file's content; false when it cannot be read.
bool FileCrc(const std::string& cFile, uint32_t& nCrc);

}  // namespace kolu
