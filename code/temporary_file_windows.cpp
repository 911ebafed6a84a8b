#include "temporary_file.h"

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <vector>

#include "platform_windows.h"

namespace platform {

namespace {

// The temporary file's handle, for the console control handler, which runs
// on a thread of its own. The lock keeps the handler and the program from
// working on the file at once: the handler takes it for good, since the
// program ends after it.
SRWLOCK temporaryLock = SRWLOCK_INIT;
HANDLE armedHandle = INVALID_HANDLE_VALUE;

// Marks the file to be deleted when its last handle closes: when the
// program closes it, or ends.
bool DeleteOnClose(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        AcquireSRWLockExclusive(&temporaryLock);  // never released: the program ends
        if (armedHandle != INVALID_HANDLE_VALUE) DeleteOnClose(armedHandle);
        break;
    default:
        break;
    }
    return FALSE;  // then the default handler ends the program
}

// Renames the open file through its handle, replacing what stands there.
bool RenameByHandle(HANDLE handle, const std::wstring& to) {
    if (RefusedForItsLength(to)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const std::size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, to.c_str(), bytes);
    return SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// Renames through the handle, trying again for about two seconds while the
// name is refused for a moment: someone holding the earlier output (the
// same file converted twice at once, a virus scanner, the search indexer).
bool RenameReplacing(HANDLE handle, const std::wstring& to) {
    for (DWORD wait = 10;; wait *= 2) {
        if (RenameByHandle(handle, to)) return true;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                          error == ERROR_LOCK_VIOLATION;
        if (!held || wait > 1280) return false;  // 10 + 20 + ... + 1280 ms: 2.5 s in all
        Sleep(wait);
    }
}

}  // namespace

std::FILE* CreateTemporary(const std::string& path) {
    static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    (void)installed;
    const std::wstring wide = FilePath(path);
    AcquireSRWLockExclusive(&temporaryLock);
    // Held with delete access: a program that opens it without letting it
    // be deleted (and renamed) is refused, and cannot stop the rename.
    HANDLE handle = CreateFileAt(wide, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    std::FILE* file = nullptr;
    if (handle != INVALID_HANDLE_VALUE) {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd >= 0) file = _fdopen(fd, "wb");
        if (file != nullptr) {
            armedHandle = handle;
        } else {
            DeleteOnClose(handle);
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(handle);
            }
        }
    }
    ReleaseSRWLockExclusive(&temporaryLock);
    return file;
}

bool PutTemporaryInPlace(std::FILE* file, const std::string&, const std::string& path) {
    // Some C runtimes report a failed final flush only through the stream's
    // error state, not through fclose.
    bool done = std::fflush(file) == 0 && std::ferror(file) == 0;
    // Renamed through the handle, the new name is taken whole and absolute.
    const std::wstring wide = Wide(path);
    const std::wstring full = FullPath(wide);
    const std::wstring to = ExtendedLengthPath(full, full);
    AcquireSRWLockExclusive(&temporaryLock);
    const HANDLE handle = HandleOf(file);
    // On the disk before it replaces anything: after a crash the output's
    // name holds the earlier output or the complete new one.
    done = done && FlushFileBuffers(handle) != 0;
    done = done && RenameReplacing(handle, to);
    if (!done) DeleteOnClose(handle);
    armedHandle = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&temporaryLock);
    // Once flushed and renamed, the output is complete and in place: a
    // failing close changes nothing of it.
    std::fclose(file);
    return done;
}

void RemoveTemporary(std::FILE* file, const std::string&) {
    AcquireSRWLockExclusive(&temporaryLock);
    DeleteOnClose(HandleOf(file));
    armedHandle = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&temporaryLock);
    std::fclose(file);
}

}  // namespace platform
