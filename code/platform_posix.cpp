#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <limits>

// Offsets past 2 GiB, on 32-bit systems too (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits");

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

namespace {

// The signals that end the program by default and can be caught. Faults
// (SIGSEGV and the like) are left to the default action and to debuggers.
constexpr int kEndingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// What the signal handler removes: an immutable copy of the temporary
// file's path, set only while the signals are blocked.
std::atomic<const char*> armedPath{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads it");

extern "C" void OnEndingSignal(int signal) {
    if (const char* path = armedPath.load()) unlink(path);
    // End the way the signal would have ended the program.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : kEndingSignals) {
        struct sigaction action {};
        // A signal the caller has us ignore (nohup, say) stays ignored.
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
        action = {};
        action.sa_handler = OnEndingSignal;
        sigfillset(&action.sa_mask);  // one handler at a time
        sigaction(signal, &action, nullptr);
    }
    // Past a file-size limit a write fails, as on a full disk, instead of
    // ending the program with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Holds the ending signals back for as long as it lives.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kEndingSignals) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

void Arm(const std::string& path) {
    char* copy = new char[path.size() + 1];
    std::memcpy(copy, path.c_str(), path.size() + 1);
    delete[] armedPath.exchange(copy);
}

void Disarm() {
    delete[] armedPath.exchange(nullptr);
}

}  // namespace

std::FILE* CreateTemporary(const std::string& path) {
    InstallHandlers();
    SignalsHeld held;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    Arm(path);
    return file;
}

bool PutTemporaryInPlace(std::FILE* file, const std::string& temporary, const std::string& path) {
    // Some C runtimes report a failed final flush only through the stream's
    // error state, not through fclose.
    bool done = std::fflush(file) == 0 && std::ferror(file) == 0;
    // As editors do when they save: an earlier output keeps its permissions
    // (and its group, where the user may set it).
    struct stat earlier {};
    if (done && lstat(path.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
        const int fd = fileno(file);
        if (fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0) {
            // not a group of the user's: the new output keeps its own
        }
        done = fchmod(fd, earlier.st_mode & 0777) == 0;
    }
    done = std::fclose(file) == 0 && done;
    SignalsHeld held;
    done = done && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!done) unlink(temporary.c_str());
    Disarm();
    return done;
}

void RemoveTemporary(std::FILE* file, const std::string& temporary) {
    std::fclose(file);
    SignalsHeld held;
    unlink(temporary.c_str());
    Disarm();
}

bool MayReplace(const std::string& path) {
    struct stat status {};
    // Nothing there, or a folder on the way missing: creating the new file
    // will tell.
    if (lstat(path.c_str(), &status) != 0) return true;
    if (S_ISDIR(status.st_mode)) return false;
    // rename() replaces a file whatever its permissions: ask first.
    return S_ISLNK(status.st_mode) || access(path.c_str(), W_OK) == 0;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool CanSeek(std::FILE* file) {
    struct stat status {};
    return fstat(fileno(file), &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

bool SeekTo(std::FILE* file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool FileLength(std::FILE* file, std::uint64_t& length) {
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file);
    if (end < 0) return false;
    length = static_cast<std::uint64_t>(end);
    return true;
}

}  // namespace platform
