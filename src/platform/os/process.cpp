// Executable, environment, temporary folder and clock.
#include "platform/os/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/syscall.h"
#include "runtime/cp1252.h"
#include "runtime/xbase.h"

namespace kolu::os {

// Reads the /proc/self/exe link through the system-call seam; when that read fails the result is
// empty, which HoldOwnExecutable reports as ERROR_FILE_NOT_FOUND.
std::string ExecutablePath() {
    std::string host;
    if (sys::readlink("/proc/self/exe", &host) != 0) return "";
    return WindowsPathOf(host);
}

// The static File stays open until the process ends, and that keeps the hold; once it is open,
// later calls return 0 at once, and after a failed open the next call tries again.
int HoldOwnExecutable() {
    static File held;
    if (held.isOpen()) return 0;
    std::string path = ExecutablePath();
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    return held.open(path, Access::Read, Share::DenyWrite) ? 0 : held.lastError();
}

// Forks twice so that the program is adopted by init at once: the caller has no child to reap.
// Everything the children need is prepared before the fork.
int StartDetached(std::string_view path, const std::vector<std::string>& args) {
    // The checks come before any fork: once the grandchild runs, a failing execv shows only as its
    // exit status 127, which nobody collects, so a failed fork is the only start error returned.
    const std::string host = HostPath(path);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
    if (!S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
    // argv points into the strings of text, so text must not change while argv is in use; the
    // arguments go from Windows-1252 to UTF-8.
    std::vector<std::string> text{host};
    for (const std::string& a : args) text.push_back(Cp1252ToUtf8(a));
    std::vector<char*> argv;
    for (std::string& t : text) argv.push_back(t.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return ERROR_NOT_ENOUGH_MEMORY;
    // The first child only forks and leaves with _exit, which skips exit handlers and the stdio
    // buffers copied from the parent.
    if (child == 0) {
        if (::fork() == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    // The first child's status is not looked at, so 0 is returned whether or not execv later
    // succeeds.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const std::vector<std::string>& environment,
                              const ProgramOutput& output) {
    // The input is written before anyone reads the pipe, so it must fit the pipe's buffer or the
    // write would block; 4096 bytes stays within a Linux pipe's capacity.
    if (input.size() > 4096) return std::nullopt;
    // The input is in the pipe before the program starts: nothing is written to a pipe whose
    // reader may have gone (no SIGPIPE here), and the program reads it at its own pace.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    // A short write counts as failure. Closing the write end before the start lets the program see
    // end of file after the input.
    const bool written = input.empty() || ::write(in[1], input.data(), input.size()) == ssize_t(input.size());
    ::close(in[1]);
    if (!written) {
        ::close(in[0]);
        return std::nullopt;
    }
    std::vector<std::string> text{program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : text) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // An inherited entry is dropped when an item of environment begins with the same "NAME=" (the
    // '=' keeps PATH from matching PATHEXT), and every item is then appended: LANG=C inherited
    // with LANG=de given leaves only LANG=de. An inherited entry with no '=' gets an empty name,
    // which every item matches.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e, name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(environment.begin(), environment.end(),
                                          [&](const std::string& x) { return x.compare(0, name.size(), name) == 0; });
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    if (output && ::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        return std::nullopt;
    }
    // dup2 in the child clears close-on-exec on descriptors 0 and 1 only, so the O_CLOEXEC pipe
    // ends themselves vanish at exec.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    if (output) posix_spawn_file_actions_adddup2(&files, out[1], 1);
    else posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The program starts with nothing blocked and with SIGPIPE, SIGINT and SIGTERM at their
    // default action, whatever this process ignores or masks.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, program.c_str(), &files, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    if (out[1] >= 0) ::close(out[1]);
    if (started != 0) {
        if (out[0] >= 0) ::close(out[0]);
        return std::nullopt;
    }
    if (output) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            // When output refuses a block the program gets SIGKILL and the rest of its output is
            // not read.
            if (!output(buffer.data(), size_t(got))) {
                ::kill(pid, SIGKILL);
                break;
            }
        }
        ::close(out[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // For example, the SIGKILL above gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
    const char* value = getenv(Cp1252ToUtf8(name).c_str());
    if (!value) return std::nullopt;
    return Utf8ToCp1252(value);
}

bool SetEnvironmentVariable(std::string_view name, const std::optional<std::string>& value) {
    std::string key = Cp1252ToUtf8(name);
    // setenv's third argument 1 overwrites an existing value.
    if (key.empty() || key.find('=') != std::string::npos) return false;
    if (!value) return unsetenv(key.c_str()) == 0;
    return setenv(key.c_str(), Cp1252ToUtf8(*value).c_str(), 1) == 0;
}

std::string TempFolder() {
    if (std::optional<std::string> temp = GetEnvironmentVariable("TEMP")) return *temp;
    const char* tmpdir = getenv("TMPDIR");
    // TEMP wins even when empty; TMPDIR counts only as an absolute host path.
    return WindowsPathOf(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp");
}

LocalClock Now() {
    // One read serves both date and time, so they agree across midnight; a failed read leaves now
    // at zero, the start of the epoch.
    struct timespec now {};
    sys::clockGettime(&now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    LocalClock clock;
    clock.date = MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // tm_sec is 60 in a leap second. Example: 13:05:07 with 420,000,000 ns gives 47,107 s, so
    // 4,710,700 + 42 = 4,710,742 hundredths.
    long seconds = (local.tm_hour * 60L + local.tm_min) * 60L + std::min(local.tm_sec, 59);  // no leap second
    clock.hundredths = seconds * 100L + now.tv_nsec / 10000000L;
    return clock;
}

// This and Today each read the clock again, so a date and a time from two calls can straddle
// midnight.
long HundredthsSinceMidnight() { return Now().hundredths; }

kolu::Date Today() { return Now().date; }

}  // namespace kolu::os
