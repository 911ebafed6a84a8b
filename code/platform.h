// The few things that Windows and POSIX do differently: the command line,
// opening files by name, telling whether two names are one file, and
// seeking in large files (the temporary output file and interrupts are in
// temporary_file.h). Paths are UTF-8 strings everywhere else (on Windows
// WTF-8, which any name survives).
#ifndef IMA_ADPCM_PLATFORM_H
#define IMA_ADPCM_PLATFORM_H

#include <cstddef>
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

// The path with the name the user knows in it: on Windows, where its last
// name is a short 8.3 name (LONG~WCD.WAV, as some launchers and batch files
// hand over), the file's long name in its place, the folders as given.
// Elsewhere, and where Windows knows no such file, the path as it stands.
std::string LongName(const std::string& path);

// std::fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);

// False when the path holds what a new output must not replace: a folder,
// or a file the user may not write. Links and the like may be replaced.
bool MayReplace(const std::string& path);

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

}  // namespace platform

#endif
