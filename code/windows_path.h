// The form in which Windows takes a long path. Its file functions refuse a
// path of MAX_PATH (260) characters or more unless it is given in the
// extended-length form, "\\?\C:\..." or "\\?\UNC\server\share\...", which
// they take as it stands: whole, absolute, with backslashes only. Kept apart
// from the platform layer, as a pure function, so that it can be tested on
// any system.
#ifndef IMA_ADPCM_WINDOWS_PATH_H
#define IMA_ADPCM_WINDOWS_PATH_H

#include <string>

// The path to hand to the file functions, given the path as the user gave it
// and its full form (what GetFullPathNameW makes of it: absolute, with
// backslashes). A full form shorter than 260 characters gives the path
// unchanged; so do paths already in the extended form and device paths
// ("\\.\").
std::wstring ExtendedLengthPath(const std::wstring& path, const std::wstring& fullPath);

// Windows names are UTF-16 units, which may hold unpaired surrogates (NTFS
// allows them). WTF-8 writes such a unit as UTF-8 would write its code
// point, so that any name goes to a UTF-8 string and back unchanged.
std::string Wtf8FromUtf16(const std::u16string& units);
// Bytes that are no sequence become U+FFFD.
std::u16string Utf16FromWtf8(const std::string& bytes);

#endif
