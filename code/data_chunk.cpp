#include "data_chunk.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"
#include "platform.h"

namespace {

// Steps of up to this many bytes are read through the stream's buffer rather
// than seeked over, so that a file of many small chunks costs one pass of
// reading on every C runtime (some refill their buffer after every seek).
constexpr std::uint64_t kReadThrough = 1 << 16;

// Moves `bytes` on from `at`; running into the end of the file is no fault.
bool Skip(std::FILE* file, std::uint64_t at, std::uint64_t bytes) {
    if (bytes > kReadThrough) return platform::SeekTo(file, at + bytes);
    char scratch[4096];
    while (bytes > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof scratch));
        const std::size_t got = std::fread(scratch, 1, want, file);
        if (got < want) return std::ferror(file) == 0;
        bytes -= got;
    }
    return true;
}

}  // namespace

bool FindDataChunk(std::FILE* file, std::uint64_t from, DataChunk& chunk) {
    if (!platform::SeekTo(file, from)) return false;
    // Offsets are 64-bit: a length near 4 GiB moves the walk past the end of
    // the file, never around to its start.
    std::uint64_t at = from;
    for (;;) {
        std::uint8_t header[8];
        if (std::fread(header, 1, sizeof header, file) < sizeof header) break;
        at += sizeof header;
        const std::uint32_t length = Little32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            chunk = DataChunk{at, length};
            return true;
        }
        const std::uint64_t step = std::uint64_t{length} + (length & 1);
        if (!Skip(file, at, step)) return false;
        at += step;
    }
    return std::ferror(file) == 0 && platform::SeekTo(file, chunk.Start);
}
