// The codec on its own: the per-code step, the mono block decoder and the
// stereo block decoder, against hand-worked vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ima_adpcm.h"

namespace {

using Samples = std::vector<std::int16_t>;

IMA_ADPCM Codec(int predictor, int stepIndex) {
    IMA_ADPCM codec;
    codec.Predictor = static_cast<std::int16_t>(predictor);
    codec.StepIndex = static_cast<std::uint8_t>(stepIndex);
    return codec;
}

// The step of the IMA ADPCM algorithm as it is usually written out, to check
// the codec's table-driven step against.
int ReferenceStep(int& predictor, int& stepIndex, unsigned code) {
    const int step = IMA_ADPCMStepTable[stepIndex];
    int difference = step >> 3;
    if (code & 4) difference += step;
    if (code & 2) difference += step >> 1;
    if (code & 1) difference += step >> 2;
    predictor += (code & 8) ? -difference : difference;
    predictor = std::max(-32768, std::min(32767, predictor));
    stepIndex = std::max(0, std::min(88, stepIndex + IMA_ADPCMIndexTable[code & 7]));
    return predictor;
}

TEST(SampleStep, AgreesWithTheWrittenOutRuleEverywhere) {
    for (int index = 0; index <= 88; ++index) {
        for (unsigned code = 0; code < 16; ++code) {
            for (int predictor : {-32768, -30000, -1, 0, 1234, 30000, 32767}) {
                IMA_ADPCM codec = Codec(predictor, index);
                int expectedPredictor = predictor;
                int expectedIndex = index;
                const int expected = ReferenceStep(expectedPredictor, expectedIndex, code);
                ASSERT_EQ(codec.Decode(code), expected) << index << " " << code << " " << predictor;
                ASSERT_EQ(codec.Predictor, expectedPredictor);
                ASSERT_EQ(codec.StepIndex, expectedIndex);
            }
        }
    }
}

struct StepCase {
    const char* what;
    int predictor;
    int stepIndex;
    unsigned code;
    int expectedPredictor;
    int expectedIndex;
};

class SampleStepCases : public testing::TestWithParam<StepCase> {};

TEST_P(SampleStepCases, GivesTheExpectedState) {
    const StepCase& c = GetParam();
    IMA_ADPCM codec = Codec(c.predictor, c.stepIndex);
    EXPECT_EQ(codec.Decode(c.code), c.expectedPredictor) << c.what;
    EXPECT_EQ(codec.Predictor, c.expectedPredictor) << c.what;
    EXPECT_EQ(codec.StepIndex, c.expectedIndex) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SampleStepCases,
    testing::Values(
        StepCase{"top stays on a positive code", 32767, 40, 7, 32767, 48},
        StepCase{"bottom stays on a negative code", -32768, 40, 15, -32768, 48},
        StepCase{"index 0, code 0", 0, 0, 0, 0, 0},
        StepCase{"index 0, code 3", 500, 0, 3, 500 + 0 + 3 + 1, 0},
        StepCase{"index 88, code 7", 0, 88, 7, 32767, 88},
        StepCase{"index 88, code 15", 0, 88, 15, -32768, 88},
        StepCase{"index 0, code 0 leaves the predictor", 1000, 0, 0, 1000, 0},
        StepCase{"index 0, code 8 leaves the predictor", 1000, 0, 8, 1000, 0},
        StepCase{"index 0, code 7 adds 11", 1000, 0, 7, 1011, 8},
        StepCase{"index 0, code 15 takes 11", 1000, 0, 15, 989, 8},
        StepCase{"bits above bit 3 are ignored", 1000, 0, 0x1F, 989, 8},
        StepCase{"a header index above 88 counts as 88", 0, 200, 0, 32767 >> 3, 87}));

// Codes 1, 2, 3, 4 in bytes 0x21, 0x43, low nibble first. From predictor 0
// at step index 20 (step 50): code 1 adds 6 + 12 = 18 and moves to index 19
// (step 45); code 2 adds 5 + 22 = 27, index 18 (step 41); code 3 adds
// 5 + 20 + 10 = 35, index 17 (step 37); code 4 adds 4 + 37 = 41.
TEST(MonoBlock, TakesTheLowNibbleFirst) {
    MonoBlockHeader = {0, 20, 0};
    IMA_ADPCM codec{};
    const std::uint8_t bytes[] = {0x21, 0x43};
    Samples decoded(4);
    codec.Decode(decoded.data(), bytes, 0, 16);
    EXPECT_EQ(decoded, (Samples{18, 45, 80, 121}));
    EXPECT_EQ(codec.StepIndex, 19);
}

TEST(MonoBlock, DecodesTheWorkedExample) {
    MonoBlockHeader = {100, 5, 0};
    IMA_ADPCM codec = Codec(-5, 60);  // whatever came before: the header rules
    const std::uint8_t bytes[] = {0x21, 0x43, 0x65, 0x07};
    Samples decoded(8);
    EXPECT_EQ(codec.Decode(decoded.data(), bytes, 0, 32), 16);
    EXPECT_EQ(decoded, (Samples{104, 110, 118, 128, 142, 168, 220, 227}));
    EXPECT_EQ(codec.StepIndex, 21);
    EXPECT_EQ(codec.Predictor, 227);
}

struct RangeCase {
    int bitOffset;
    unsigned bitLength;
    Samples expected;  // from the worked example's codes 1, 2, 3, 4, 5, 6, 7, 0
};

class MonoBlockRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(MonoBlockRanges, ReadTheCodesTheOffsetAndLengthSay) {
    const RangeCase& c = GetParam();
    const std::uint8_t bytes[] = {0x21, 0x43, 0x65, 0x07};
    // From predictor 100 and step index 0 (step 7): code 1 adds 1, code 2
    // adds 3, code 3 adds 4, code 4 adds 7 and moves to step index 2 (step 9).
    MonoBlockHeader = {100, 0, 0};
    IMA_ADPCM codec{};
    Samples decoded(9, 12345);
    EXPECT_EQ(codec.Decode(decoded.data(), bytes, c.bitOffset, c.bitLength),
              static_cast<int>(2 * c.expected.size()));
    decoded.resize(c.expected.size() + 1);
    Samples expected = c.expected;
    expected.push_back(12345);  // nothing is written past the codes
    EXPECT_EQ(decoded, expected);
}

INSTANTIATE_TEST_SUITE_P(
    OffsetsAndLengths, MonoBlockRanges,
    testing::Values(
        RangeCase{0, 0, {}},
        RangeCase{0, 7, {101}},            // code 1
        RangeCase{4, 4, {103}},            // code 2, the first byte's high nibble
        RangeCase{8, 4, {104}},            // code 3, the second byte
        RangeCase{12, 8, {107, 119}},      // codes 4, then 5 at step 9: 1 + 9 + 2
        RangeCase{4, 12, {103, 107, 114}}  // codes 2, 3, 4 across a byte
        ));

TEST(StereoBlock, DecodesTheWorkedExample) {
    StereoBlockHeader = {};
    StereoBlockHeader.LeftSample = 100;
    StereoBlockHeader.LeftStepIndex = 5;
    const std::uint8_t bytes[] = {0x21, 0x43, 0x65, 0x07, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0x12, 0x34, 0x56, 0x78, 0x99, 0x99, 0x99, 0x99};
    IMA_ADPCM codec{};
    Samples decoded(16);
    EXPECT_EQ(codec.Stereo(decoded.data(), bytes, 0, 36), 32);
    EXPECT_EQ(decoded, (Samples{104, 110, 118, 128, 142, 168, 220, 227, 260, 278, 328, 374, 455, 576,
                                560, 780}));
}

TEST(StereoBlock, IgnoresTheRightChannel) {
    const std::vector<std::uint8_t> left = {0x21, 0x43, 0x65, 0x07, 0x12, 0x34, 0x56, 0x78};
    auto decode = [&](std::int16_t rightSample, std::uint8_t rightIndex, std::uint8_t rightByte) {
        StereoBlockHeader = {300, rightSample, 9, 0, rightIndex, 0};
        std::vector<std::uint8_t> bytes;
        for (std::size_t word = 0; word < 2; ++word) {
            bytes.insert(bytes.end(), left.begin() + 4 * word, left.begin() + 4 * word + 4);
            bytes.insert(bytes.end(), 4, rightByte);
        }
        IMA_ADPCM codec{};
        Samples decoded(16);
        codec.Stereo(decoded.data(), bytes.data(), 0, 64);
        return decoded;
    };
    const Samples reference = decode(0, 0, 0x00);
    EXPECT_EQ(decode(-32768, 88, 0xFF), reference);
    EXPECT_EQ(decode(12345, 7, 0x5A), reference);
}

// A block header's step index above 88 is taken as 88, by both decoders.
struct HeaderIndexCase {
    bool stereo;
    std::uint8_t stepIndex;
};

class BlockHeaderIndex : public testing::TestWithParam<HeaderIndexCase> {};

TEST_P(BlockHeaderIndex, AboveEightyEightCountsAsEightyEight) {
    const HeaderIndexCase& c = GetParam();
    const std::uint8_t bytes[8] = {0x70, 0x91, 0x3B, 0xC4};  // a stereo group: the left word, then the right
    auto decode = [&](std::uint8_t stepIndex) {
        IMA_ADPCM codec{};
        Samples decoded(8);
        if (c.stereo) {
            StereoBlockHeader = {0, 0, stepIndex, 0, 0, 0};
            codec.Stereo(decoded.data(), bytes, 0, 32);
        } else {
            MonoBlockHeader = {0, stepIndex, 0};
            codec.Decode(decoded.data(), bytes, 0, 32);
        }
        return decoded;
    };
    EXPECT_EQ(decode(c.stepIndex), decode(88)) << (c.stereo ? "stereo " : "mono ") << int{c.stepIndex};
}

INSTANTIATE_TEST_SUITE_P(Decoders, BlockHeaderIndex,
                         testing::Values(HeaderIndexCase{false, 89}, HeaderIndexCase{false, 255},
                                         HeaderIndexCase{true, 89}, HeaderIndexCase{true, 200}));

struct GroupCase {
    unsigned bitLength;
    std::size_t samples;  // written, in whole groups of 8
};

class StereoBlockGroups : public testing::TestWithParam<GroupCase> {};

// Writes whole groups of 8 and reads 8 bytes per group: exactly the source
// it is given (a sanitizer build catches any read past it), with the last
// left word still reaching the output.
TEST_P(StereoBlockGroups, WriteWholeGroupsAndReadEightBytesEach) {
    const GroupCase& c = GetParam();
    std::vector<std::uint8_t> bytes(c.samples, 0x00);
    StereoBlockHeader = {0, 0, 0, 0, 0, 0};
    IMA_ADPCM codec{};
    Samples decoded(c.samples + 1, 777);
    EXPECT_EQ(codec.Stereo(decoded.data(), bytes.data(), 0, c.bitLength), static_cast<int>(2 * c.samples));
    EXPECT_EQ(decoded[c.samples - 1], 0);
    EXPECT_EQ(decoded[c.samples], 777);

    bytes[c.samples - 5] = 0x70;  // the last left word's last code: 7
    codec.Stereo(decoded.data(), bytes.data(), 0, c.bitLength);
    EXPECT_EQ(decoded[c.samples - 1], 11);
}

INSTANTIATE_TEST_SUITE_P(BitLengths, StereoBlockGroups,
                         testing::Values(GroupCase{4 * 8, 8}, GroupCase{4 * 9, 16},
                                         GroupCase{4 * 1015, 1016}, GroupCase{4 * 2047, 2048}));

}  // namespace
