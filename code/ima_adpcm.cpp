#include "ima_adpcm.h"

#include <algorithm>

MonoBlockHeaderRecord MonoBlockHeader;
StereoBlockHeaderRecord StereoBlockHeader;

namespace {

constexpr int kStepCount = IMA_ADPCMMaxStepIndex + 1;

// The signed difference that each code adds to the Predictor at each step
// index: step / 8, plus step, step / 2 and step / 4 for magnitude bits 2, 1
// and 0, subtracted when the sign bit is set. Each part is rounded down on its
// own, exactly as the step-by-step rule does; the table only saves redoing it
// for every code.
constexpr std::array<std::int32_t, kStepCount * 16> kDifference = [] {
    std::array<std::int32_t, kStepCount * 16> table{};
    for (int index = 0; index < kStepCount; ++index) {
        const std::int32_t step = IMA_ADPCMStepTable[index];
        for (int code = 0; code < 16; ++code) {
            std::int32_t difference = step >> 3;
            if (code & 4) difference += step;
            if (code & 2) difference += step >> 1;
            if (code & 1) difference += step >> 2;
            table[index * 16 + code] = (code & 8) ? -difference : difference;
        }
    }
    return table;
}();

// The step-index adjustment of each code, times 16: the state keeps its step
// index times 16, the start of its row in kDifference.
constexpr std::array<std::int32_t, 16> kRowAdjustment = [] {
    std::array<std::int32_t, 16> table{};
    for (std::size_t code = 0; code < table.size(); ++code) table[code] = 16 * IMA_ADPCMIndexTable[code];
    return table;
}();

constexpr int kLastRow = 16 * IMA_ADPCMMaxStepIndex;

// The decoder state while a block is decoded, kept in plain ints.
struct State {
    int predictor;
    int row;  // the step index times 16

    // One code (0 to 15): the new sample, which is also the new predictor.
    // Both limits are rarely reached, so they are tested with branches, which
    // keeps each update to one addition. Said to be unlikely, the branches
    // stay branches where a compiler would otherwise compute both outcomes
    // and choose (as clang does for WebAssembly), which puts two more steps
    // between one update and the next.
    std::int16_t Step(unsigned code) {
        predictor += kDifference[static_cast<std::size_t>(row) + code];
        if (static_cast<unsigned>(predictor + 32768) > 65535u) [[unlikely]] {
            predictor = predictor < 0 ? -32768 : 32767;
        }
        row += kRowAdjustment[code];
        if (static_cast<unsigned>(row) > static_cast<unsigned>(kLastRow)) [[unlikely]] {
            row = row < 0 ? 0 : kLastRow;
        }
        return static_cast<std::int16_t>(predictor);
    }
};

State Load(std::int16_t sample, std::uint8_t stepIndex) {
    return State{sample, 16 * std::min<int>(stepIndex, IMA_ADPCMMaxStepIndex)};
}

void Keep(IMA_ADPCM& codec, const State& state) {
    codec.Predictor = static_cast<std::int16_t>(state.predictor);
    codec.StepIndex = static_cast<std::uint8_t>(state.row / 16);
}

// Where the next code is: a byte, and whether its high nibble is due.
struct Cursor {
    const std::uint8_t* byte;
    bool high;
};

Cursor At(const std::uint8_t* src, int bitOffset) {
    // bitOffset >> 3 rounds towards minus infinity, as an arithmetic shift does.
    const int byteOffset = bitOffset >= 0 ? bitOffset / 8 : -((-bitOffset + 7) / 8);
    return Cursor{src + byteOffset, (bitOffset & 4) != 0};
}

// Decodes count codes from the cursor on into dst; returns the cursor after
// the last code. Codes come low nibble first within each byte.
Cursor DecodeCodes(State& state, std::int16_t* dst, Cursor at, unsigned count) {
    if (count == 0) return at;
    const std::uint8_t* byte = at.byte;
    if (at.high) {
        *dst++ = state.Step(*byte++ >> 4);
        --count;
    }
    for (; count >= 2; count -= 2) {
        const unsigned pair = *byte++;
        dst[0] = state.Step(pair & 15);
        dst[1] = state.Step(pair >> 4);
        dst += 2;
    }
    if (count == 1) {
        *dst = state.Step(*byte & 15);
        return Cursor{byte, true};
    }
    return Cursor{byte, false};
}

}  // namespace

int IMA_ADPCM::Decode(unsigned code) {
    State state = Load(Predictor, StepIndex);
    state.Step(code & 15);
    Keep(*this, state);
    return state.predictor;
}

int IMA_ADPCM::Decode(std::int16_t* dst, const std::uint8_t* src, int bitOffset, unsigned bitLength) {
    State state = Load(MonoBlockHeader.Sample, MonoBlockHeader.StepIndex);
    const unsigned count = bitLength / 4;
    DecodeCodes(state, dst, At(src, bitOffset), count);
    Keep(*this, state);
    return static_cast<int>(2 * count);
}

int IMA_ADPCM::Stereo(std::int16_t* dst, const std::uint8_t* src, int bitOffset, unsigned bitLength) {
    State state = Load(StereoBlockHeader.LeftSample, StereoBlockHeader.LeftStepIndex);
    const unsigned groups = (bitLength / 4 + 7) / 8;
    Cursor at = At(src, bitOffset);
    for (unsigned group = 0; group < groups; ++group) {
        at = DecodeCodes(state, dst + 8 * group, at, 8);
        at.byte += 4;  // the right channel's word
    }
    Keep(*this, state);
    return static_cast<int>(16 * groups);
}
