// Long paths on Windows: the extended-length form that the file functions
// are given for a path whose full form is 260 characters or more.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "windows_path.h"

namespace {

// A folder name of `count` characters.
std::wstring Folder(std::size_t count) {
    return std::wstring(count, L'f');
}

struct LongPathCase {
    const char* what;
    std::wstring path;      // as the user gave it
    std::wstring fullPath;  // as GetFullPathNameW gives it
    std::wstring expected;
};

void PrintTo(const LongPathCase& c, std::ostream* os) { *os << c.what; }

class LongPaths : public testing::TestWithParam<LongPathCase> {};

TEST_P(LongPaths, TakeTheExtendedFormOnlyWhenTooLong) {
    const LongPathCase& c = GetParam();
    EXPECT_TRUE(ExtendedLengthPath(c.path, c.fullPath) == c.expected) << c.what;
}

const std::wstring kLong = Folder(150) + L"\\" + Folder(150);  // 301 characters
// A full form of 259 characters, one short of the limit.
const std::wstring kLongest = L"C:\\" + Folder(246) + L"\\x.wav.wav";

INSTANTIATE_TEST_SUITE_P(
    Paths, LongPaths,
    testing::Values(
        LongPathCase{"short", L"D:\\sounds\\intro.wav", L"D:\\sounds\\intro.wav", L"D:\\sounds\\intro.wav"},
        LongPathCase{"259 characters", kLongest, kLongest, kLongest},
        LongPathCase{"260 characters", kLongest + L"x", kLongest + L"x", L"\\\\?\\" + kLongest + L"x"},
        LongPathCase{"a long drive path", L"C:\\" + kLong + L"\\x.wav", L"C:\\" + kLong + L"\\x.wav",
                     L"\\\\?\\C:\\" + kLong + L"\\x.wav"},
        LongPathCase{"a long UNC path", L"\\\\server\\share\\" + kLong + L"\\x.wav",
                     L"\\\\server\\share\\" + kLong + L"\\x.wav", L"\\\\?\\UNC\\server\\share\\" + kLong + L"\\x.wav"},
        LongPathCase{"already in the extended form", L"\\\\?\\C:\\" + kLong, L"\\\\?\\C:\\" + kLong,
                     L"\\\\?\\C:\\" + kLong},
        LongPathCase{"a device path", L"\\\\.\\C:\\" + kLong, L"\\\\.\\C:\\" + kLong, L"\\\\.\\C:\\" + kLong},
        LongPathCase{"forward slashes", L"C:/" + Folder(150) + L"/" + Folder(150) + L"/x.wav",
                     L"C:\\" + kLong + L"\\x.wav", L"\\\\?\\C:\\" + kLong + L"\\x.wav"},
        LongPathCase{"a short relative path in a long folder", L"sub\\x.wav", L"C:\\" + kLong + L"\\sub\\x.wav",
                     L"\\\\?\\C:\\" + kLong + L"\\sub\\x.wav"}));

#ifdef _WIN32

// The same through Windows' own full-path resolution, as the program does.
TEST(WindowsFilePath, ResolvesAndExtendsLongPaths) {
    const std::string folder(150, 'f');
    const std::string relative = folder + "/" + folder + "/x.wav";
    const std::wstring extended = platform::WindowsFilePath(relative);
    EXPECT_EQ(extended.rfind(L"\\\\?\\", 0), 0u);
    EXPECT_EQ(extended.find(L'/'), std::wstring::npos);
    EXPECT_EQ(extended.size() - extended.rfind(L"\\x.wav"), 6u);
    EXPECT_TRUE(platform::WindowsFilePath("x.wav") == L"x.wav");
}

#endif

}  // namespace
