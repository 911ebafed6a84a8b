// Output naming: "Dec_" + base name + ".wav" in the input's folder.
#include <gtest/gtest.h>

#include <string>

#include "ima_adpcm_decoder.h"
#include "output_file.h"
#include "test_support.h"

namespace {

using test::Repeated;

struct NamingCase {
    const char* input;
    char separator;
    const char* expected;
};

class OutputNaming : public testing::TestWithParam<NamingCase> {};

TEST_P(OutputNaming, FollowsTheSeparatorAndDropsTheLastExtension) {
    const NamingCase& c = GetParam();
    EXPECT_EQ(OutputPath(c.input, c.separator), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Backslash, OutputNaming,
    testing::Values(NamingCase{R"(D:\sounds\intro.wav)", '\\', R"(D:\sounds\Dec_intro.wav)"},
                    NamingCase{R"(C:\x.y\song.ima.wav)", '\\', R"(C:\x.y\Dec_song.ima.wav)"},
                    NamingCase{"song.wav", '\\', "Dec_song.wav"},
                    NamingCase{"sub/x.wav", '\\', "Dec_sub/x.wav"},
                    NamingCase{".wav", '\\', "Dec_.wav"},
                    NamingCase{R"(C:\in\take.ima)", '\\', R"(C:\in\Dec_take.wav)"},
                    NamingCase{"noext", '\\', "Dec_noext.wav"},
                    NamingCase{R"(C:\dir.d\noext)", '\\', R"(C:\dir.d\Dec_noext.wav)"}));

INSTANTIATE_TEST_SUITE_P(
    Slash, OutputNaming,
    testing::Values(NamingCase{"/home/me/intro.wav", '/', "/home/me/Dec_intro.wav"},
                    NamingCase{"/x.y/song.ima.wav", '/', "/x.y/Dec_song.ima.wav"},
                    NamingCase{"song.wav", '/', "Dec_song.wav"},
                    NamingCase{R"(sub\x.wav)", '/', R"(Dec_sub\x.wav)"},
                    NamingCase{"./noext", '/', "./Dec_noext.wav"}));

// The temporary file's name: the output's name and a suffix, the name cut
// short at a character's start where the whole would not fit a file name.
struct TemporaryNameCase {
    const char* what;
    std::string name;
    bool utf16Units;
    std::string expected;
};

void PrintTo(const TemporaryNameCase& c, std::ostream* os) { *os << c.what; }

class TemporaryNames : public testing::TestWithParam<TemporaryNameCase> {};

const std::string kSuffix = ".12345-678901.partial";  // 21 bytes

TEST_P(TemporaryNames, FitTheLimitCutAtACharacter) {
    const TemporaryNameCase& c = GetParam();
    EXPECT_EQ(TemporaryName(c.name, kSuffix, 255, c.utf16Units), c.expected);
}

const std::string kUmlaut = "\xC3\xBC";    // two bytes, one UTF-16 unit
const std::string kNote = "\xE9\x9F\xB3";  // three bytes, one unit
const std::string kClef = "\xF0\x9D\x84\x9E";  // four bytes, two units

INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryNames,
    testing::Values(
        TemporaryNameCase{"a short name", "Dec_x.wav", false, "Dec_x.wav" + kSuffix},
        TemporaryNameCase{"a name that just fits", Repeated(234, "a"), false, Repeated(234, "a") + kSuffix},
        TemporaryNameCase{"one byte more", Repeated(235, "a"), false, Repeated(234, "a") + kSuffix},
        TemporaryNameCase{"the longest output name", Repeated(255, "a"), false, Repeated(234, "a") + kSuffix},
        TemporaryNameCase{"two-byte characters", Repeated(120, kUmlaut), false, Repeated(117, kUmlaut) + kSuffix},
        TemporaryNameCase{"three-byte characters", Repeated(80, kNote), false, Repeated(78, kNote) + kSuffix},
        TemporaryNameCase{"three-byte characters in UTF-16 units", Repeated(80, kNote), true, Repeated(80, kNote) + kSuffix},
        TemporaryNameCase{"three-byte characters past the UTF-16 limit", Repeated(240, kNote), true,
                          Repeated(234, kNote) + kSuffix},
        TemporaryNameCase{"four-byte characters in UTF-16 units", Repeated(118, kClef), true,
                          Repeated(117, kClef) + kSuffix},
        TemporaryNameCase{"four-byte characters in bytes", Repeated(60, kClef), false, Repeated(58, kClef) + kSuffix}));

}  // namespace
