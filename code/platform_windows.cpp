/*
 * Carries out the platform layer on Windows by turning each UTF-8 (WTF-8) path into a wide path,
 * in its full form run through ExtendedLengthPath, before any Windows call. FilePath is the route
 * every file function here takes, and RefusedForItsLength is checked on its result, so a test
 * build can refuse ordinary paths as Windows would. Arguments and LongName go the other way,
 * turning what Windows returns back into WTF-8 through Utf8.
 */
#include "platform.h"

#include "platform_windows.h"

#include <shellapi.h>

#include <io.h>

#include <cerrno>

namespace platform {

std::wstring Wide(const std::string& text) {
    const std::u16string units = Utf16FromWtf8(text);
    return std::wstring(units.begin(), units.end());
}

std::wstring FullPath(const std::wstring& wide) {
    // Asked with no buffer, GetFullPathNameW returns the size needed, counting the terminating
    // null.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    // A filled buffer returns the length without the null, so a result of size or more means the
    // buffer was already too small; the path is then kept as given.
    if (length == 0 || length >= size) return wide;
    full.resize(length);
    return full;
}

std::wstring FilePath(const std::string& path) {
    const std::wstring wide = Wide(path);
    return ExtendedLengthPath(wide, FullPath(wide));
}

HANDLE HandleOf(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

bool RefusedForItsLength(const std::wstring& path) {
#ifdef IMA_ADPCM_PATH_LIMIT
    // Paths already in the extended or device form are not checked.
    const bool extended = path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0;
    return !extended && FullPath(path).size() >= MAX_PATH;
#else
    (void)path;
    return false;
#endif
}

HANDLE CreateFileAt(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    if (RefusedForItsLength(path)) {
        // The error Windows itself sets for such a path, so a caller reading GetLastError sees no
        // difference.
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

namespace {

std::string Utf8(const wchar_t* text) {
    const std::wstring wide(text);
    return Wtf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

}  // namespace

std::wstring WindowsFilePath(const std::string& path) {
    return FilePath(path);
}

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // Where the command line cannot be split, the narrow arguments are taken as they came.
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    // CommandLineToArgvW returns one block for LocalFree; each argument was copied into a string
    // before.
    LocalFree(wide);
    return arguments;
}

std::string LongName(const std::string& path) {
    // Names are split at the backslash alone: "sub/x.wav" is left as it is.
    const std::size_t slash = path.rfind('\\');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    // A '/' in the last name means it was not split as Windows would, so the path is left as it
    // is.
    if (path.find('/', nameAt) != std::string::npos) return path;
    const std::wstring wide = FilePath(path);
    if (RefusedForItsLength(wide)) return path;
    const DWORD size = GetLongPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring longer(size, L'\0');
    const DWORD length = GetLongPathNameW(wide.c_str(), &longer[0], size);
    if (length == 0 || length >= size) return path;
    longer.resize(length);
    // Only the last name of the long form is kept, joined to the folders as given: "a\LONG~1.WAV"
    // with the long name "Long name.wav" gives "a\Long name.wav".
    const std::size_t last = longer.find_last_of(L"\\/");
    return path.substr(0, nameAt) + Utf8(longer.substr(last == std::wstring::npos ? 0 : last + 1).c_str());
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    const std::wstring wide = FilePath(path);
    if (RefusedForItsLength(wide)) {
        // The errno the C runtime sets for a name too long, so callers report it alike.
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return _wfopen(wide.c_str(), Wide(mode).c_str());
}

bool MayReplace(const std::string& path) {
    const std::wstring wide = FilePath(path);
    const DWORD attributes = RefusedForItsLength(wide) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // creating the new file will tell
    // A folder or a read-only file is refused; any other attributes pass.
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

bool SameFile(const std::string& first, const std::string& second) {
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        // No access rights are asked for: this only looks at the file.
        HANDLE handle = CreateFileAt(FilePath(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        if (handle == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(handle, &info) != 0;
        CloseHandle(handle);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    // The volume's serial number and the file index identify a file; a path that cannot be opened
    // gives false.
    return identify(first, a) && identify(second, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool CanSeek(std::FILE* file) {
    // _get_osfhandle gives -1 for a stream with no handle under it.
    const intptr_t handle = _get_osfhandle(_fileno(file));
    return handle != -1 && GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
}

bool SeekTo(std::FILE* file, std::uint64_t offset) {
    // _fseeki64 takes a signed offset, so anything past INT64_MAX is refused before the cast.
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

}  // namespace platform
