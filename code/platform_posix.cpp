#include "platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

// Offsets past 2 GiB, on 32-bit systems too (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits");

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string LongName(const std::string& path) {
    return path;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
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

}  // namespace platform
