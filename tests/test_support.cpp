/*
 * Test helpers that build WAVE images byte by byte, handle files and temporary folders, and run
 * the decoder as a child process. The builders nest: blocks from MonoBlock or StereoBlock go into
 * AdpcmWave, which wraps FormatChunk, FactChunk and a data Chunk in Riff; Rf64 wraps parts after a
 * ds64 chunk. Both fmt and fact take their samples per block from the same WaveHeader. On POSIX,
 * StartDecoder forks the program with stdin and stdout redirected into a fresh TempDir, and Finish
 * waits for it and collects its status and output. RunDecoder is those two in a row; on Windows it
 * is one blocking call through CreateProcessW.
 */
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "windows_path.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace test {

namespace {

// Appends the lowest `size` bytes of value, least significant first: 0x1234 with size 2 gives 34
// 12.
void PutLittle(Bytes& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Copies exactly four characters and no terminator, so tag must hold at least four.
void PutTag(Bytes& bytes, const char* tag) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

namespace {

// Each channel's four-byte header holds one sample, and every other byte of the block holds two
// 4-bit codes shared among the channels, plus one for the header sample. Mono with blockAlign 256
// gives (256 - 4) * 2 / 1 + 1 = 505; stereo with 1024 gives (1024 - 8) * 2 / 2 + 1 = 1017. Zero
// channels give 0.
unsigned SamplesPerBlock(const WaveHeader& header) {
    const unsigned headerBytes = 4 * header.channels;
    return header.channels == 0 ? 0 : (header.blockAlign - headerBytes) * 2 / header.channels + 1;
}

}  // namespace

// A negative length writes the body's true size; any other value is written as given, so a test
// can make a chunk whose length does not match its body. An odd body gets a pad byte that the
// length does not count.
Bytes Chunk(const char* id, const Bytes& body, long long length) {
    Bytes chunk;
    PutTag(chunk, id);
    PutLittle(chunk, static_cast<std::uint32_t>(length < 0 ? static_cast<long long>(body.size()) : length), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) chunk.push_back(0);
    return chunk;
}

// The body is always 20 bytes. The rate depends only on the channel count, and the byte rate is
// rate * blockAlign / samples per block, with max keeping a zero count from dividing. Mono with
// blockAlign 256: 22050 * 256 / 505 = 11177.
Bytes FormatChunk(const WaveHeader& header) {
    const unsigned samplesPerBlock = SamplesPerBlock(header);
    const unsigned rate = header.channels == 2 ? 44100 : 22050;
    Bytes body;
    PutLittle(body, header.formatTag, 2);
    PutLittle(body, header.channels, 2);
    PutLittle(body, rate, 4);
    PutLittle(body, rate * header.blockAlign / std::max(samplesPerBlock, 1u), 4);
    PutLittle(body, header.blockAlign, 2);
    PutLittle(body, header.bitsPerSample, 2);
    PutLittle(body, 2, 2);  // extra format bytes
    PutLittle(body, samplesPerBlock, 2);
    return Chunk("fmt ", body, header.formatLength);
}

// Counts whole blocks only: integer division drops a trailing partial block from the sample count.
Bytes FactChunk(const WaveHeader& header, const Bytes& blocks) {
    Bytes body;
    PutLittle(body, static_cast<std::uint32_t>(blocks.size() / header.blockAlign * SamplesPerBlock(header)), 4);
    return Chunk("fact", body);
}

// The RIFF size counts the "WAVE" tag (4 bytes) plus every part, but not the first eight bytes.
Bytes Riff(std::initializer_list<Bytes> parts) {
    const Bytes body = Concat(parts);
    Bytes wave;
    PutTag(wave, "RIFF");
    PutLittle(wave, static_cast<std::uint32_t>(4 + body.size()), 4);
    PutTag(wave, "WAVE");
    wave.insert(wave.end(), body.begin(), body.end());
    return wave;
}

// The ds64 body is 28 bytes: a 64-bit RIFF size of 0, the 64-bit data size split into low and high
// halves, a 64-bit sample count of 0 and a table count of 0. 0xFFFFFFFF in the RIFF size field
// sends a reader to ds64. The parts follow ds64 unchanged.
Bytes Rf64(std::uint64_t dataSize, std::initializer_list<Bytes> parts) {
    Bytes ds64;
    PutLittle(ds64, 0, 4);  // the RIFF size, as ffmpeg leaves it in a pipe
    PutLittle(ds64, 0, 4);
    PutLittle(ds64, static_cast<std::uint32_t>(dataSize), 4);
    PutLittle(ds64, static_cast<std::uint32_t>(dataSize >> 32), 4);
    PutLittle(ds64, 0, 4);  // the sample count
    PutLittle(ds64, 0, 4);
    PutLittle(ds64, 0, 4);  // no table
    Bytes wave;
    PutTag(wave, "RF64");
    PutLittle(wave, 0xFFFFFFFF, 4);
    PutTag(wave, "WAVE");
    const Bytes body = Concat({Chunk("ds64", ds64), Concat(parts)});
    wave.insert(wave.end(), body.begin(), body.end());
    return wave;
}

// The chunks go in the order fmt, fact, data; header.dataLength becomes the data chunk's stated
// length.
Bytes AdpcmWave(const WaveHeader& header, const Bytes& blocks) {
    return Riff({FormatChunk(header), FactChunk(header, blocks), Chunk("data", blocks, header.dataLength)});
}

// Block header: the first sample in little-endian order, the step index, and a zero byte, followed
// by the code bytes.
Bytes MonoBlock(std::int16_t sample, std::uint8_t stepIndex, const Bytes& data) {
    Bytes block;
    PutLittle(block, static_cast<std::uint16_t>(sample), 2);
    block.push_back(stepIndex);
    block.push_back(0);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

// Both channel headers come first, left then right; the code bytes follow the right header.
Bytes StereoBlock(std::int16_t left, std::uint8_t leftIndex, std::int16_t right,
                  std::uint8_t rightIndex, const Bytes& data) {
    return Concat({MonoBlock(left, leftIndex, {}), MonoBlock(right, rightIndex, data)});
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string Repeated(std::size_t count, const std::string& text) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += text;
    return all;
}

Bytes Repeat(std::uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

// Seeded, so the same seed gives the same bytes on every run; each byte is the low eight bits of
// one draw.
Bytes RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Throws if the file cannot be opened; otherwise returns all of it, possibly empty.
Bytes ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Truncates any earlier content and throws if the open or the write left the stream failed.
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Reads from the most significant byte down, shifting each one in. bytes.at throws
// std::out_of_range when fewer than four bytes are left.
std::uint32_t Little32(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

// Takes every 16-bit little-endian value after a fixed 44-byte header. A trailing odd byte is
// skipped.
std::vector<std::int16_t> Samples(const Bytes& wav) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8));
    }
    return samples;
}

// The counter keeps names apart within one process, and the random number keeps them apart across
// processes.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    fs::path base = fs::temp_directory_path();
#ifdef _WIN32
    // In the extended form, so that the tests' own file calls reach past 260
    // characters where Windows does not enable long paths; the program is
    // handed the ordinary form, as a user gives it (see Utf8).
    base = fs::path(L"\\\\?\\" + fs::absolute(base).make_preferred().wstring());
#endif
    // create_directory returns false when the folder already exists, so a name clash just draws a
    // new name; other errors throw out of the constructor.
    for (;;) {
        path_ = base / ("ima_adpcm_test_" + std::to_string(entropy()) + "_" + std::to_string(counter++));
        if (fs::create_directory(path_)) break;
    }
}

// Errors are swallowed so that a destructor never throws; a folder that cannot be removed is left
// behind.
TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// The name is taken as UTF-8 whatever the platform's narrow encoding is; make_preferred turns '/'
// into the platform's separator.
fs::path TempDir::operator/(const std::string& utf8Name) const {
    return (path_ / fs::u8path(utf8Name)).make_preferred();
}

std::vector<std::string> TempDir::Names() const {
    return NamesIn(path_);
}

// Returns bare file names, sorted, so tests can compare listings directly.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    // MinGW's directory iterator stops at 260 characters, the extended form
    // or not; Windows' own search does not.
    WIN32_FIND_DATAW found;
    // Lists through the wildcard pattern, skipping the "." and ".." entries that Windows returns.
    HANDLE search = FindFirstFileW((folder / L"*").wstring().c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list " + Utf8(folder));
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(Utf8(fs::path(name)));
    } while (FindNextFileW(search, &found));
    FindClose(search);
#else
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(Utf8(entry.path().filename()));
#endif
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
// Strips the four-character "\\?\" prefix if present, for paths shown to the program or to a user.
std::wstring OrdinaryForm(const fs::path& path) {
    const std::wstring wide = path.wstring();
    return wide.rfind(L"\\\\?\\", 0) == 0 ? wide.substr(4) : wide;
}

std::string Utf8(const fs::path& path) {
    return fs::path(OrdinaryForm(path)).u8string();
}
#else
std::string Utf8(const fs::path& path) {
    return path.u8string();
}
#endif

#ifdef _WIN32

namespace {

// As the program takes its arguments: WTF-8, which may name a file whose
// name holds an unpaired surrogate.
std::wstring Wide(const std::string& text) {
    const std::u16string units = Utf16FromWtf8(text);
    return std::wstring(units.begin(), units.end());
}

}  // namespace

// The child's stdin is a file holding one newline, and its stdout and stderr share stdout.txt. The
// handles are inheritable so CreateProcessW can pass them on.
RunResult RunDecoder(const std::vector<std::string>& arguments, const fs::path& folder) {
    TempDir io;
    WriteFile(io.path() / "stdin.txt", {'\n'});
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = CreateFileW((io.path() / "stdin.txt").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                            &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW((io.path() / "stdout.txt").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    // Another build of the program (the one that keeps to 260 characters) may be named.
    const wchar_t* named = _wgetenv(L"IMA_ADPCM_DECODER");
    // Each word is wrapped in double quotes.
    std::wstring command = L"\"" + (named != nullptr ? std::wstring(named) : Wide(IMA_ADPCM_DECODER_PROGRAM)) + L"\"";
    for (const std::string& argument : arguments) command += L" \"" + Wide(argument) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    RunResult result;
    // A launch under wine now and then fails while wine is still settling:
    // that is the harness's trouble, not the program's, so it tries again.
    bool started = false;
    DWORD launchError = 0;
    // Up to three tries, with half a second between them; the last error is kept for the message.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(500);
        started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 OrdinaryForm(folder).c_str(), &startup, &process) != 0;
        if (!started) launchError = GetLastError();
    }
    // On launch failure the status stays at RunResult's default, and the output carries the error.
    if (!started) {
        CloseHandle(in);
        CloseHandle(out);
        result.output = "could not start the program: error " + std::to_string(launchError);
        return result;
    }
    // Waits with no time limit, then closes every handle before reading stdout.txt.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    result.status = static_cast<int>(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(in);
    CloseHandle(out);
    const Bytes printed = ReadFile(io.path() / "stdout.txt");
    result.output.assign(printed.begin(), printed.end());
    return result;
}

#else

// io owns the temporary folder that holds the child's stdin and stdout files.
Started::Started() : io(std::make_unique<TempDir>()) {}
// input is set to -1 in the moved-from object, so only one object closes the pipe end.
Started::Started(Started&& other) noexcept
    : pid(other.pid), io(std::move(other.io)), input(std::exchange(other.input, -1)) {}
Started::~Started() {
    if (input >= 0) close(input);
}

// Returns an empty string when the child never created stdout.txt, for instance when it failed
// before the open.
std::string Started::Output() const {
    std::error_code error;
    if (!fs::exists(io->path() / "stdout.txt", error)) return "";
    const Bytes printed = ReadFile(io->path() / "stdout.txt");
    return std::string(printed.begin(), printed.end());
}

// prefix words (a wrapper command, for example) go before the program. argv points into the
// buffers of words, which the child still holds at exec.
Started StartDecoder(const std::vector<std::string>& arguments, const fs::path& folder,
                     const RunOptions& options) {
    Started started;
    WriteFile(started.io->path() / "stdin.txt", {'\n'});
    const std::string in = (started.io->path() / "stdin.txt").string();
    const std::string out = (started.io->path() / "stdout.txt").string();
    std::vector<std::string> words(options.prefix);
    // Another build of the program (a 32-bit one, say) may be named.
    const char* program = std::getenv("IMA_ADPCM_DECODER");
    words.push_back(program != nullptr ? program : IMA_ADPCM_DECODER_PROGRAM);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    // O_CLOEXEC keeps the write end from leaking into the program; dup2 onto fd 0 clears the flag
    // on the read end.
    if (options.inputPipe && pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");

    started.pid = fork();
    if (started.pid < 0) throw std::runtime_error("cannot start the program: fork failed");
    // Any setup failure in the child ends it with 127, with nothing written to stdout.txt.
    if (started.pid == 0) {
        const int input = options.inputPipe ? pipeEnds[0] : open(in.c_str(), O_RDONLY);
        const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        // The child must not hold the write end, or the program would never see end of input once
        // the parent closes its end.
        if (options.inputPipe) close(pipeEnds[1]);
        // Whatever the test runner was started with, the program gets every
        // signal's usual disposition, unblocked, but for those the test has
        // it ignore; and no core dumps, which would land in the test's folder.
        for (int signal = 1; signal < 65; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
        }
        // Ignoring comes after the reset, so the test's choices win.
        for (const int signal : options.ignoredSignals) std::signal(signal, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        // An empty set unblocks every signal.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Zero means no file size limit.
        if (options.fileSizeLimit != 0) {
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            // Ignored, a write past the limit fails; else it ends the program.
            std::signal(SIGXFSZ, options.failWritesPastLimit ? SIG_IGN : SIG_DFL);
        }
        // A negative umask leaves the inherited one unchanged.
        if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
        // putenv keeps the string itself, not a copy; that is fine here because exec follows.
        for (const std::string& variable : options.environment) putenv(const_cast<char*>(variable.c_str()));
        // SIGALRM is at its default, so it ends the program; a timeout of 0 sets no alarm.
        alarm(options.timeoutSeconds);  // a program that hangs is ended
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent keeps only the write end; the destructor closes it.
    if (options.inputPipe) {
        close(pipeEnds[0]);
        started.input = pipeEnds[1];
    }
    return started;
}

// If waitpid fails, status and signal keep their defaults. pid is set to -1 in every case, so a
// second call does not wait again.
RunResult Finish(Started& started) {
    RunResult result;
    int status = 0;
    if (started.pid > 0 && waitpid(started.pid, &status, 0) == started.pid) {
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    started.pid = -1;
    result.output = started.Output();
    return result;
}

RunResult RunDecoder(const std::vector<std::string>& arguments, const fs::path& folder,
                     const RunOptions& options) {
    Started started = StartDecoder(arguments, folder, options);
    return Finish(started);
}

#endif

}  // namespace test
