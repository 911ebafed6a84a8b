// Our output against an independent decoder, sox, on files made by other
// encoders (ffmpeg, libsndfile), with the chunks they write in their default
// settings, and on files of random codes. sox writes every code of a
// block; we write all but the last of each channel's block, so its last
// sample of each block is dropped, and of stereo files its left channel kept.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace {

using namespace test;

bool HaveSox() {
    return std::system("sox --version >/dev/null 2>&1") == 0;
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

    const unsigned channels = input.at(22);
    const unsigned samplesPerBlock = input.at(38) | input.at(39) << 8;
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
                                         "sndfile_tagged_512.wav"));

}  // namespace
