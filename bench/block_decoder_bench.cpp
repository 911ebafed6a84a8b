// Samples per second of the block decoders, on realistic codes: the block
// data of an ffmpeg-encoded file, laid out in blocks of each known size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ima_adpcm.h"

namespace {

// The data bytes of every 512-byte block of the encoded file, headers left out.
const std::vector<std::uint8_t>& Codes() {
    static const std::vector<std::uint8_t> codes = [] {
        std::FILE* file = std::fopen(IMA_ADPCM_BENCH_INPUT, "rb");
        if (file == nullptr) {
            std::perror(IMA_ADPCM_BENCH_INPUT);
            std::exit(1);
        }
        std::vector<std::uint8_t> bytes;
        std::uint8_t block[512];
        std::fseek(file, 60, SEEK_SET);
        while (std::fread(block, 1, sizeof block, file) == sizeof block) bytes.insert(bytes.end(), block + 4, block + 512);
        std::fclose(file);
        return bytes;
    }();
    return codes;
}

// Decodes `blocks` blocks of `dataBytes` each per iteration, each block
// starting from the header a real block would give it.
void Blocks(benchmark::State& state, std::size_t dataBytes, unsigned samples, bool stereo) {
    const std::vector<std::uint8_t>& codes = Codes();
    const std::size_t blocks = codes.size() / dataBytes;
    std::vector<std::int16_t> decoded((samples + 7) / 8 * 8);
    IMA_ADPCM codec{};
    for (auto _ : state) {
        for (std::size_t block = 0; block < blocks; ++block) {
            const std::uint8_t* data = codes.data() + block * dataBytes;
            if (stereo) {
                StereoBlockHeader = {static_cast<std::int16_t>(block * 37), 0, 30, 0, 30, 0};
                codec.Stereo(decoded.data(), data, 0, 4 * samples);
            } else {
                MonoBlockHeader = {static_cast<std::int16_t>(block * 37), 30, 0};
                codec.Decode(decoded.data(), data, 0, 4 * samples);
            }
            benchmark::DoNotOptimize(decoded.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks * samples));
}

BENCHMARK_CAPTURE(Blocks, mono_512, 508, 1015, false);
BENCHMARK_CAPTURE(Blocks, mono_1028, 1024, 2047, false);
BENCHMARK_CAPTURE(Blocks, stereo_1024, 1016, 1015, true);
BENCHMARK_CAPTURE(Blocks, stereo_2056, 2048, 2047, true);

}  // namespace

BENCHMARK_MAIN();
