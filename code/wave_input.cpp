#include "wave_input.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"
#include "platform.h"

namespace {

// The usual layout: "RIFF", its length and "WAVE", then from byte 12 on
//
//   offset from the format chunk's id:
//    0 "fmt "   4 its length (20)   8 format tag   10 channels   12 sample rate
//   16 bytes a second   20 block alignment   22 bits per sample   24 extra
//   28 "fact"  32 its length (4)   36 samples
//   40 "data"  44 its length       48 the first block
//
// The same offsets hold from a format chunk elsewhere, and the fallbacks read
// them there when no chunk is found.
constexpr std::uint64_t kFormatAt = 12;
constexpr std::size_t kFormatLengthAt = 4;
constexpr std::size_t kChannelsAt = 10;  // only the low byte of the count
constexpr std::size_t kBlockAlignAt = 20;
constexpr std::size_t kBitsPerSampleAt = 22;
constexpr std::size_t kAfterFormat = 28;  // the next chunk, after a 20-byte format chunk
constexpr std::size_t kDataIdAt = 40;
constexpr std::size_t kDataLengthAt = 44;
constexpr std::size_t kBlocksAt = 48;

// RF64 puts a ds64 chunk at byte 12, its 64-bit data size 8 bytes into its
// body, and 0xFFFFFFFF as the data chunk's length.
constexpr std::size_t kDs64DataSizeAt = 28;  // in the file
constexpr std::uint32_t kLengthInDs64 = 0xFFFFFFFF;

// How much of the file's start is kept for the fallbacks. Gaps of up to this
// many bytes are also read through the stream's buffer rather than seeked
// over, so that a file of many small chunks costs one pass of reading on
// every C runtime (some refill their buffer after every seek).
constexpr std::size_t kHead = 1 << 16;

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

std::uint8_t WaveInput::KeptByte(std::uint64_t at) const {
    return at < head_.size() ? head_[static_cast<std::size_t>(at)]
                             : ahead_[static_cast<std::size_t>(at - AheadFrom())];
}

// Reads on from where the stream is to `to`, keeping what it reads: in the
// head while the head reaches the stream and is not full, after it in ahead_.
// False where the file ends first or the input fails.
bool WaveInput::ReadOn(std::uint64_t to) {
    auto keep = [this](std::vector<std::uint8_t>& into, std::size_t want) {
        const std::size_t have = into.size();
        into.resize(have + want);
        const std::size_t got = std::fread(into.data() + have, 1, want, file_);
        into.resize(have + got);
        streamAt_ += got;
        return got == want;
    };
    if (streamAt_ == head_.size() && head_.size() < kHead) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(to, kHead) - streamAt_);
        if (!keep(head_, take)) return false;
    }
    return streamAt_ >= to || keep(ahead_, static_cast<std::size_t>(to - streamAt_));
}

// Moves the stream forward to `to`, keeping nothing of the way but what the
// head takes: a short way by reading through, further by seeking where the
// input can. False where the file ends first or the input fails.
bool WaveInput::SkipTo(std::uint64_t to) {
    ahead_.clear();
    if (streamAt_ == head_.size() && head_.size() < kHead && !ReadOn(std::min<std::uint64_t>(to, kHead))) {
        return false;
    }
    if (to - streamAt_ > kHead && seekable_) {
        if (!platform::SeekTo(file_, to)) {
            failed_ = true;
            return false;
        }
        streamAt_ = to;
        return true;
    }
    char scratch[1 << 14];
    while (streamAt_ < to) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(to - streamAt_, sizeof scratch));
        const std::size_t got = std::fread(scratch, 1, want, file_);
        streamAt_ += got;
        if (got < want) return false;
    }
    return true;
}

// Copies the bytes [at, at + count) of the file to `out`; false where the
// file ends before them. The walk only goes forward: `at` lies in the head,
// or at or after the first byte still kept in ahead_, and what ahead_ holds
// before `at` is let go.
bool WaveInput::Read(std::uint64_t at, std::size_t count, std::uint8_t* out) {
    const std::uint64_t end = at + count;
    if (at >= streamAt_) {
        if (!SkipTo(at)) return false;
    } else if (at > AheadFrom()) {
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(at - AheadFrom()));
    }
    if (end > streamAt_ && !ReadOn(end)) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = KeptByte(at + i);
    return true;
}

// Walks the chunks on from where the walk stands, each an id and a
// little-endian length, stepped over with the pad byte that follows an odd
// length, to the first chunk named `id`. The walk ends, finding nothing, at
// the first data chunk (unless that is the one looked for), at what is no
// chunk id, where fewer than 8 bytes remain, and where a chunk runs past the
// end of the file. It stays at the chunk it found or the data chunk that
// ended it. Offsets are 64-bit: a length near 4 GiB moves the walk past the
// end, never around to the start.
bool WaveInput::FindChunk(const char* id, std::uint64_t& at, std::uint32_t& length) {
    for (;;) {
        std::uint8_t header[8];
        if (!Read(walkAt_, 8, header) || !IsChunkId(header)) return false;
        const std::uint32_t chunkLength = Little32(header + 4);
        const bool found = std::memcmp(header, id, 4) == 0;
        if (found || std::memcmp(header, "data", 4) == 0) {
            at = walkAt_;
            length = chunkLength;
            return found;
        }
        walkAt_ += 8 + std::uint64_t{chunkLength} + (chunkLength & 1);
    }
}

HeaderRead WaveInput::ReadFormat(InputHeader& header) {
    const auto ended = [this] { return Failed() ? HeaderRead::Failed : HeaderRead::TooShort; };
    // Every header reaches the usual layout's first block.
    static_assert(sizeof format_ == kBlocksAt, "the format's bytes reach the first block");
    std::uint8_t usual[kFormatAt + kBlocksAt];
    if (!Read(0, sizeof usual, usual)) return ended();
    walkAt_ = kFormatAt;
    std::uint64_t at = 0;
    std::uint32_t length = 0;
    if (FindChunk("fmt ", at, length)) {
        if (!Read(at, sizeof format_, format_)) return ended();
        formatAt_ = at;
    } else {
        if (Failed()) return HeaderRead::Failed;
        std::memcpy(format_, usual + kFormatAt, sizeof format_);
        formatAt_ = kFormatAt;
    }
    header.FormatLength = Little32(format_ + kFormatLengthAt);
    header.Channels = format_[kChannelsAt];
    header.BlockAlign = Little16(format_ + kBlockAlignAt);
    header.BitsPerSample = Little16(format_ + kBitsPerSampleAt);
    return HeaderRead::Read;
}

bool WaveInput::FindBlocks(InputHeader& header) {
    // The data chunk is looked for from right after the format chunk on,
    // where the walk goes on from the format chunk it found. Where it found
    // none, the chunk at byte 12 is the one read as the format, and as its
    // length is 20 too, the walk from there went on through byte 40, the
    // chunk after it: it stands at the data chunk that ended it, or where it
    // ended. It starts again at byte 40 only where it never got past byte 12.
    walkAt_ = std::max<std::uint64_t>(walkAt_, formatAt_ + kAfterFormat);
    std::uint64_t data = formatAt_ + kDataIdAt;
    std::uint32_t length = Little32(format_ + kDataLengthAt);
    if (!FindChunk("data", data, length) && Failed()) return false;
    header.DataLength = length;
    if (length == kLengthInDs64 && std::memcmp(head_.data() + kFormatAt, "ds64", 4) == 0) {
        header.DataLength = Little64(head_.data() + kDs64DataSizeAt);
    }
    const std::uint64_t blocks = data + 8;
    if (!StartBlocksAt(blocks)) return false;

    remaining_ = header.DataLength;
    bounded_ = header.DataLength != 0;
    return true;
}

// Has the reading of the blocks begin at `at`: from what was read already,
// where it is kept from there on, then from the stream. What the stream has
// passed and let go, only an input that can seek can give again.
bool WaveInput::StartBlocksAt(std::uint64_t at) {
    if (at >= streamAt_) {
        if (!SkipTo(at) && Failed()) return false;
    } else if (at >= AheadFrom() || AheadFrom() == head_.size()) {
        // Kept from `at` on: in ahead_, or in the head and ahead_ after it.
        for (std::uint64_t byte = at; byte < streamAt_; ++byte) pending_.push_back(KeptByte(byte));
    } else if (!seekable_ || !platform::SeekTo(file_, at)) {
        failed_ = true;
        return false;
    }
    head_ = {};
    ahead_ = {};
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
