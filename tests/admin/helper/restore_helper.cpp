// The second copy of the restore tests, killed while it works:
//   restore_helper <folder> <archive> <pace ms>
// restores the archive's tables into the folder without messages, pausing <pace> milliseconds
// before every rename and erasure so that a kill lands inside the swap as often as outside it.
// Exits 0 when the restore succeeded.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "admin/salva.h"
#include "platform/os/path.h"
#include "platform/os/syscall.h"
#include "runtime/error.h"

namespace {

int gPace = 0;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(gPace)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || ::chdir(argv[1]) != 0) return 2;
    kolu::os::SetDriveMap(std::string("C=") + argv[1]);
    gPace = std::stoi(argv[3]);
    auto& calls = kolu::os::Syscalls();
    calls.rename = [](const char* a, const char* b) {
        Pause();
        return kolu::os::RealSyscalls().rename(a, b);
    };
    calls.renameNoReplace = [](const char* a, const char* b) {
        Pause();
        return kolu::os::RealSyscalls().renameNoReplace(a, b);
    };
    calls.renameExchange = [](const char* a, const char* b) {
        Pause();
        return kolu::os::RealSyscalls().renameExchange(a, b);
    };
    calls.unlink = [](const char* path) {
        Pause();
        return kolu::os::RealSyscalls().unlink(path);
    };
    // No message may wait for a person here: any raised error ends the run.
    kolu::SetErrorHandler([](kolu::ErrorObject&) -> kolu::Value { throw kolu::Break{}; });
    try {
        return UNZIP(argv[2], {}, {}, {}, {}, false) ? 0 : 1;
    } catch (const kolu::Break&) {
        return 3;
    }
}
