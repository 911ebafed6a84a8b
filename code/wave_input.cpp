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
constexpr std::size_t kChunksAfterFormat = 28;  // after a 20-byte format chunk
constexpr std::size_t kDataLengthAt = 44;       // after a 12-byte fact chunk
constexpr std::size_t kFormatHeaderBytes = 48;
// RF64: the ds64 chunk's 64-bit data size, when that chunk is the first.
constexpr std::size_t kDs64DataSizeAt = 28;
constexpr std::uint32_t kLengthInDs64 = 0xFFFFFFFF;

// Gaps of up to this many bytes are read through the stream's buffer rather
// than seeked over, so that a file of many small chunks costs one pass of
// reading on every C runtime (some refill their buffer after every seek).
constexpr std::uint64_t kReadThrough = 1 << 16;

std::uint64_t Little64(const std::uint8_t* bytes) {
    return Little32(bytes) | std::uint64_t{Little32(bytes + 4)} << 32;
}

}  // namespace

WaveInput::WaveInput(std::FILE* file) : file_(file), seekable_(platform::CanSeek(file)) {}

bool WaveInput::Failed() const {
    return failed_ || std::ferror(file_) != 0;
}

// Moves the stream to `at`, forgetting the window: forward by reading through
// or seeking, back by seeking where the input can. False when the file ends
// first or the input fails (then failed_ is set).
bool WaveInput::Reach(std::uint64_t at) {
    window_.clear();
    if (at < fileAt_ || (at - fileAt_ > kReadThrough && seekable_)) {
        if (!seekable_ || !platform::SeekTo(file_, at)) {
            failed_ = true;
            return false;
        }
        fileAt_ = at;
        return true;
    }
    char scratch[4096];
    while (fileAt_ < at) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(at - fileAt_, sizeof scratch));
        const std::size_t got = std::fread(scratch, 1, want, file_);
        fileAt_ += got;
        if (got < want) {
            failed_ = std::ferror(file_) != 0;
            return false;
        }
    }
    return true;
}

// The bytes [at, at + count) of the file, or nullptr where it ends before.
// What was read is kept while it stays within kReadThrough bytes, so that
// the header's walks can go back over it without seeking, in a pipe too;
// past that, what lies before `at` is forgotten.
const std::uint8_t* WaveInput::Look(std::uint64_t at, std::size_t count) {
    const std::uint64_t end = at + count;
    if (at < WindowStart()) {
        if (!Reach(at)) return nullptr;
    } else if (end - WindowStart() > kReadThrough) {
        if (at <= fileAt_) {
            window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(at - WindowStart()));
        } else if (!Reach(at)) {
            return nullptr;
        }
    }
    if (end > fileAt_) {
        const std::size_t have = window_.size();
        const auto missing = static_cast<std::size_t>(end - fileAt_);
        window_.resize(have + missing);
        const std::size_t got = std::fread(window_.data() + have, 1, missing, file_);
        window_.resize(have + got);
        fileAt_ += got;
        if (got < missing) return nullptr;
    }
    return window_.data() + (at - WindowStart());
}

// Walks the chunks from `from` on, each an id and a little-endian length,
// stepped over with the pad byte that follows an odd length, to the first
// chunk named `id`. The walk ends, finding nothing, at the first data chunk
// (unless that is the one looked for), where fewer than 8 bytes remain, and
// where a chunk runs past the end of the file. Offsets are 64-bit: a length
// near 4 GiB moves the walk past the end, never around to the start.
bool WaveInput::FindChunk(std::uint64_t from, const char* id, Chunk& found) {
    for (std::uint64_t at = from;;) {
        const std::uint8_t* header = Look(at, 8);
        if (header == nullptr) return false;
        const std::uint32_t length = Little32(header + 4);
        if (std::memcmp(header, id, 4) == 0) {
            found = Chunk{at, length};
            return true;
        }
        if (std::memcmp(header, "data", 4) == 0) return false;
        at += 8 + std::uint64_t{length} + (length & 1);
    }
}

HeaderRead WaveInput::ReadHeader(InputHeader& header) {
    const auto ended = [this] { return Failed() ? HeaderRead::Failed : HeaderRead::TooShort; };
    const std::uint8_t* start = Look(0, kUsualHeaderBytes);
    if (start == nullptr) return ended();
    std::uint8_t usual[kUsualHeaderBytes];
    std::memcpy(usual, start, sizeof usual);

    Chunk format{kFormatAt, 0};
    std::uint8_t fields[kFormatHeaderBytes];
    if (FindChunk(kFormatAt, "fmt ", format)) {
        const std::uint8_t* bytes = Look(format.At, kFormatHeaderBytes);
        if (bytes == nullptr) return ended();
        std::memcpy(fields, bytes, sizeof fields);
    } else {
        if (Failed()) return HeaderRead::Failed;
        std::memcpy(fields, usual + kFormatAt, sizeof fields);
    }
    header.FormatLength = Little32(fields + kFormatLengthAt);
    header.Channels = fields[kChannelsAt];
    header.BlockAlign = Little16(fields + kBlockAlignAt);

    Chunk data{format.At + kFormatHeaderBytes - 8, Little32(fields + kDataLengthAt)};
    if (!FindChunk(format.At + kChunksAfterFormat, "data", data) && Failed()) return HeaderRead::Failed;
    header.DataLength = data.Length;
    if (data.Length == kLengthInDs64 && std::memcmp(usual + kFormatAt, "ds64", 4) == 0) {
        header.DataLength = Little64(usual + kDs64DataSizeAt);
    }

    // The input goes on at the first block: from the bytes already read,
    // where they reach it.
    const std::uint64_t blocks = data.At + 8;
    if (blocks >= WindowStart() && blocks <= fileAt_) {
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(blocks - WindowStart()));
    } else if (!Reach(blocks) && Failed()) {
        return HeaderRead::Failed;
    }
    remaining_ = header.DataLength;
    bounded_ = header.DataLength != 0;
    return HeaderRead::Read;
}

std::size_t WaveInput::ReadBlocks(std::uint8_t* buffer, std::size_t bytes) {
    if (bounded_) bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, remaining_));
    // First what the header left read, then the stream.
    std::size_t got = 0;
    if (!window_.empty()) {
        got = std::min(bytes, window_.size());
        std::copy_n(window_.begin(), got, buffer);
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (got < bytes) got += std::fread(buffer + got, 1, bytes - got, file_);
    if (bounded_) remaining_ -= got;
    return got;
}
