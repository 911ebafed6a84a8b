#include "wave_input.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"
#include "platform.h"

namespace {

// The usual layout: the format chunk's id at byte 12, the first block at
// byte 60. Every header is at least this long.
constexpr std::uint64_t kFormatAt = 12;
constexpr std::size_t kUsualHeaderBytes = 60;
// Where the fields lie, from the format chunk's id.
constexpr std::size_t kFormatLengthAt = 4;
constexpr std::size_t kChannelsAt = 10;  // only the low byte of the count
constexpr std::size_t kBlockAlignAt = 20;
constexpr std::size_t kBitsPerSampleAt = 22;
constexpr std::size_t kChunksAfterFormat = 28;  // after a 20-byte format chunk
constexpr std::size_t kDataLengthAt = 44;       // after a 12-byte fact chunk
constexpr std::size_t kFormatHeaderBytes = 48;
// RF64: the ds64 chunk's 64-bit data size, when that chunk is the first.
constexpr std::size_t kDs64DataSizeAt = 28;
constexpr std::uint32_t kLengthInDs64 = 0xFFFFFFFF;

// How much of the input is kept while the chunks are searched: the file's
// first bytes, and the bytes read last. Gaps of up to this many bytes are
// also read through the stream's buffer rather than seeked over, so that a
// file of many small chunks costs one pass of reading on every C runtime
// (some refill their buffer after every seek).
constexpr std::size_t kKept = 1 << 16;

std::uint64_t Little64(const std::uint8_t* bytes) {
    return Little32(bytes) | std::uint64_t{Little32(bytes + 4)} << 32;
}

// Chunk ids are four printable ASCII characters. Anything else (zeros, noise)
// is no chunk: a search meets it as it meets the end of the file.
bool IsChunkId(const std::uint8_t* bytes) {
    return std::all_of(bytes, bytes + 4, [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; });
}

}  // namespace

WaveInput::WaveInput(std::FILE* file) : file_(file), seekable_(platform::CanSeek(file)) {}

bool WaveInput::Failed() const {
    return failed_ || std::ferror(file_) != 0;
}

// True when every byte of [from, to), which the stream has passed, is kept:
// none lies in the gap between the head and the window.
bool WaveInput::Kept(std::uint64_t from, std::uint64_t to) const {
    return !(head_.size() < WindowStart() && from < WindowStart() && to > head_.size());
}

std::uint8_t WaveInput::KeptByte(std::uint64_t at) const {
    return at < head_.size() ? head_[static_cast<std::size_t>(at)]
                             : window_[static_cast<std::size_t>(at - WindowStart())];
}

// Reads on from the stream's position to `to`, keeping what it reads: in
// the head while the head reaches the stream, and in the window, which
// forgets its oldest bytes once it holds twice kKept. False where the file
// ends first or the input fails.
bool WaveInput::ReadOn(std::uint64_t to) {
    const auto want = static_cast<std::size_t>(to - fileAt_);
    const std::size_t have = window_.size();
    window_.resize(have + want);
    const std::size_t got = std::fread(window_.data() + have, 1, want, file_);
    window_.resize(have + got);
    if (head_.size() == fileAt_ && fileAt_ < kKept) {
        const std::size_t take = std::min(got, kKept - head_.size());
        head_.insert(head_.end(), window_.begin() + static_cast<std::ptrdiff_t>(have),
                     window_.begin() + static_cast<std::ptrdiff_t>(have + take));
    }
    fileAt_ += got;
    if (window_.size() > 2 * kKept) {
        window_.erase(window_.begin(), window_.end() - static_cast<std::ptrdiff_t>(kKept));
    }
    return got == want;
}

// Moves the stream forward to `at`: a short way by reading on, further by
// seeking where the input can, else by reading through without keeping
// (but for the head). False where the file ends first or the input fails.
bool WaveInput::SkipTo(std::uint64_t at) {
    if (at - fileAt_ <= kKept) return ReadOn(at);
    if (head_.size() == fileAt_ && fileAt_ < kKept && !ReadOn(kKept)) return false;
    window_.clear();
    if (seekable_) {
        if (!platform::SeekTo(file_, at)) {
            failed_ = true;
            return false;
        }
        fileAt_ = at;
        return true;
    }
    char scratch[1 << 14];
    while (fileAt_ < at) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(at - fileAt_, sizeof scratch));
        const std::size_t got = std::fread(scratch, 1, want, file_);
        fileAt_ += got;
        if (got < want) return false;
    }
    return true;
}

// Moves the stream back to `at`, which is not kept: only an input that can
// seek can give those bytes again.
bool WaveInput::GoBackTo(std::uint64_t at) {
    window_.clear();
    if (!seekable_ || !platform::SeekTo(file_, at)) {
        failed_ = true;
        return false;
    }
    fileAt_ = at;
    return true;
}

// Copies the bytes [at, at + count) of the file to `out`; false where the
// file ends before them or they cannot be had.
bool WaveInput::Peek(std::uint64_t at, std::size_t count, std::uint8_t* out) {
    const std::uint64_t end = at + count;
    if (at < fileAt_ && !Kept(at, std::min(end, fileAt_)) && !GoBackTo(at)) return false;
    if (end > fileAt_) {
        if (at > fileAt_ && !SkipTo(at)) return false;
        if (!ReadOn(end)) return false;
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = KeptByte(at + i);
    return true;
}

// Walks the chunks from `from` on, each an id and a little-endian length,
// stepped over with the pad byte that follows an odd length, to the first
// chunk named `id`. The walk ends, finding nothing, at the first data chunk
// (unless that is the one looked for), at what is no chunk id, where fewer
// than 8 bytes remain, and where a chunk runs past the end of the file.
// Offsets are 64-bit: a length near 4 GiB moves the walk past the end, never
// around to the start.
bool WaveInput::FindChunk(std::uint64_t from, const char* id, Chunk& found) {
    for (std::uint64_t at = from;;) {
        std::uint8_t header[8];
        if (!Peek(at, 8, header) || !IsChunkId(header)) return false;
        const std::uint32_t length = Little32(header + 4);
        if (std::memcmp(header, id, 4) == 0) {
            found = Chunk{at, length};
            return true;
        }
        if (std::memcmp(header, "data", 4) == 0) return false;
        at += 8 + std::uint64_t{length} + (length & 1);
    }
}

HeaderRead WaveInput::ReadFormat(InputHeader& header) {
    const auto ended = [this] { return Failed() ? HeaderRead::Failed : HeaderRead::TooShort; };
    if (!Peek(0, kUsualHeaderBytes, usual_)) return ended();
    Chunk format{kFormatAt, 0};
    if (FindChunk(kFormatAt, "fmt ", format)) {
        if (!Peek(format.At, kFormatHeaderBytes, format_)) return ended();
    } else {
        if (Failed()) return HeaderRead::Failed;
        std::memcpy(format_, usual_ + kFormatAt, sizeof format_);
    }
    formatAt_ = format.At;
    header.FormatLength = Little32(format_ + kFormatLengthAt);
    header.Channels = format_[kChannelsAt];
    header.BlockAlign = Little16(format_ + kBlockAlignAt);
    header.BitsPerSample = Little16(format_ + kBitsPerSampleAt);
    return HeaderRead::Read;
}

bool WaveInput::FindBlocks(InputHeader& header) {
    Chunk data{formatAt_ + kFormatHeaderBytes - 8, Little32(format_ + kDataLengthAt)};
    if (!FindChunk(formatAt_ + kChunksAfterFormat, "data", data) && Failed()) return false;
    header.DataLength = data.Length;
    if (data.Length == kLengthInDs64 && std::memcmp(usual_ + kFormatAt, "ds64", 4) == 0) {
        header.DataLength = Little64(usual_ + kDs64DataSizeAt);
    }

    // The input goes on at the first block: from the bytes already read,
    // where they reach it.
    const std::uint64_t blocks = data.At + 8;
    if (blocks < fileAt_ && Kept(blocks, fileAt_)) {
        for (std::uint64_t at = blocks; at < fileAt_; ++at) pending_.push_back(KeptByte(at));
    } else if (blocks < fileAt_) {
        if (!GoBackTo(blocks)) return false;
    } else if (!SkipTo(blocks) && Failed()) {
        return false;
    }
    head_ = {};
    window_ = {};
    remaining_ = header.DataLength;
    bounded_ = header.DataLength != 0;
    std::uint64_t size = 0;
    if (platform::FileSize(file_, size)) {
        const std::uint64_t left = size > blocks ? size - blocks : 0;
        blockBytes_ = bounded_ ? std::min(left, remaining_) : left;
    } else {
        blockBytes_ = bounded_ ? remaining_ : 0;
    }
    return true;
}

std::size_t WaveInput::ReadBlocks(std::uint8_t* buffer, std::size_t bytes) {
    if (bounded_) bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, remaining_));
    // First what the header left read, then the stream.
    const std::size_t got = std::min(bytes, pending_.size() - pendingAt_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), got, buffer);
    pendingAt_ += got;
    const std::size_t read = got + (got < bytes ? std::fread(buffer + got, 1, bytes - got, file_) : 0);
    if (bounded_) remaining_ -= read;
    return read;
}
