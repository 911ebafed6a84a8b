// The block decoders on any bytes, with any header, bit offset and bit length
// that stay within the buffers they are given. Each buffer is allocated at its
// exact size, so that a sanitizer build catches a read or write past it. Both
// decoders must also agree with the per-code step run code by code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ima_adpcm.h"

namespace {

// The code at nibble position `nibble` (low nibble of each byte first).
unsigned CodeAt(const std::vector<std::uint8_t>& bytes, std::size_t nibble) {
    const std::uint8_t byte = bytes[nibble / 2];
    return nibble % 2 ? byte >> 4 : byte & 15;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kControl = 8;
    if (size < kControl + 1) return 0;
    const std::int16_t sample = static_cast<std::int16_t>(data[0] | data[1] << 8);
    const std::uint8_t stepIndex = data[2];  // any value, 89 to 255 included
    const bool stereo = data[3] & 1;
    const std::size_t offsetChoice = data[4] | data[5] << 8;
    const std::size_t lengthChoice = data[6] | data[7] << 8;
    const std::vector<std::uint8_t> source(data + kControl, data + size);
    const std::size_t nibbles = 2 * source.size();

    // A bit offset at a nibble boundary inside the source, and as many codes
    // as fit after it (a few spare bits in the length are ignored).
    const std::size_t first = offsetChoice % nibbles;
    const int bitOffset = static_cast<int>(4 * first);
    IMA_ADPCM codec{};

    if (!stereo) {
        const std::size_t count = lengthChoice % (nibbles - first + 1);
        const unsigned bitLength = static_cast<unsigned>(4 * count + lengthChoice % 4);
        std::vector<std::int16_t> decoded(count);
        MonoBlockHeader = {sample, stepIndex, 0};
        if (codec.Decode(decoded.data(), source.data(), bitOffset, bitLength) != static_cast<int>(2 * count)) {
            std::abort();
        }
        IMA_ADPCM stepwise{};
        stepwise.Predictor = sample;
        stepwise.StepIndex = stepIndex;
        for (std::size_t i = 0; i < count; ++i) {
            if (stepwise.Decode(CodeAt(source, first + i)) != decoded[i]) std::abort();
        }
        return 0;
    }

    // Whole groups of 8 codes, 8 source bytes each, from the offset's byte on.
    const std::size_t startByte = first / 2;
    const std::size_t groups = (source.size() - startByte) / 8;
    if (groups == 0) return 0;
    const std::size_t count = lengthChoice % (8 * groups) + 1;
    const std::size_t written = (count + 7) / 8 * 8;
    std::vector<std::int16_t> decoded(written);
    StereoBlockHeader = {sample, static_cast<std::int16_t>(~sample), stepIndex, 0, data[3], 0};
    if (codec.Stereo(decoded.data(), source.data(), bitOffset, static_cast<unsigned>(4 * count)) !=
        static_cast<int>(2 * written)) {
        std::abort();
    }
    // Each group's 8 codes follow on from the one before, 16 nibbles (the
    // left word and the right word) after its first.
    IMA_ADPCM stepwise{};
    stepwise.Predictor = sample;
    stepwise.StepIndex = stepIndex;
    for (std::size_t i = 0; i < written; ++i) {
        if (stepwise.Decode(CodeAt(source, first + 16 * (i / 8) + i % 8)) != decoded[i]) std::abort();
    }
    return 0;
}
