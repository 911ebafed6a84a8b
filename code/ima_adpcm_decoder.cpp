// ima_adpcm_decoder: drop an IMA/DVI ADPCM wave file onto the program and it
// writes Dec_<name>.wav beside it, a 16-bit PCM wave file of one channel.
//
// The input is expected to carry a 20-byte format chunk and a data chunk,
// wherever they lie among other chunks. Every block yields its header sample
// followed by the decoded samples of the (first) channel, less the block's
// last code.
#include "ima_adpcm_decoder.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "buffered_file.h"
#include "ima_adpcm.h"
#include "little_endian.h"
#include "output_file.h"
#include "platform.h"
#include "wave_input.h"

namespace {

constexpr BlockFormat kBlockFormats[] = {
    // BlockAlign, DataBytes, MonoSamples, StereoSamples
    {512, 508, 1015, 0},
    {1028, 1024, 2047, 0},
    {1024, 1016, 0, 1015},
    {2056, 2048, 0, 2047},
};

constexpr std::uint32_t kFormatLength = 20;

// IMA ADPCM with 2, 3 or 5 bits a code (adpcm-xq writes them with the same
// format tag and chunk length) would decode here as noise. Any other value is
// taken for 4 bits, 0 among them, which some writers leave there.
bool IsOtherCodeWidth(std::uint32_t bitsPerSample) {
    return bitsPerSample == 2 || bitsPerSample == 3 || bitsPerSample == 5;
}

constexpr std::size_t kWavHeaderBytes = 44;
// A wave file's sizes are 32-bit numbers: the RIFF size, the file's length
// less 8, can describe no longer file than this. The output is never let
// grow past it.
constexpr std::uint64_t kMaxWavLength = 0xFFFFFFFFull + 8;

// The output's header: PCM, one channel, 22050 samples per second, 16 bits.
// Both sizes, the RIFF size and the data size, are placeholders until
// FinalizeWav fills them in.
constexpr long kRiffSizeAt = 4;
constexpr long kDataSizeAt = 40;
constexpr std::uint8_t kWavHeader[kWavHeaderBytes] = {
    'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
    16, 0, 0, 0,             // format chunk length
    1, 0, 1, 0,              // PCM, one channel
    0x22, 0x56, 0, 0,        // 22050 samples per second
    0x44, 0xAC, 0, 0,        // 44100 bytes per second
    2, 0, 16, 0,             // block alignment, bits per sample
    'd', 'a', 't', 'a', 0, 0, 0, 0};

// A block begins with a header of 4 bytes a channel.
constexpr std::size_t kMonoHeaderBytes = 4;
constexpr std::size_t kStereoHeaderBytes = 8;

std::size_t BlockHeaderBytes(bool stereo) {
    return stereo ? kStereoHeaderBytes : kMonoHeaderBytes;
}

// The samples that a block gives after its header sample.
std::size_t DecodedSamples(const BlockFormat& format, bool stereo) {
    return stereo ? format.StereoSamples : format.MonoSamples;
}

// Reads a block header into its record and returns the header sample that
// the block's output starts with.
std::int16_t LoadMonoHeader(const std::uint8_t* bytes) {
    MonoBlockHeader.Sample = static_cast<std::int16_t>(Little16(bytes));
    MonoBlockHeader.StepIndex = bytes[2];
    MonoBlockHeader.Reserved = bytes[3];
    return MonoBlockHeader.Sample;
}

std::int16_t LoadStereoHeader(const std::uint8_t* bytes) {
    StereoBlockHeader.LeftSample = static_cast<std::int16_t>(Little16(bytes));
    StereoBlockHeader.LeftStepIndex = bytes[2];
    StereoBlockHeader.LeftReserved = bytes[3];
    StereoBlockHeader.RightSample = static_cast<std::int16_t>(Little16(bytes + 4));
    StereoBlockHeader.RightStepIndex = bytes[6];
    StereoBlockHeader.RightReserved = bytes[7];
    return StereoBlockHeader.LeftSample;
}

// Decodes every block of the input into the output: per block, its header
// sample and then `samples` decoded samples of the first channel.
Outcome ConvertBlocks(WaveInput& input, const std::string& outputPath, const BlockFormat& format,
                      bool stereo) {
    const std::size_t headerBytes = BlockHeaderBytes(stereo);
    const std::size_t samples = DecodedSamples(format, stereo);
    const unsigned bitLength = static_cast<unsigned>(4 * samples);

    std::uint8_t header[kStereoHeaderBytes];
    std::vector<std::uint8_t> block(format.DataBytes);
    // The header sample, then the decoded samples; the stereo decoder writes
    // whole groups of 8, one more sample than is kept.
    std::vector<std::int16_t> output(1 + (samples + 7) / 8 * 8);
    IMA_ADPCM codec;

    // Written under a temporary name, put in place only once complete.
    OutputFile wav(outputPath, kMaxWavLength);
    if (!wav.Create() || !wav.Write(kWavHeader, sizeof kWavHeader)) return Outcome::WriteFailed;

    while (input.ReadBlocks(header, headerBytes) == headerBytes) {
        output[0] = stereo ? LoadStereoHeader(header) : LoadMonoHeader(header);
        std::size_t count = 1;
        const std::size_t got = input.ReadBlocks(block.data(), block.size());
        if (got > 0) {
            // A short last block: what is missing decodes as zero bytes.
            std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0);
            if (stereo) {
                codec.Stereo(output.data() + 1, block.data(), 0, bitLength);
            } else {
                codec.Decode(output.data() + 1, block.data(), 0, bitLength);
            }
            count += samples;
        }
        ToLittle16(output.data(), count);
        if (!wav.Write(output.data(), count * sizeof(std::int16_t))) return Outcome::WriteFailed;
    }
    if (input.Failed()) return Outcome::ReadFailed;
    if (!FinalizeWav(wav.Stream(), wav.Length()) || !wav.PutInPlace()) return Outcome::WriteFailed;
    return Outcome::Converted;
}

}  // namespace

const BlockFormat* FindBlockFormat(std::uint32_t blockAlign) {
    for (const BlockFormat& format : kBlockFormats) {
        if (format.BlockAlign == blockAlign) return &format;
    }
    return nullptr;
}

std::string OutputPath(const std::string& inputPath, char separator) {
    const std::size_t slash = inputPath.rfind(separator);
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string base = inputPath.substr(nameAt);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    return inputPath.substr(0, nameAt) + "Dec_" + base + ".wav";
}

Outcome Convert(const std::string& inputPath, const std::string& outputPath) {
    BufferedFile source(platform::OpenFile(inputPath, "rb"));
    if (!source.file) return Outcome::ReadFailed;

    WaveInput input(source.file.get());
    InputHeader header;
    switch (input.ReadFormat(header)) {
    case HeaderRead::Failed:
        return Outcome::ReadFailed;
    case HeaderRead::TooShort:
        return Outcome::NotImaAdpcm;
    case HeaderRead::Read:
        break;
    }
    if (header.FormatLength != kFormatLength || IsOtherCodeWidth(header.BitsPerSample)) {
        return Outcome::NotImaAdpcm;
    }
    const BlockFormat* format = FindBlockFormat(header.BlockAlign);
    if (format == nullptr) return Outcome::UnknownBlockAlignment;
    if (header.Channels != 1 && header.Channels != 2) return Outcome::UnsupportedChannels;
    const bool stereo = header.Channels == 2;
    // A stereo layout read as mono, or the reverse, falls out of step after
    // the first block: such a file is refused like an unknown alignment.
    if (DecodedSamples(*format, stereo) == 0) {
        return Outcome::UnknownBlockAlignment;
    }
    if (!input.FindBlocks(header)) return Outcome::ReadFailed;
    // The input is never replaced nor written: an output name that leads to
    // it (through a link) is refused.
    if (platform::SameFile(inputPath, outputPath)) return Outcome::WriteFailed;

    return ConvertBlocks(input, outputPath, *format, stereo);
}

bool FinalizeWav(std::FILE* output, std::uint64_t length) {
    std::uint8_t size[4];
    PutLittle32(size, static_cast<std::uint32_t>(length - 8));
    if (std::fseek(output, kRiffSizeAt, SEEK_SET) != 0 || std::fwrite(size, 1, 4, output) != 4) return false;
    PutLittle32(size, static_cast<std::uint32_t>(length - kWavHeaderBytes));
    if (std::fseek(output, kDataSizeAt, SEEK_SET) != 0 || std::fwrite(size, 1, 4, output) != 4) return false;
    return std::fflush(output) == 0;
}

#ifndef IMA_ADPCM_DECODER_NO_MAIN

namespace {

// Shows a message, waits for Enter, and gives the exit status back.
int Report(const char* message, int status) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::getchar();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = platform::Arguments(argc, argv);
    if (arguments.size() < 2) {
        return Report("Drop ima/dvi adpcm, 22050 mono or 44100 stereo\n"
                      "wave file onto window. Press [Enter] to exit ", 0);
    }
    // Named after the input's long name, even where a short 8.3 name was handed over.
    const std::string input = platform::LongName(arguments[1]);
    switch (Convert(input, OutputPath(input, platform::PathSeparator))) {
    case Outcome::Converted:
    case Outcome::UnsupportedChannels:
        return 0;
    case Outcome::NotImaAdpcm:
        return Report("Wav format could not be indentified as an ima/dvi\n"
                      "adpcm wave. Press [Enter] to exit ", 0);
    case Outcome::UnknownBlockAlignment:
        return Report("Block alignment is not recognized. Wave can\n"
                      "not be decoded.  Press [Enter] to exit ", 0);
    case Outcome::ReadFailed:
        return Report("Wave file could not be read. Press [Enter] to exit ", 1);
    case Outcome::WriteFailed:
        return Report("Decoded wave could not be written. Press [Enter] to exit ", 1);
    }
    return 0;
}

#endif
