// Helpers for the tests: building input files, running the real program in a
// folder of its own, and reading what it wrote.
#ifndef IMA_ADPCM_TEST_SUPPORT_H
#define IMA_ADPCM_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The header of an IMA ADPCM wave file as this program expects it: a 20-byte
// format chunk and a 12-byte fact chunk, so that `blocks` begin at byte 60.
// The data chunk's length is the length of `blocks` unless given.
struct WaveHeader {
    unsigned channels = 1;
    unsigned blockAlign = 512;
    std::uint32_t formatLength = 20;
    std::uint16_t formatTag = 0x11;  // IMA ADPCM
    std::uint16_t bitsPerSample = 4;
    long long dataLength = -1;       // -1: the length of the blocks
};
Bytes AdpcmWave(const WaveHeader& header, const Bytes& blocks);

// The pieces of other layouts. A chunk is its id, its length (the body's
// unless given) and its body, then a pad byte when the body's length is odd.
Bytes Chunk(const char* id, const Bytes& body, long long length = -1);
Bytes FormatChunk(const WaveHeader& header);
Bytes FactChunk(const WaveHeader& header, const Bytes& blocks);
// "RIFF", the length of what follows, "WAVE" and then `parts` as they are.
Bytes Riff(std::initializer_list<Bytes> parts);
// "RF64", 0xFFFFFFFF, "WAVE", then a ds64 chunk holding `dataSize` as the
// data chunk's length, and then `parts`.
Bytes Rf64(std::uint64_t dataSize, std::initializer_list<Bytes> parts);

// One block: a header (4 bytes a channel) followed by `data`.
Bytes MonoBlock(std::int16_t sample, std::uint8_t stepIndex, const Bytes& data);
Bytes StereoBlock(std::int16_t left, std::uint8_t leftIndex, std::int16_t right,
                  std::uint8_t rightIndex, const Bytes& data);

Bytes Concat(std::initializer_list<Bytes> parts);
// `text` `count` times over.
std::string Repeated(std::size_t count, const std::string& text);
Bytes Repeat(std::uint8_t value, std::size_t count);
Bytes RandomBytes(std::size_t count, unsigned seed);

Bytes ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const Bytes& bytes);

std::uint32_t Little32(const Bytes& bytes, std::size_t at);
// The samples of an output file, after its 44-byte header.
std::vector<std::int16_t> Samples(const Bytes& wav);

// A fresh, empty folder that is removed again with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // A path in the folder; "/" in the name separates folders on every system.
    fs::path operator/(const std::string& utf8Name) const;
    // The names of what the folder holds, sorted.
    std::vector<std::string> Names() const;

private:
    fs::path path_;
};

// The names of what a folder holds, sorted.
std::vector<std::string> NamesIn(const fs::path& folder);

// A path as the UTF-8 string that the program takes: on Windows in the
// ordinary form, as a user gives it, where the tests' folders are in the
// extended one.
std::string Utf8(const fs::path& path);

#ifdef _WIN32
// The path without the extended form's prefix.
std::wstring OrdinaryForm(const fs::path& path);
#endif

struct RunResult {
    int status = -1;     // the exit status, -1 when it did not exit
    int signal = 0;      // the signal that ended it, if one did
    std::string output;  // what the program printed
};

#ifdef _WIN32

// Runs the program with these arguments (after its name) in `folder`, with
// a line break waiting on its standard input. The program is the one built
// beside the tests, or the one that the environment variable
// IMA_ADPCM_DECODER names.
RunResult RunDecoder(const std::vector<std::string>& arguments, const fs::path& folder);

#else

// How the program is run: the limits and surroundings a test gives it.
struct RunOptions {
    std::uint64_t fileSizeLimit = 0;   // RLIMIT_FSIZE in bytes; 0 for none
    bool failWritesPastLimit = false;  // SIGXFSZ ignored, rather than ending it
    int umask = -1;                    // -1: the test runner's own
    std::vector<std::string> prefix;   // a command to run it through (setpriv ...)
    std::vector<std::string> environment;  // NAME=VALUE added to its environment
    std::vector<int> ignoredSignals;   // signals it is started with ignored (nohup, say)
    unsigned timeoutSeconds = 120;     // then it is ended with SIGALRM
    // Its standard input a pipe that the test holds open (Started::input),
    // rather than a line break and the end of the input.
    bool inputPipe = false;
};

// The program is the one built beside the tests, or the one that the
// environment variable IMA_ADPCM_DECODER names.
RunResult RunDecoder(const std::vector<std::string>& arguments, const fs::path& folder,
                     const RunOptions& options = {});

// The same, started in the background and finished later.
struct Started {
    Started();
    Started(Started&&) noexcept;
    ~Started();
    int pid = -1;  // always a process's own id: never 0 nor -1
    std::unique_ptr<TempDir> io;  // its standard input and output
    int input = -1;  // with RunOptions::inputPipe, the pipe's end to write to
    // What it has printed so far.
    std::string Output() const;
};
Started StartDecoder(const std::vector<std::string>& arguments, const fs::path& folder,
                     const RunOptions& options = {});
RunResult Finish(Started& started);

#endif

}  // namespace test

#endif
