// A test helper for Windows: plays another program (an indexer, a virus
// scanner, a sync client, an editor) that opens the converter's files.
//   hold_partial read FOLDER    waits for a ".partial" file in FOLDER and
//                               opens it for reading, sharing read and write
//                               but not delete;
//   hold_partial write FOLDER   the same, but opens it for writing, sharing
//                               everything;
//   hold_partial hold FILE MS   opens FILE for reading, sharing read and
//                               write but not delete, says "holding", and
//                               holds it for MS milliseconds.
// For a ".partial" file it says what came of opening it: "refused" (a
// sharing violation), or "opened" (then it holds the file for three
// seconds), or "none" when no such file appeared in a minute.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const DWORD kNotDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

int Report(HANDLE file, DWORD holdMs) {
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            std::printf("refused\n");
        } else {
            std::printf("error %lu\n", static_cast<unsigned long>(error));
        }
        return 0;
    }
    std::printf("opened\n");
    std::fflush(stdout);
    Sleep(holdMs);
    CloseHandle(file);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring mode = argv[1];
    const std::wstring path = argv[2];
    if (mode == L"hold") {
        if (argc < 4) return 2;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kNotDelete, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Report(file, 0);
        std::printf("holding\n");
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
        CloseHandle(file);
        return 0;
    }
    const bool write = mode == L"write";
    if (!write && mode != L"read") return 2;
    for (int i = 0; i < 6000; ++i) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path + L"\\*.partial").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            HANDLE file = CreateFileW((path + L"\\" + found.cFileName).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                      write ? kNotDelete | FILE_SHARE_DELETE : kNotDelete, nullptr, OPEN_EXISTING,
                                      0, nullptr);
            if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) continue;  // just renamed
            return Report(file, 3000);
        }
        Sleep(10);
    }
    std::printf("none\n");
    return 0;
}
