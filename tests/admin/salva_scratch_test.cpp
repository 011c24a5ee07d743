// The restore's scratch folder swapped for a link by someone else at each of its steps.
#include "salva_fixture.h"

namespace {

// Someone who can write the data folder watches for the restore's scratch folder to be made and,
// at the restore's nth step in it, renames it away and puts a link to a folder outside in its place.
struct ScratchSwapper {
    static inline std::string data;     // the data folder's host path
    static inline std::string folder;   // the scratch folder, once made
    static inline fs::path moved, outside;
    static inline long steps = 0, at = 0;
    static inline bool done = false;

    static bool Inside(const std::string& path) {
        return !folder.empty() && (path == folder || path.starts_with(folder + "/"));
    }
    // A call on an entry: by path, or by a name in a folder held open (at).
    static void Step(int at_, const char* name) {
        if (done || folder.empty()) return;
        std::string path = name ? name : "";
        if (at_ != AT_FDCWD) {
            char held[PATH_MAX];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(at_)).c_str(), held, sizeof held);
            if (n <= 0) return;
            path = std::string(held, size_t(n)) + (path.empty() ? "" : "/" + path);
        }
        if (!Inside(path) || ++steps != at) return;
        done = true;
        fs::rename(folder, moved);
        fs::create_directory_symlink(outside, folder);
    }
    static void Arm(long n) {
        folder.clear();
        steps = 0;
        at = n;
        done = false;
        auto& t = kolu::os::Syscalls();
        t.mkdir = [](const char* path, mode_t mode) {
            const fs::path p = path;
            if (folder.empty() && p.parent_path() == data && p.filename().string()[0] == '\x7F') folder = path;
            return kolu::os::RealSyscalls().mkdir(path, mode);
        };
        t.open = [](const char* path, int flags, mode_t mode) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().open(path, flags, mode);
        };
        t.stat = [](const char* path, struct stat* st) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().stat(path, st);
        };
        t.lstat = [](const char* path, struct stat* st) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().lstat(path, st);
        };
        t.unlink = [](const char* path) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().unlink(path);
        };
        t.rename = [](const char* from, const char* to) {
            Step(AT_FDCWD, from);
            return kolu::os::RealSyscalls().rename(from, to);
        };
        t.renameNoReplace = [](const char* from, const char* to) {
            Step(AT_FDCWD, from);
            return kolu::os::RealSyscalls().renameNoReplace(from, to);
        };
        t.renameExchange = [](const char* a, const char* b) {
            Step(AT_FDCWD, a);
            return kolu::os::RealSyscalls().renameExchange(a, b);
        };
        t.readDir = [](const char* path, std::vector<std::string>* names) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().readDir(path, names);
        };
        t.openAt = [](int dir, const char* name, int flags, mode_t mode) {
            Step(dir, name);
            return kolu::os::RealSyscalls().openAt(dir, name, flags, mode);
        };
        t.statAt = [](int dir, const char* name, struct stat* st, int flags) {
            Step(dir, name);
            return kolu::os::RealSyscalls().statAt(dir, name, st, flags);
        };
        t.renameAt = [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
            Step(fromDir, from);
            return kolu::os::RealSyscalls().renameAt(fromDir, from, toDir, to, flags);
        };
        t.unlinkAt = [](int dir, const char* name, int flags) {
            Step(dir, name);
            return kolu::os::RealSyscalls().unlinkAt(dir, name, flags);
        };
        t.readDirAt = [](int dir, std::vector<std::string>* names) {
            Step(dir, nullptr);
            return kolu::os::RealSyscalls().readDirAt(dir, names);
        };
    }
};

}  // namespace

// The restore's scratch folder swapped for a link to a folder outside at each of the restore's steps
// in it in turn, on both archivers' paths: the restore works on in the folder it made (or gives up
// before it holds it), nothing outside is read, made, moved or erased, and the tables are all old
// or, whenever the restore says it succeeded, all new.
TEST_F(Backup, ARestoresScratchFolderSwappedForALinkAtAnyStepIsNeverFollowed) {
    MakeTables();
    std::vector<std::string> files = {"PRODUZIO.DBF", "MAGCONS.DBF"};
    for (const std::string& name : WILDEXP({"*.DBT"})) files.push_back(name);
    auto tables = [&] {
        std::map<std::string, std::string> content;
        for (const std::string& f : files) content[f] = Slurp(dir + "/" + f);
        return content;
    };
    const auto fresh = tables();
    ASSERT_TRUE(ZIP(Arch("Z.ZIP"), files));
    ASSERT_TRUE(ZIP(Arch("7.ZIP"), files, {}, {}, {}, true));
    MakeTables(9);
    const auto old = tables();
    ASSERT_NE(old, fresh);
    std::map<std::string, std::string> oldFolder;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) oldFolder[e.path().filename().string()] = Slurp(e.path());

    Outside out;
    for (const std::string& f : files) {
        Spit(out.path / f, "someone else's table");
        Spit(out.path / ("\x7F" + f), "someone else's file");
    }
    Spit(out.path / "USER", "");
    const auto outside = out.Files();
    ScratchSwapper::data = dir;
    ScratchSwapper::moved = dir + "/MOVED";
    ScratchSwapper::outside = out.path;
    for (const bool sevenZip : {false, true}) {
        long at = 1;
        for (;; ++at) {
            ASSERT_LT(at, 2000) << "the restore never ran out of steps";
            SCOPED_TRACE(std::string(sevenZip ? "7z" : "zip") + ", swapped at step " + std::to_string(at));
            ScratchSwapper::Arm(at);
            const bool restored = UNZIP(Arch(sevenZip ? "7.ZIP" : "Z.ZIP"), {}, {}, {}, sevenZip, false);
            kolu::os::RestoreSyscalls();
            ASSERT_FALSE(ScratchSwapper::folder.empty());
            EXPECT_EQ(out.Files(), outside);
            const auto now = tables();
            EXPECT_TRUE(restored ? now == fresh : now == old);
            const bool swapped = ScratchSwapper::done;
            // Put the folder back as it was.
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename() != "ARCH") fs::remove_all(e.path());
            for (const auto& [name, content] : oldFolder) Spit(dir + "/" + name, content);
            if (!swapped) {
                EXPECT_TRUE(restored);
                break;
            }
            if (HasFailure()) return;
        }
        RecordProperty(sevenZip ? "steps_7z" : "steps_zip", int(at - 1));
    }
}
