// The few things that Windows and POSIX do differently: the command line,
// opening and removing files by name, telling whether two names are one file,
// and the length of a large file. Paths are UTF-8 strings everywhere else.
#ifndef IMA_ADPCM_PLATFORM_H
#define IMA_ADPCM_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Creates a new file for binary writing, failing if anything stands at the
// path already. It gets the permissions of any new file (on POSIX 0666 less
// the umask).
std::FILE* CreateNewFile(const std::string& path);

// False when the path holds what a new output must not replace: a folder,
// or a file the user may not write. Links and the like may be replaced.
bool MayReplace(const std::string& path);

// Renames `from` over `to`, replacing whatever stands there as a whole.
bool RenameOver(const std::string& from, const std::string& to);

// Has an interrupt (Ctrl-C, a termination request, the console closing)
// remove the file at `path` before the program ends, until forgotten. One
// path at a time.
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt();

// This process's id.
unsigned long ProcessId();

#ifdef _WIN32
// The wide path that the functions above hand to Windows for a UTF-8 path:
// in the extended-length form where its full form is too long otherwise.
std::wstring WindowsFilePath(const std::string& path);
#endif

// True when both paths exist and name the same file (through a link, say).
bool SameFile(const std::string& first, const std::string& second);

// True when the open file can be seeked: a file on a disk, not a pipe.
bool CanSeek(std::FILE* file);

// Moves an open file to a byte offset, past 2 GiB too; false on failure.
bool SeekTo(std::FILE* file, std::uint64_t offset);

// The length of an open file, found by seeking to its end; false on failure.
bool FileLength(std::FILE* file, std::uint64_t& length);

}  // namespace platform

#endif
