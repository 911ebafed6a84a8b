// Finding an input's blocks: the data chunk, wherever it lies among the
// chunks that follow the format chunk.
#ifndef IMA_ADPCM_DATA_CHUNK_H
#define IMA_ADPCM_DATA_CHUNK_H

#include <cstdint>
#include <cstdio>

struct DataChunk {
    std::uint64_t Start;   // where the first block begins
    std::uint32_t Length;  // the chunk's length; 0 means unknown
};

// Walks the chunks from byte `from` on: each is an id and a little-endian
// length, stepped over (with the pad byte that follows an odd length) until
// the first `data` chunk. The walk ends where fewer than 8 bytes remain; then
// `chunk` keeps what it was given, the layout to fall back on. Either way the
// stream is left at chunk.Start. False when the input fails to read.
bool FindDataChunk(std::FILE* file, std::uint64_t from, DataChunk& chunk);

#endif
