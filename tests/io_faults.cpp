// Preloaded into the program (LD_PRELOAD) to fail or watch its file calls,
// as the environment says:
//   READ_FAULT_AFTER=N  once N bytes have been read with fread, the stream's
//                       file descriptor is swapped for a folder's, so that its
//                       next read from the file fails with a real I/O error
//                       (EISDIR) and sets its error state;
//   WRITE_BOUND=N       a stream written past byte N aborts the program;
//   FAIL=call,...       these calls fail on the temporary file (a name ending
//                       in .partial): fchmod, fchown, fsetxattr, fsync, fclose
//                       (which closes the file all the same); "fsync:EINVAL"
//                       fails fsync as a file system that cannot flush does;
//   COLLIDE=1           the first open that creates a temporary file fails
//                       as if another file stood at its name (EEXIST);
//   RAISE_IN=call       right after the call has done its work on a temporary
//                       file, SIGTERM is raised from inside it: "open" once it
//                       has created one, "rename" once it has renamed one
//                       away, after which another program's file is made at
//                       the name it had;
//   IO_TRACE=FILE       each fsync and rename is noted in FILE, a line each:
//                       "fsync NAME" and "rename NAME NAME", names without
//                       their folders.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool Listed(const char* variable, const std::string& entry) {
    const char* list = std::getenv(variable);
    if (list == nullptr) return false;
    const std::string entries = "," + std::string(list) + ",";
    return entries.find("," + entry + ",") != std::string::npos;
}

bool Failing(const char* call) {
    return Listed("FAIL", call);
}

std::string PathOf(int fd) {
    char path[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsTemporaryName(const std::string& path) {
    return path.size() > 8 && path.compare(path.size() - 8, 8, ".partial") == 0;
}

bool IsTemporary(int fd) {
    return IsTemporaryName(PathOf(fd));
}

void Trace(const std::string& line) {
    const char* file = std::getenv("IO_TRACE");
    if (file == nullptr) return;
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
        // nothing to do about it
    }
    close(fd);
}

}  // namespace

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    using Read = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
    static const Read real = Real<Read>("fread");
    static const char* const after = std::getenv("READ_FAULT_AFTER");
    static const unsigned long long limit = after != nullptr ? std::strtoull(after, nullptr, 10) : ~0ull;
    static unsigned long long delivered = 0;
    static bool broken = false;
    if (!broken && delivered >= limit) {
        broken = true;
        const int folder = open("/", O_RDONLY | O_DIRECTORY);
        dup2(folder, fileno(stream));
        close(folder);
    }
    const std::size_t got = real(buffer, size, count, stream);
    delivered += got * size;
    return got;
}

extern "C" std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    using Write = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
    static const Write real = Real<Write>("fwrite");
    static const char* const bound = std::getenv("WRITE_BOUND");
    const std::size_t wrote = real(buffer, size, count, stream);
    if (bound != nullptr && ftello(stream) > static_cast<off_t>(std::strtoll(bound, nullptr, 10))) {
        static const char message[] = "io_faults: written past WRITE_BOUND\n";
        if (write(2, message, sizeof message - 1) < 0) {
            // aborting anyway
        }
        std::abort();
    }
    return wrote;
}

extern "C" int fchmod(int fd, mode_t mode) {
    using Call = int (*)(int, mode_t);
    if (Failing("fchmod") && IsTemporary(fd)) {
        errno = EPERM;
        return -1;
    }
    return Real<Call>("fchmod")(fd, mode);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
    using Call = int (*)(int, uid_t, gid_t);
    if (Failing("fchown") && IsTemporary(fd)) {
        errno = EPERM;
        return -1;
    }
    return Real<Call>("fchown")(fd, owner, group);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    using Call = int (*)(int, const char*, const void*, std::size_t, int);
    if (Failing("fsetxattr") && IsTemporary(fd)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return Real<Call>("fsetxattr")(fd, name, value, size, flags);
}

extern "C" int fsync(int fd) {
    using Call = int (*)(int);
    Trace("fsync " + NameOf(PathOf(fd)));
    if ((Failing("fsync") || Failing("fsync:EINVAL")) && IsTemporary(fd)) {
        errno = Failing("fsync") ? EIO : EINVAL;
        return -1;
    }
    return Real<Call>("fsync")(fd);
}

extern "C" int fclose(std::FILE* stream) {
    using Call = int (*)(std::FILE*);
    const bool fail = Failing("fclose") && IsTemporary(fileno(stream));
    const int closed = Real<Call>("fclose")(stream);
    if (fail) {
        errno = EIO;
        return EOF;
    }
    return closed;
}

extern "C" int open(const char* path, int flags, ...) {
    using Call = int (*)(const char*, int, ...);
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    const bool creating = (flags & O_CREAT) != 0 && IsTemporaryName(path);
    static bool collided = false;
    if (creating && !collided && std::getenv("COLLIDE") != nullptr) {
        collided = true;
        errno = EEXIST;
        return -1;
    }
    const int fd = Real<Call>("open")(path, flags, mode);
    if (creating && fd >= 0 && Listed("RAISE_IN", "open")) raise(SIGTERM);
    return fd;
}

extern "C" int rename(const char* from, const char* to) {
    using Call = int (*)(const char*, const char*);
    Trace("rename " + NameOf(from) + " " + NameOf(to));
    const int renamed = Real<Call>("rename")(from, to);
    if (renamed == 0 && IsTemporaryName(from) && Listed("RAISE_IN", "rename")) {
        // Another program's file, now at the name the temporary file had.
        const int fd = Real<int (*)(const char*, int, ...)>("open")(from, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) close(fd);
        raise(SIGTERM);
    }
    return renamed;
}
