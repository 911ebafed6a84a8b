// A test helper for Windows: plays another program (an indexer, a virus
// scanner, a sync client) that opens the converter's temporary file while it
// is written, sharing read and write but not delete. It waits for a
// ".partial" file in the folder it is given and says what came of opening
// it: "refused" (a sharing violation), or "opened" (then it holds the file
// for three seconds), or "none" when no such file appeared in a minute.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring folder = argv[1];
    for (int i = 0; i < 6000; ++i) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*.partial").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            HANDLE file = CreateFileW((folder + L"\\" + found.cFileName).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                if (error == ERROR_FILE_NOT_FOUND) continue;  // it was just renamed
                if (error == ERROR_SHARING_VIOLATION) {
                    std::printf("refused\n");
                } else {
                    std::printf("error %lu\n", static_cast<unsigned long>(error));
                }
                return 0;
            }
            std::printf("opened\n");
            Sleep(3000);
            CloseHandle(file);
            return 0;
        }
        Sleep(10);
    }
    std::printf("none\n");
    return 0;
}
