// IMA/DVI ADPCM codec: turns 4-bit codes into signed 16-bit samples.
//
// The codec does no I/O. The converter fills the block-header record of the
// block it is about to decode (MonoBlockHeader or StereoBlockHeader) and then
// calls a block decoder, which starts from that header and never writes it.
#ifndef IMA_ADPCM_H
#define IMA_ADPCM_H

#include <array>
#include <cstddef>
#include <cstdint>

// Step sizes of the IMA ADPCM algorithm (Interactive Multimedia Association,
// recommended practices for digital audio, 1992).
inline constexpr std::uint16_t IMA_ADPCMStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,
    19,    21,    23,    25,    28,    31,    34,    37,    41,    45,
    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,
    337,   371,   408,   449,   494,   544,   598,   658,   724,   796,
    876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,
    5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487, 12635, 13899,
    15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step-index adjustment for a code's three magnitude bits. The 8-entry
// pattern repeats so that any byte may index it; only the low three bits of
// a code decide the value.
inline constexpr std::array<std::int32_t, 256> IMA_ADPCMIndexTable = [] {
    constexpr std::int32_t pattern[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    std::array<std::int32_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = pattern[i % 8];
    return table;
}();

// The highest valid step index. A block header may carry a larger one; the
// block decoders clamp it to this when they load the header.
inline constexpr int IMA_ADPCMMaxStepIndex = 88;

// The 4-byte header that starts every mono block.
struct MonoBlockHeaderRecord {
    std::int16_t Sample;     // the block's first sample and starting Predictor
    std::uint8_t StepIndex;  // the starting StepIndex
    std::uint8_t Reserved;   // read with StepIndex, never used
};

// The 8-byte header that starts every stereo block: the left channel's
// 4-byte header, then the right channel's.
struct StereoBlockHeaderRecord {
    std::int16_t LeftSample;
    std::int16_t RightSample;
    std::uint8_t LeftStepIndex;
    std::uint8_t LeftReserved;
    std::uint8_t RightStepIndex;
    std::uint8_t RightReserved;
};

// The header of the block being decoded, filled by the converter before each
// block decoder call.
extern MonoBlockHeaderRecord MonoBlockHeader;
extern StereoBlockHeaderRecord StereoBlockHeader;

class IMA_ADPCM {
public:
    std::int16_t Predictor;  // the last decoded sample, the next prediction
    std::uint8_t StepIndex;  // index into IMA_ADPCMStepTable, 0 to 88

    // Decodes one code (bits 0 to 3; higher bits are ignored), updates the
    // state and returns the new Predictor.
    int Decode(unsigned code);

    // Decodes one mono block's data, starting from MonoBlockHeader: reads
    // bitLength / 4 codes from src, starting bitOffset bits in (bit 2 of the
    // offset set: the high nibble of the first byte comes first), and writes
    // one sample per code to dst. Returns the number of bytes written to dst.
    int Decode(std::int16_t* dst, const std::uint8_t* src, int bitOffset, unsigned bitLength);

    // Decodes the left channel of one stereo block's data, starting from the
    // left half of StereoBlockHeader. The data alternates 4-byte words of the
    // left and right channel; each left word is decoded into 8 samples and
    // each right word stepped over. Works in whole groups of 8, so it writes
    // bitLength / 4 samples rounded up to a multiple of 8 and reads 8 bytes of
    // src per group. Returns the number of bytes written to dst.
    int Stereo(std::int16_t* dst, const std::uint8_t* src, int bitOffset, unsigned bitLength);
};

#endif
