// An open file that closes itself, and one with a stream buffer of its own.
#ifndef IMA_ADPCM_BUFFERED_FILE_H
#define IMA_ADPCM_BUFFERED_FILE_H

#include <cstdio>
#include <memory>
#include <vector>

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

// A stream given a 64 KiB buffer of its own. (glibc ignores the size asked
// for unless it is given the buffer itself.) The buffer is declared first so
// that it outlives the stream.
struct BufferedFile {
    explicit BufferedFile(std::FILE* opened) : buffer(1 << 16), file(opened) {
        if (file) std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    }
    std::vector<char> buffer;
    FilePtr file;
};

#endif
