// Output naming: "Dec_" + base name + ".wav" in the input's folder.
#include <gtest/gtest.h>

#include <string>

#include "ima_adpcm_decoder.h"
#include "output_file.h"
#include "test_support.h"

#ifndef _WIN32
#include "file_permissions_posix.h"
#endif

namespace {

using test::Repeated;

// One case of OutputPath: the path as given, the one character taken as the folder separator, and
// the exact path expected back.
struct NamingCase {
    const char* input;
    char separator;
    const char* expected;
};

class OutputNaming : public testing::TestWithParam<NamingCase> {};

// The separator alone decides where the folder ends, so a character that is a separator on the
// other platform is kept as part of the base name.
TEST_P(OutputNaming, FollowsTheSeparatorAndDropsTheLastExtension) {
    const NamingCase& c = GetParam();
    EXPECT_EQ(OutputPath(c.input, c.separator), c.expected);
}

// With '\\' as separator, only a dot after the last backslash starts an extension:
// "C:\x.y\song.ima.wav" loses only its last ".wav" before "Dec_" and ".wav" are added,
// "C:\dir.d\noext" gets ".wav" appended, and "take.ima" has its extension replaced. "sub/x.wav"
// has no separator, so "Dec_" goes in front of all of it.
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

// The same rules with '/': here a backslash is an ordinary character, and "./noext" keeps "./" as
// its folder.
INSTANTIATE_TEST_SUITE_P(
    Slash, OutputNaming,
    testing::Values(NamingCase{"/home/me/intro.wav", '/', "/home/me/Dec_intro.wav"},
                    NamingCase{"/x.y/song.ima.wav", '/', "/x.y/Dec_song.ima.wav"},
                    NamingCase{"song.wav", '/', "Dec_song.wav"},
                    NamingCase{R"(sub\x.wav)", '/', R"(Dec_sub\x.wav)"},
                    NamingCase{"./noext", '/', "./Dec_noext.wav"}));

// The temporary file's name: the output's name and a suffix, the name cut
// short at a character's start where the whole would pass 64 bytes and the
// output name's length, in bytes and in UTF-16 units alike.
struct TemporaryNameCase {
    // A label for the case; PrintTo shows it instead of the raw byte strings.
    const char* what;
    std::string name;
    std::string expected;
};

// Without this, gtest would print the whole struct, and the names of these cases are hundreds of
// bytes long.
void PrintTo(const TemporaryNameCase& c, std::ostream* os) { *os << c.what; }

class TemporaryNames : public testing::TestWithParam<TemporaryNameCase> {};

// A fixed suffix, so that every expected length below follows from 21 bytes and 21 UTF-16 units.
const std::string kSuffix = ".12345-678901.partial";  // 21 bytes

TEST_P(TemporaryNames, FitWhereverTheOutputNameFits) {
    const TemporaryNameCase& c = GetParam();
    EXPECT_EQ(TemporaryName(c.name, kSuffix), c.expected);
}

// One code point each. Their byte counts and UTF-16 unit counts differ, which lets the cases tell
// a byte bound from a unit bound.
const std::string kUmlaut = "\xC3\xBC";       // two bytes, one UTF-16 unit
const std::string kNote = "\xE9\x9F\xB3";     // three bytes, one unit
const std::string kClef = "\xF0\x9D\x84\x9E";  // four bytes, two units

// The whole may take the larger of 64 and the name's own length, in bytes and in units. For 44 a's
// that is 64, leaving 64 - 21 = 43; for 200 a's it is 200, leaving 179. "Dec_" + 20 notes + ".wav"
// is 68 bytes, leaving 47, and the cut falls after 14 notes (46 bytes). 120 umlauts are 120 units,
// leaving 99. 60 clefs are 120 units, leaving 49 (98 units), because 50 would need 100.
INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryNames,
    testing::Values(
        TemporaryNameCase{"a short name", "Dec_x.wav", "Dec_x.wav" + kSuffix},
        TemporaryNameCase{"a name that just fits 64 bytes", Repeated(43, "a"), Repeated(43, "a") + kSuffix},
        TemporaryNameCase{"one byte more", Repeated(44, "a"), Repeated(43, "a") + kSuffix},
        TemporaryNameCase{"a name of 64 bytes", Repeated(64, "a"), Repeated(43, "a") + kSuffix},
        TemporaryNameCase{"a longer name: as long as it", Repeated(200, "a"), Repeated(179, "a") + kSuffix},
        TemporaryNameCase{"the longest output name", Repeated(255, "a"), Repeated(234, "a") + kSuffix},
        TemporaryNameCase{"short, of three-byte characters", Repeated(10, kNote), Repeated(10, kNote) + kSuffix},
        TemporaryNameCase{"cut before a three-byte character", "Dec_" + Repeated(20, kNote) + ".wav",
                          "Dec_" + Repeated(14, kNote) + kSuffix},
        TemporaryNameCase{"two-byte characters: as many units as the name", Repeated(120, kUmlaut),
                          Repeated(99, kUmlaut) + kSuffix},
        TemporaryNameCase{"three-byte characters: as many units as the name", Repeated(80, kNote),
                          Repeated(59, kNote) + kSuffix},
        TemporaryNameCase{"three-byte characters, 255 units", "Dec_" + Repeated(247, kNote) + ".wav",
                          "Dec_" + Repeated(230, kNote) + kSuffix},
        TemporaryNameCase{"four-byte characters, never split", Repeated(60, kClef), Repeated(49, kClef) + kSuffix},
        TemporaryNameCase{"bytes that are no UTF-8: as many bytes as the name",
                          Repeated(100, "\xFF"), Repeated(79, "\xFF") + kSuffix}));

#ifndef _WIN32
// The folder whose new files an output's permissions follow, and which is
// flushed once the output is renamed into it.
TEST(FolderOf, IsThePathUpToItsLastSlash) {
    // A bare name has no slash and maps to "."; a name directly under the root keeps "/" rather
    // than an empty folder.
    EXPECT_EQ(platform::FolderOf("Dec_x.wav"), ".");
    EXPECT_EQ(platform::FolderOf("/Dec_x.wav"), "/");
    EXPECT_EQ(platform::FolderOf("/a/b/Dec_x.wav"), "/a/b");
    EXPECT_EQ(platform::FolderOf("a/Dec_x.wav"), "a");
}
#endif

}  // namespace
