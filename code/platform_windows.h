// What the Windows files of the platform layer share: the wide paths that
// they hand to Windows, and the handle under an open stream.
#ifndef IMA_ADPCM_PLATFORM_WINDOWS_H
#define IMA_ADPCM_PLATFORM_WINDOWS_H

#include <windows.h>

#include <cstdio>
#include <string>

#include "windows_path.h"

namespace platform {

// A UTF-8 (WTF-8) path as UTF-16. Names may hold unpaired surrogates, which
// NTFS allows: converted as WTF-8, they survive the trip.
std::wstring Wide(const std::string& text);

// The path's full form (absolute, with backslashes), or the path itself
// where it has none.
std::wstring FullPath(const std::wstring& wide);

// The path to hand to the file functions: a long one in its extended form.
std::wstring FilePath(const std::string& path);

HANDLE HandleOf(std::FILE* file);

// True where Windows would refuse `path` for its length: a path in the
// ordinary form whose full form has MAX_PATH (260) characters or more, on a
// Windows where long paths are not enabled (the default). The program hands
// such paths over in the extended form, so Windows refuses none of them; a
// test build (IMA_ADPCM_PATH_LIMIT) checks that here in every file call, as
// wine, which knows no such limit, cannot. Elsewhere it is always false.
bool RefusedForItsLength(const std::wstring& path);

// CreateFileW, with no security attributes and no template, refusing a
// path as RefusedForItsLength says.
HANDLE CreateFileAt(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

}  // namespace platform

#endif
