// Everything that waits for a person goes through this seam: the message box, the beep, the open
// and save file dialog and opening a link. Tests script the answers and read back what was shown.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/kit/win.h"

// The Windows message box: texts in Windows-1252, buttons "OK", "Annulla", "Sì", "No".
int MessageBox(HWND hOwner, const std::string& cText, const std::string& cTitle, UINT nFlags);
// The system beep at nFreq hertz for nDuration milliseconds; true when it could sound.
bool Beep(int nFreq, int nDuration);
// The open or save file dialog. cFilter: "Description|*.ext|..." Returns the full path, "" on cancel.
// The current folder is left unchanged; the folder must exist; replacing is not confirmed.
std::string CGETFILE(const std::string& cFilter, const std::string& cTitle, int nDefFilter = 0,
                     const std::string& cInitDir = "", bool lSave = false, const std::string& cDefName = "");
// Opens a document or link with the desktop's default program, never through a shell.
// Returns a value above 32 on success, as Windows does.
long SHELLEXECUTE(HWND hWnd, const std::string& cOperation, const std::string& cFile,
                  const std::string& cParams = "", const std::string& cDir = "", int nShow = SW_SHOWNORMAL);

namespace kolu::kit {

// What the seam was asked to show.
struct SeamEvent {
    std::string kind;  // "messagebox", "beep", "getfile", "openlink", "printsetup"
    std::string text, title;  // Windows-1252
    UINT flags = 0;
    HWND owner = 0;
    int freq = 0, duration = 0;
};

// A script: while active, every call is recorded and answered from the queues (message box: the
// button id; file dialog: the path, "" for cancel; open link: true/false) instead of reaching a person.
class SeamScript {
public:
    SeamScript();
    ~SeamScript();
    SeamScript(const SeamScript&) = delete;
    SeamScript& operator=(const SeamScript&) = delete;
    std::deque<int> boxAnswers;           // empty queue: the box's default button
    std::deque<std::string> fileAnswers;  // empty queue: cancel
    std::deque<std::string> printerAnswers;  // printer set-up dialog: the printer chosen; empty queue: cancel
    bool openLinkSucceeds = true;
    bool beepSounds = true;
    std::vector<SeamEvent> shown;
    // Called for each message box instead of the queue when set.
    std::function<int(const SeamEvent&)> onBox;
};

// The active script, null when none (the real dialogs are shown).
SeamScript* ActiveSeamScript();

}  // namespace kolu::kit
