// A gate between a test and the copies of the program it starts, a lock file in the data folder:
// the test shuts it (an exclusive lock) before it starts them, each copy waits at it in a shared
// lock call, and all go at once when the test opens it. The gate opens however the test ends, as
// its file closes with it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kolu::test {

class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { Open(); }

    void Shut(const std::string& path) {
        Open();
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    // Unlocked before it is closed: a child between its fork and its exec shares the lock.
    void Open() {
        if (fd_ < 0) return;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    bool shut() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// In a copy: returns once the gate at path is open (at once when nobody shut it).
inline void PassGate(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace kolu::test
