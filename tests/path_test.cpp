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

// Windows names as UTF-16 units, to WTF-8 and back: a name with an
// unpaired surrogate (legal on NTFS) must come back as it was.
struct Wtf8Case {
    const char* what;
    std::u16string units;
    std::string bytes;
};

void PrintTo(const Wtf8Case& c, std::ostream* os) { *os << c.what; }

class Wtf8 : public testing::TestWithParam<Wtf8Case> {};

TEST_P(Wtf8, GoesToBytesAndBackUnchanged) {
    const Wtf8Case& c = GetParam();
    EXPECT_EQ(Wtf8FromUtf16(c.units), c.bytes);
    EXPECT_TRUE(Utf16FromWtf8(c.bytes) == c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Wtf8,
    testing::Values(Wtf8Case{"ASCII", u"x.wav", "x.wav"},
                    Wtf8Case{"two and three bytes", u"\u00FCn\u97F3", "\xC3\xBCn\xE9\x9F\xB3"},
                    Wtf8Case{"a surrogate pair: four bytes", u"a\U0001F3B5", "a\xF0\x9F\x8E\xB5"},
                    Wtf8Case{"an unpaired high surrogate", std::u16string{u'a', 0xD83C, u'.'}, "a\xED\xA0\xBC."},
                    Wtf8Case{"an unpaired low surrogate at the end", std::u16string{u'a', 0xDFB5},
                             "a\xED\xBE\xB5"},
                    Wtf8Case{"a low surrogate before a high one", std::u16string{0xDC00, 0xD800},
                             "\xED\xB0\x80\xED\xA0\x80"},
                    Wtf8Case{"two high surrogates in a row", std::u16string{u'a', 0xD83C, 0xD83C, u'b'},
                             "a\xED\xA0\xBC\xED\xA0\xBC" "b"},
                    Wtf8Case{"two high surrogates, then a low one", std::u16string{0xD83C, 0xD83C, 0xDFB5},
                             "\xED\xA0\xBC\xF0\x9F\x8E\xB5"}));

TEST(Wtf8, TurnsBytesThatAreNoSequenceIntoReplacementCharacters) {
    EXPECT_TRUE(Utf16FromWtf8("a\xFF" "b\xC3") == (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD}));
    EXPECT_TRUE(Utf16FromWtf8("\xE0\x80\x80") == (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));  // overlong
}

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
