// Output naming: "Dec_" + base name + ".wav" in the input's folder.
#include <gtest/gtest.h>

#include "ima_adpcm_decoder.h"

namespace {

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

}  // namespace
