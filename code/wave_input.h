// Reading the input wave file: its format, wherever its format chunk lies
// among the other chunks that writers add (JUNK, RF64's ds64, bext, iXML,
// ...), then where its blocks are (the data chunk, after fact, LIST, ...),
// and then the blocks themselves. The input is read forward only, so that a
// pipe or a FIFO converts as well as a file: the first 64 KiB stay kept while
// the chunks are searched, and so do the last bytes read, so that the
// searches and their fallbacks go back over them without seeking. Only what
// lies further back is seeked to, where the input can seek.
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

    // Then finds the blocks, and fills in header.DataLength: they are in the
    // first data chunk from 28 bytes after the format chunk's id on (right
    // after a 20-byte format chunk). Without one, they are where a 12-byte
    // fact chunk after that format chunk would put them: the length 44 bytes
    // after its id, the blocks from 48 bytes after it. RF64: with a ds64 chunk
    // first and a data length of 0xFFFFFFFF, the length is the ds64 chunk's
    // 64-bit data size. False when the input could not be read.
    bool FindBlocks(InputHeader& header);

    // After FindBlocks: how many bytes the blocks take at most, from what the
    // data chunk's length and the file's length tell; 0 when neither does.
    std::uint64_t BlockBytes() const { return blockBytes_; }

    // Reads up to `bytes` of the blocks into `buffer`; they end where the
    // data chunk does (unless its length is unknown) and at the end of the
    // file. Returns the number of bytes read.
    std::size_t ReadBlocks(std::uint8_t* buffer, std::size_t bytes);

    // True once reading the input has failed (not merely ended), or a search
    // needed bytes that the input can no longer give.
    bool Failed() const;

private:
    struct Chunk {
        std::uint64_t At;  // where its id is
        std::uint32_t Length;
    };

    bool FindChunk(std::uint64_t from, const char* id, Chunk& found);
    bool Peek(std::uint64_t at, std::size_t count, std::uint8_t* out);
    bool Kept(std::uint64_t from, std::uint64_t to) const;
    std::uint8_t KeptByte(std::uint64_t at) const;
    bool ReadOn(std::uint64_t to);
    bool SkipTo(std::uint64_t at);
    bool GoBackTo(std::uint64_t at);
    std::uint64_t WindowStart() const { return fileAt_ - window_.size(); }

    std::FILE* file_;
    bool seekable_;
    bool failed_ = false;
    std::uint64_t fileAt_ = 0;          // where the stream is
    std::vector<std::uint8_t> head_;    // the file's first bytes, as far as they were read in one run
    std::vector<std::uint8_t> window_;  // the bytes read last, just before fileAt_
    std::uint8_t usual_[60] = {};       // the file's first 60 bytes
    std::uint8_t format_[48] = {};      // from the format chunk's id on
    std::uint64_t formatAt_ = 0;
    std::vector<std::uint8_t> pending_;  // the blocks' first bytes, read with the header
    std::size_t pendingAt_ = 0;
    std::uint64_t remaining_ = 0;  // of the blocks, when bounded
    bool bounded_ = false;
    std::uint64_t blockBytes_ = 0;
};

#endif
