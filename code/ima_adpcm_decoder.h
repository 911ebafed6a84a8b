// The converter: one IMA/DVI ADPCM wave file in, one 16-bit PCM wave file out.
#ifndef IMA_ADPCM_DECODER_H
#define IMA_ADPCM_DECODER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// What each of the known block alignments holds. A sample count of 0 means
// that the layout has no conversion for that channel count.
struct BlockFormat {
    std::uint16_t BlockAlign;
    std::size_t DataBytes;  // data bytes per block, after its header
    // Of a mono block: the codes decoded and written after the header sample,
    // all of the block's codes but the last.
    std::size_t MonoSamples;
    // Of a stereo block: the left channel's samples written after the header
    // sample. The stereo decoder works in groups of 8 and decodes one sample
    // more, the left channel's last, which is not written.
    std::size_t StereoSamples;
};

// The block format for a block alignment, or nullptr for an unknown one.
const BlockFormat* FindBlockFormat(std::uint32_t blockAlign);

// "Dec_" + the input's base name + ".wav", in the input's directory. Only
// `separator` separates directories; the base name loses its last extension.
std::string OutputPath(const std::string& inputPath, char separator);

// How a conversion ended.
enum class Outcome {
    Converted,              // the output is complete
    UnsupportedChannels,    // neither one nor two channels: nothing done
    NotImaAdpcm,            // no 20-byte format chunk where one belongs, or codes of 2, 3 or 5 bits
    UnknownBlockAlignment,  // a block alignment this program cannot decode
    ReadFailed,             // the input could not be opened or read
    WriteFailed,            // the output could not be created, written or finished
};

// Converts inputPath into outputPath. Whatever the outcome, no incomplete
// output is left behind, and the input is never opened for writing.
Outcome Convert(const std::string& inputPath, const std::string& outputPath);

// Fills in the two size fields of a complete output file of `length` bytes,
// open for writing (and positioned anywhere); false on failure. The length
// must be one that the sizes can describe: from 44 bytes to 4 GiB + 7.
bool FinalizeWav(std::FILE* output, std::uint64_t length);

#endif
