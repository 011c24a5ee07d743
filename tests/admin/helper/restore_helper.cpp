// The second copy of the restore tests, killed while it works:
//   restore_helper <folder> <archive> <kill at>
// restores the archive's tables into the folder without messages, killed before its <kill at>-th
// change to the disk (0: never). Exits 0 when the restore succeeded.
#include <unistd.h>

#include <string>

#include "../../engine/kill_at.h"
#include "admin/salva.h"
#include "platform/os/path.h"
#include "runtime/error.h"

int main(int argc, char** argv) {
    if (argc != 4 || ::chdir(argv[1]) != 0) return 2;
    kolu::os::SetDriveMap(std::string("C=") + argv[1]);
    // No message may wait for a person here: any raised error ends the run.
    kolu::SetErrorHandler([](kolu::ErrorObject&) -> kolu::Value { throw kolu::Break{}; });
    if (const long at = std::stol(argv[3]); at > 0) kolu::test::KillAt::Arm(at);
    try {
        return UNZIP(argv[2], {}, {}, {}, {}, false) ? 0 : 1;
    } catch (const kolu::Break&) {
        return 3;
    }
}
