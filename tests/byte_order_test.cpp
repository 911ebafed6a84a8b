// Samples are written as they lie in memory once put into the low-byte-first
// order of wave files; on a big-endian host that takes a swap, which these
// little-endian hosts never run, so it is checked here on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "little_endian.h"

namespace {

TEST(ByteOrder, SwapsTheTwoBytesOfEverySample) {
    struct Case {
        std::uint16_t in, out;
    };
    const Case cases[] = {{0x1234, 0x3412}, {0x00FF, 0xFF00}, {0xFF00, 0x00FF}, {0xFFFE, 0xFEFF},
                          {0x8000, 0x0080}, {0x7FFF, 0xFF7F}, {0x0000, 0x0000}};
    std::vector<std::int16_t> samples;
    for (const Case& c : cases) samples.push_back(static_cast<std::int16_t>(c.in));
    SwapBytes16(samples.data(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint16_t>(samples[i]), cases[i].out) << std::hex << cases[i].in;
    }
}

TEST(ByteOrder, PutsSamplesLowByteFirstOnThisHost) {
    std::int16_t sample = 0x1234;
    ToLittle16(&sample, 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sample);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
}

}  // namespace
