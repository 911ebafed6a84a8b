#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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

bool RemoveFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

std::FILE* CreateNewFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(path.c_str());
    }
    return file;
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

bool RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// What the signal handler removes. The path is copied before it is armed
// and never changed while armed.
std::string interruptPath;
volatile std::sig_atomic_t interruptArmed = 0;

extern "C" void OnInterrupt(int signal) {
    if (interruptArmed) unlink(interruptPath.c_str());
    // End the way the signal would have ended the program.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        // A signal the caller has us ignore (nohup, say) stays ignored.
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
        action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void RemoveOnInterrupt(const std::string& path) {
    interruptArmed = 0;
    interruptPath = path;
    InstallHandlers();
    interruptArmed = 1;
}

void ForgetOnInterrupt() {
    interruptArmed = 0;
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
