// Reading the input wave file: its format, wherever its format chunk lies
// among the other chunks that writers add (JUNK, RF64's ds64, bext, iXML,
// ...), then where its blocks are (the data chunk, after fact, LIST, ...),
// and then the blocks themselves.
//
// The input is read forward, by one walk over its chunks, so that a pipe or
// a FIFO converts as well as a file. Its first 64 KiB are kept, for the
// fallbacks that look back at them; further on, nothing is kept but the few
// bytes read ahead of the walk. Where the blocks begin further back than
// that, a file is seeked back to them; a FIFO cannot give them again.
#ifndef IMA_ADPCM_WAVE_INPUT_H
#define IMA_ADPCM_WAVE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The fields of the input's header that the conversion goes by.
struct InputHeader {
    std::uint32_t FormatLength = 0;  // the format chunk's length
    unsigned Channels = 0;           // the low byte of the channel count
    std::uint32_t BlockAlign = 0;
    std::uint32_t BitsPerSample = 0;  // of the codes
    std::uint64_t DataLength = 0;     // the blocks' length in bytes; 0 means unknown
};

enum class HeaderRead {
    Read,      // what was asked for was read
    TooShort,  // the file ends inside the header
    Failed,    // the input could not be read
};

class WaveInput {
public:
    // `file` is open for binary reading, at its start.
    explicit WaveInput(std::FILE* file);

    // Reads the format: the first chunk named "fmt " from byte 12 on, before
    // any data chunk. Its length, channel count, block alignment and bits per
    // sample lie 4, 10, 20 and 22 bytes after its id. Without one, they are
    // read where a format chunk at byte 12 has them. The file must reach 48
    // bytes past the format chunk's id (byte 60 in the usual layout), else it
    // is too short.
    HeaderRead ReadFormat(InputHeader& header);

    // Then, for a format chunk 20 bytes long, finds the blocks and fills in
    // header.DataLength: they are in the first data chunk from right after
    // the format chunk on. Without one, they are where a 12-byte fact chunk
    // after that format chunk would put them: the length 44 bytes after its
    // id, the blocks from 48 bytes after it. RF64: with a ds64 chunk first
    // and a data length of 0xFFFFFFFF, the length is the ds64 chunk's 64-bit
    // data size. False when the input could not be read.
    bool FindBlocks(InputHeader& header);

    // Reads up to `bytes` of the blocks into `buffer`; they end where the
    // data chunk does (unless its length is unknown) and at the end of the
    // file. Returns the number of bytes read.
    std::size_t ReadBlocks(std::uint8_t* buffer, std::size_t bytes);

    // True once reading the input has failed (not merely ended), or the
    // blocks begin where the input can no longer give them.
    bool Failed() const;

private:
    bool FindChunk(const char* id, std::uint64_t& at, std::uint32_t& length);
    bool Read(std::uint64_t at, std::size_t count, std::uint8_t* out);
    bool ReadOn(std::uint64_t to);
    bool SkipTo(std::uint64_t to);
    bool StartBlocksAt(std::uint64_t at);
    std::uint64_t AheadFrom() const { return streamAt_ - ahead_.size(); }
    std::uint8_t KeptByte(std::uint64_t at) const;

    std::FILE* file_;
    bool seekable_;
    bool failed_ = false;
    // What was read and is still kept: the head, the file's first bytes (up
    // to 64 KiB, as far as the stream has passed them), and ahead_, the bytes
    // just before where the stream is. What lies between them is gone.
    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t> ahead_;
    std::uint64_t streamAt_ = 0;
    // The walk over the chunks: where the chunk it stands at begins.
    std::uint64_t walkAt_ = 0;
    // The format chunk's first 48 bytes, from its id on, and where it is.
    std::uint8_t format_[48] = {};
    std::uint64_t formatAt_ = 0;
    // The blocks: those read with the header, then the rest of the stream.
    std::vector<std::uint8_t> pending_;
    std::size_t pendingAt_ = 0;
    std::uint64_t remaining_ = 0;  // of the blocks, when bounded
    bool bounded_ = false;
};

#endif
