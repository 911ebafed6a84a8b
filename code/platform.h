// The few things that Windows and POSIX do differently: the command line,
// opening and removing files by name, telling whether two names are one file,
// and the length of a large file. Paths are UTF-8 strings everywhere else.
#ifndef IMA_ADPCM_PLATFORM_H
#define IMA_ADPCM_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Samples go to and from files as they lie in memory: the host must be
// little-endian, as every Windows and x86 machine is.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian host is needed");

namespace platform {

// The character that separates directories in a path: the backslash on
// Windows, where the shell hands over paths like C:\sounds\intro.wav, and
// the slash elsewhere.
#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
#else
inline constexpr char PathSeparator = '/';
#endif

// The program's arguments as UTF-8, the program's name first. On Windows they
// come from the UTF-16 command line, so that any file name survives.
std::vector<std::string> Arguments(int argc, char** argv);

// std::fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);

// std::remove for a UTF-8 path; true when the file is gone.
bool RemoveFile(const std::string& path);

// True when both paths exist and name the same file (through a link, say).
bool SameFile(const std::string& first, const std::string& second);

// Moves an open file to a byte offset, past 2 GiB too; false on failure.
bool SeekTo(std::FILE* file, std::uint64_t offset);

// The length of an open file, found by seeking to its end; false on failure.
bool FileLength(std::FILE* file, std::uint64_t& length);

}  // namespace platform

#endif
