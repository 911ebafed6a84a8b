#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include "file_permissions_posix.h"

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

// The signals that end the program by default and can be caught: requests
// to end it (Ctrl-C, a hang-up, SIGTERM, ...), the real-time signals, and the
// faults, which are sent too (kill -ABRT takes a core dump of a stuck
// program). Their numbers are below kSignals.
constexpr int kSignals = 128;
constexpr int kEndingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE,
    SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP, SIGSYS,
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

// The faults whose instruction runs again when a handler returns.
bool IsFault(int signal) {
    return signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGSEGV;
}

// What each handled signal did before: its default action, or a handler of
// whoever ran first (a sanitizer's runtime, say). Set before the handlers.
struct sigaction previous[kSignals];
sigset_t handled;

// What the signal handler removes: an immutable copy of the temporary
// file's path, set only while the signals are blocked.
std::atomic<const char*> armedPath{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads it");

extern "C" void OnEndingSignal(int signal, siginfo_t* info, void*) {
    if (const char* path = armedPath.load()) unlink(path);
    // Then the signal does what it did before: the default action ends the
    // program by it, core dump and all.
    sigaction(signal, &previous[signal], nullptr);
    // A fault of the program's own comes back when the handler returns, to
    // the restored action and with its true place. Sent ones are raised again.
    if (IsFault(signal) && info != nullptr && info->si_code > 0) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

template <typename Each>
void ForEachEndingSignal(Each each) {
    for (const int signal : kEndingSignals) each(signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
#endif
}

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sigemptyset(&handled);
    ForEachEndingSignal([](int signal) {
        // A signal the caller has us ignore (nohup, say) stays ignored.
        if (signal >= kSignals || sigaction(signal, nullptr, &previous[signal]) != 0 ||
            previous[signal].sa_handler == SIG_IGN) {
            return;
        }
        struct sigaction action {};
        action.sa_sigaction = OnEndingSignal;
        action.sa_flags = SA_SIGINFO;
        sigfillset(&action.sa_mask);  // one handler at a time
        if (sigaction(signal, &action, nullptr) == 0) sigaddset(&handled, signal);
    });
    // Past a file-size limit a write fails, as on a full disk, instead of
    // ending the program with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Holds the handled signals back for as long as it lives.
class SignalsHeld {
public:
    SignalsHeld() { sigprocmask(SIG_BLOCK, &handled, &before_); }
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

// Waits until what was written to the file is on the disk. A file system
// that cannot do that (EINVAL) has nothing to wait for.
bool Sync(int fd) {
    return fsync(fd) == 0 || errno == EINVAL;
}

// Flushes the folder that holds `path`, so that a new name in it lasts. The
// file is in place already: a failure here fails nothing.
void SyncFolder(const std::string& path) {
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) {
        // some file systems do not flush folders
    }
    close(fd);
}

}  // namespace

std::FILE* CreateTemporary(const std::string& path) {
    InstallHandlers();
    SignalsHeld held;
    // For the owner alone until it is complete: the output may be private.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    if (done) GiveFinalPermissions(fileno(file), path);
    // On the disk before it replaces anything: after a crash the output's
    // name holds the earlier output or the complete new one.
    done = done && Sync(fileno(file));
    done = std::fclose(file) == 0 && done;
    {
        SignalsHeld held;
        done = done && std::rename(temporary.c_str(), path.c_str()) == 0;
        if (!done) unlink(temporary.c_str());
        Disarm();
    }
    if (done) SyncFolder(path);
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

bool FileSize(std::FILE* file, std::uint64_t& size) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

#ifdef __EMSCRIPTEN__
// The browser page's in-memory file system makes the room (web/reserve_space.js).
extern "C" void ima_adpcm_reserve_space(int fd, double bytes);

void ReserveSpace(std::FILE* file, std::uint64_t bytes) {
    if (std::fflush(file) == 0) ima_adpcm_reserve_space(fileno(file), static_cast<double>(bytes));
}
#else
void ReserveSpace(std::FILE*, std::uint64_t) {}
#endif

}  // namespace platform
