// A second copy of the program for the os tests. It runs one command, writes its outcome as one
// line ("ok" or "err <code>") and, for the holding commands, keeps what it holds until its
// standard input is closed.
//
//   hold PATH ACCESS SHARE        open and hold (ACCESS r|w|rw, SHARE none|write|all)
//   lock PATH OFFSET LENGTH       open read-write, deny none, lock the range and hold
//   delete PATH                   try DeleteFile once
//   hammer PATH                   try to open read-write, deny none, until standard input is
//                                 closed; then write the number of opens that succeeded
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/file.h"

using namespace kolu::os;

namespace {

void reply(bool ok, int code) {
    if (ok) std::printf("ok\n");
    else std::printf("err %d\n", code);
    std::fflush(stdout);
}

void waitForEof() {
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
}

bool inputClosed() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return read(0, &c, 1) <= 0;
}

Access accessOf(const char* s) {
    return !std::strcmp(s, "r") ? Access::Read : !std::strcmp(s, "w") ? Access::Write : Access::ReadWrite;
}
Share shareOf(const char* s) {
    return !std::strcmp(s, "none") ? Share::DenyNone : !std::strcmp(s, "write") ? Share::DenyWrite : Share::Exclusive;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string command = argv[1];
    const char* path = argv[2];
    if (command == "hold" && argc == 5) {
        File f;
        bool ok = f.open(path, accessOf(argv[3]), shareOf(argv[4]));
        reply(ok, f.lastError());
        waitForEof();
    } else if (command == "lock" && argc == 5) {
        File f;
        bool ok = f.open(path, Access::ReadWrite, Share::DenyNone) &&
                  f.lock(std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
        reply(ok, f.lastError());
        waitForEof();
    } else if (command == "delete") {
        int err = DeleteFile(path);
        reply(err == 0, err);
    } else if (command == "hammer") {
        reply(true, 0);
        long opened = 0;
        while (!inputClosed()) {
            File f;
            if (f.open(path, Access::ReadWrite, Share::DenyNone)) ++opened;
        }
        std::printf("%ld\n", opened);
    } else {
        return 2;
    }
    return 0;
}
