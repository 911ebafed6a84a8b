// Putting the output in place: it is written under a temporary name in its
// own folder and renamed over the output name only once it is complete, so
// that whatever stood at that name (an earlier output, a link, a FIFO) is
// either replaced as a whole or left exactly as it was.
#ifndef IMA_ADPCM_OUTPUT_FILE_H
#define IMA_ADPCM_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "buffered_file.h"

class OutputFile {
public:
    // An output at `path` that may grow to `maxLength` bytes and no further.
    OutputFile(const std::string& path, std::uint64_t maxLength);
    // Unless PutInPlace succeeded, the temporary file is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file, "<path>.<unique>.partial". Fails at once,
    // before anything is written, when the output name holds what must not
    // be replaced: a folder, or a file the user may not write.
    bool Create();

    // Appends bytes; fails, writing nothing, where they would pass maxLength.
    bool Write(const void* data, std::size_t bytes);

    // Flushes and closes the temporary file, checking every step.
    bool Close();

    // The temporary file, for what is done to it between Close and
    // PutInPlace.
    const std::string& TemporaryPath() const { return temporary_; }

    // Renames the temporary file over the output name.
    bool PutInPlace();

private:
    std::string path_;
    std::string temporary_;
    std::uint64_t maxLength_;
    std::uint64_t length_ = 0;
    std::optional<BufferedFile> output_;  // while it is open
    bool placed_ = false;
};

#endif
