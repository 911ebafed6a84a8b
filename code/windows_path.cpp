#include "windows_path.h"

namespace {

constexpr std::size_t kMaxPath = 260;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

}  // namespace

std::wstring ExtendedLengthPath(const std::wstring& path, const std::wstring& fullPath) {
    if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\") || fullPath.size() < kMaxPath) return path;
    if (StartsWith(fullPath, L"\\\\?\\") || StartsWith(fullPath, L"\\\\.\\")) return fullPath;
    if (StartsWith(fullPath, L"\\\\")) return L"\\\\?\\UNC\\" + fullPath.substr(2);
    return L"\\\\?\\" + fullPath;
}
