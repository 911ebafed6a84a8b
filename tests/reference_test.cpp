// Our output against an independent decoder, sox, on files made by other
// encoders (ffmpeg, libsndfile), with the chunks they write in their default
// settings, and on files of random codes. sox writes every code of a
// block; we write all but the last of each channel's block, so its last
// sample of each block is dropped, and of stereo files its left channel kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "test_support.h"

namespace {

using namespace test;

bool HaveSox() {
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

// Where the format chunk's id is: the first "fmt " chunk from byte 12 on.
std::size_t FormatChunkAt(const Bytes& wave) {
    std::size_t at = 12;
    while (at + 8 <= wave.size() && !std::equal(wave.begin() + static_cast<std::ptrdiff_t>(at),
                                                wave.begin() + static_cast<std::ptrdiff_t>(at) + 4, "fmt ")) {
        const std::uint32_t length = Little32(wave, at + 4);
        at += 8 + length + (length & 1);
    }
    return at;
}

class AgreesWithSox : public testing::TestWithParam<const char*> {};

TEST_P(AgreesWithSox, SampleForSample) {
    if (!HaveSox()) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << "sox is missing";
        GTEST_SKIP() << "sox is not installed";
    }
    TempDir dir;
    const Bytes input = ReadFile(fs::path(IMA_ADPCM_TEST_DATA) / GetParam());
    WriteFile(dir / "in.wav", input);
    ASSERT_EQ(RunDecoder({Utf8(dir / "in.wav")}, dir.path()).status, 0);
    const std::string sox = "sox '" + Utf8(dir / "in.wav") + "' -t raw -e signed -b 16 -L '" +
                            Utf8(dir / "sox.raw") + "'";
    ASSERT_EQ(std::system(sox.c_str()), 0) << sox;

    const std::size_t format = FormatChunkAt(input);
    const unsigned channels = input.at(format + 10);
    const unsigned samplesPerBlock = input.at(format + 26) | input.at(format + 27) << 8;
    const Bytes raw = ReadFile(dir / "sox.raw");
    std::vector<std::int16_t> expected;
    for (std::size_t frame = 0; 2 * channels * (frame + 1) <= raw.size(); ++frame) {
        if (frame % samplesPerBlock == samplesPerBlock - 1) continue;
        const std::size_t at = 2 * channels * frame;
        expected.push_back(static_cast<std::int16_t>(raw[at] | raw[at + 1] << 8));
    }
    const std::vector<std::int16_t> ours = Samples(ReadFile(dir / "Dec_in.wav"));
    ASSERT_GT(ours.size(), 10000u);
    ASSERT_EQ(ours.size(), expected.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i], expected[i]) << "sample " << i << " of " << GetParam();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AgreesWithSox,
                         testing::Values("mono_512.wav", "mono_1028.wav", "stereo_1024.wav",
                                         "stereo_2056.wav", "ffmpeg_mono_512.wav", "ffmpeg_stereo_1024.wav",
                                         "ffmpeg_tagged_512.wav", "ffmpeg_pipe_1024.wav",
                                         "sndfile_tagged_512.wav", "ffmpeg_rf64_auto_512.wav",
                                         "ffmpeg_rf64_auto_1024.wav", "ffmpeg_rf64_512.wav",
                                         "ffmpeg_rf64_1024.wav"));

// An RF64 file written to a pipe, whose ds64 chunk holds no sizes, which sox
// cannot read: it must give what the same blocks give in a file.
TEST(RF64, WrittenToAPipeGivesWhatTheSameBlocksGiveInAFile) {
    TempDir dir;
    for (const char* name : {"ffmpeg_rf64_pipe_512.wav", "ffmpeg_rf64_512.wav"}) {
        WriteFile(dir / name, ReadFile(fs::path(IMA_ADPCM_TEST_DATA) / name));
        ASSERT_EQ(RunDecoder({Utf8(dir / name)}, dir.path()).status, 0) << name;
    }
    const Bytes piped = ReadFile(dir / "Dec_ffmpeg_rf64_pipe_512.wav");
    EXPECT_GT(piped.size(), 20000u);
    EXPECT_EQ(piped, ReadFile(dir / "Dec_ffmpeg_rf64_512.wav"));
}

}  // namespace
