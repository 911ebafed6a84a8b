// Putting the output in place: it is written under a temporary name in its
// own folder and renamed over the output name only once it is complete, so
// that whatever stood at that name (an earlier output, a link, a FIFO) is
// either replaced as a whole or left exactly as it was.
#ifndef IMA_ADPCM_OUTPUT_FILE_H
#define IMA_ADPCM_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "buffered_file.h"

class OutputFile {
public:
    // What tells runs apart in a temporary file's name: a new suffix each
    // call, such as ".<process id>-<random number>.partial".
    using Suffixes = std::function<std::string()>;

    // An output at `path` that may grow to `maxLength` bytes and no further;
    // its temporary names end in `suffixes` (by default the process id and a
    // random number).
    OutputFile(const std::string& path, std::uint64_t maxLength, Suffixes suffixes = {});
    // Unless PutInPlace succeeded, the temporary file is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file (see TemporaryName), never where anything
    // stands already, trying a few suffixes. Fails at once, before anything
    // is written, when the output name holds what must not be replaced: a
    // folder, or a file the user may not write.
    bool Create();

    // Appends bytes; fails, writing nothing, where they would pass maxLength.
    bool Write(const void* data, std::size_t bytes);

    // How many bytes were written: the output's length.
    std::uint64_t Length() const { return length_; }

    // The open temporary file, for what is done to it before PutInPlace.
    std::FILE* Stream() const { return output_ ? output_->file.get() : nullptr; }

    // Flushes and closes the temporary file, checking every step, and
    // renames it over the output name.
    bool PutInPlace();

private:
    std::string path_;
    std::string temporary_;
    std::uint64_t maxLength_;
    Suffixes suffixes_;
    std::uint64_t length_ = 0;
    std::optional<BufferedFile> output_;  // while it is open
};

// The temporary file's name for an output named `name` (no folder): the name
// and then `suffix`, the name cut short (at a character's start) where the
// whole would pass 64 bytes and be longer than the output's name, counted
// in bytes and in the UTF-16 units that the UTF-8 (or WTF-8) name takes
// alike. So it fits wherever the output's name fits, whether the file system
// counts bytes (Linux, and wine or SMB shares that keep names as UTF-8) or
// UTF-16 units (NTFS).
std::string TemporaryName(const std::string& name, const std::string& suffix);

#endif
