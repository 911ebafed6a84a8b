// Whole files through the real program: what it writes, what it says, and
// what it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "ima_adpcm_decoder.h"
#include "output_file.h"
#include "platform.h"
#include "test_support.h"
#include "windows_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#endif

namespace {

using namespace test;

const std::string kDropMessage =
    "Drop ima/dvi adpcm, 22050 mono or 44100 stereo\nwave file onto window. Press [Enter] to exit ";
const std::string kFormatMessage =
    "Wav format could not be indentified as an ima/dvi\nadpcm wave. Press [Enter] to exit ";
const std::string kAlignmentMessage =
    "Block alignment is not recognized. Wave can\nnot be decoded.  Press [Enter] to exit ";
const std::string kReadMessage = "Wave file could not be read. Press [Enter] to exit ";
const std::string kWriteMessage = "Decoded wave could not be written. Press [Enter] to exit ";

// What every output's format chunk holds: PCM, one channel, 22050 Hz, 16 bits.
const Bytes kFormatFields = {0x01, 0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00,
                             0x44, 0xAC, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00};

// The Windows console turns a line break into CR LF.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

Bytes Mono(std::int16_t sample, const Bytes& data, std::uint8_t stepIndex = 0) {
    return MonoBlock(sample, stepIndex, data);
}

Bytes Stereo(std::int16_t left, const Bytes& data, std::uint8_t leftIndex = 0) {
    return StereoBlock(left, leftIndex, -left, 0, data);
}

WaveHeader Layout(unsigned channels, unsigned blockAlign) {
    WaveHeader header;
    header.channels = channels;
    header.blockAlign = blockAlign;
    return header;
}

class Conversion : public testing::Test {
protected:
    // Writes the input as x.wav and runs the program on its full path.
    RunResult Convert(const Bytes& input) {
        WriteFile(Input(), input);
        return RunDecoder({Utf8(Input())}, dir.path());
    }
    // Converts the input into a fresh output, expecting success, and returns
    // the output (nothing if there is none).
    Bytes Converted(const Bytes& input) {
        fs::remove(Output());
        const RunResult result = Convert(input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "");
        return fs::exists(Output()) ? ReadFile(Output()) : Bytes{};
    }
    // The same, for a test that then runs the input under another name or
    // in another form: x.wav and its output are removed again.
    Bytes ReferenceOutput(const Bytes& input) {
        const Bytes output = Converted(input);
        fs::remove(Input());
        fs::remove(Output());
        return output;
    }
    fs::path Input() const { return dir / "x.wav"; }
    fs::path Output() const { return dir / "Dec_x.wav"; }

    // Checks a finished output's header and returns its samples.
    std::vector<std::int16_t> FinishedSamples() {
        const Bytes wav = ReadFile(Output());
        EXPECT_GE(wav.size(), 44u);
        if (wav.size() < 44) return {};
        EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 20), Bytes({'R', 'I', 'F', 'F', wav[4], wav[5], wav[6], wav[7],
                                                            'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0}));
        EXPECT_EQ(Bytes(wav.begin() + 20, wav.begin() + 36), kFormatFields);
        EXPECT_EQ(Bytes(wav.begin() + 36, wav.begin() + 40), Bytes({'d', 'a', 't', 'a'}));
        EXPECT_EQ(Little32(wav, 4), wav.size() - 8);
        EXPECT_EQ(Little32(wav, 40), wav.size() - 44);
        return Samples(wav);
    }

    TempDir dir;
};

// ---------------------------------------------------------------------------
// Inputs that are refused, and what the program says about them.

enum class Given { NoArgument, Missing, Folder, File };

struct RefusalCase {
    const char* what;
    Given given;
    Bytes input;
    std::string message;
    int status;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class Refusals : public Conversion, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, SayWhyAndWriteNothing) {
    const RefusalCase& c = GetParam();
    RunResult result;
    switch (c.given) {
    case Given::NoArgument:
        result = RunDecoder({}, dir.path());
        break;
    case Given::Missing:
        result = RunDecoder({Utf8(Input())}, dir.path());
        break;
    case Given::Folder:
        fs::create_directory(Input());
        result = RunDecoder({Utf8(Input())}, dir.path());
        break;
    case Given::File:
        result = Convert(c.input);
        break;
    }
    EXPECT_EQ(WithoutCarriageReturns(result.output), c.message) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    const std::vector<std::string> expected =
        c.given == Given::NoArgument || c.given == Given::Missing ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{"x.wav"};
    EXPECT_EQ(dir.Names(), expected) << c.what;
    if (c.given == Given::File) {
        EXPECT_EQ(ReadFile(Input()), c.input) << c.what;
    }
}

WaveHeader FormatLength(std::uint32_t length) {
    WaveHeader header;
    header.formatLength = length;
    return header;
}

const Bytes kOneMonoBlock = Mono(0, Repeat(0x12, 508));
const Bytes kOneMonoBlockFile = AdpcmWave(Layout(1, 512), kOneMonoBlock);

INSTANTIATE_TEST_SUITE_P(
    Inputs, Refusals,
    testing::Values(
        RefusalCase{"no argument", Given::NoArgument, {}, kDropMessage, 0},
        RefusalCase{"missing input", Given::Missing, {}, kReadMessage, 1},
        RefusalCase{"input is a folder", Given::Folder, {}, kReadMessage, 1},
        RefusalCase{"shorter than a header", Given::File, Bytes(59, 0), kFormatMessage, 0},
        RefusalCase{"a real header cut to 59 bytes", Given::File,
                    Bytes(kOneMonoBlockFile.begin(), kOneMonoBlockFile.begin() + 59), kFormatMessage, 0},
        RefusalCase{"empty", Given::File, {}, kFormatMessage, 0},
        RefusalCase{"format chunk of 18", Given::File, AdpcmWave(FormatLength(18), kOneMonoBlock),
                    kFormatMessage, 0},
        RefusalCase{"format chunk of 16", Given::File, AdpcmWave(FormatLength(16), kOneMonoBlock),
                    kFormatMessage, 0},
        RefusalCase{"block alignment 256", Given::File, AdpcmWave(Layout(1, 256), kOneMonoBlock),
                    kAlignmentMessage, 0},
        RefusalCase{"mono with alignment 1024", Given::File,
                    AdpcmWave(Layout(1, 1024), Mono(0, Repeat(0x12, 1020))), kAlignmentMessage, 0},
        RefusalCase{"mono with alignment 2056", Given::File,
                    AdpcmWave(Layout(1, 2056), Mono(0, Repeat(0x12, 2052))), kAlignmentMessage, 0},
        RefusalCase{"stereo with alignment 512", Given::File,
                    AdpcmWave(Layout(2, 512), Stereo(0, Repeat(0x12, 504))), kAlignmentMessage, 0},
        RefusalCase{"stereo with alignment 1028", Given::File,
                    AdpcmWave(Layout(2, 1028), Stereo(0, Repeat(0x12, 1020))), kAlignmentMessage, 0},
        RefusalCase{"three channels: silently nothing", Given::File,
                    AdpcmWave(Layout(3, 512), kOneMonoBlock), "", 0},
        RefusalCase{"three channels with alignment 256: the alignment is checked first", Given::File,
                    AdpcmWave(Layout(3, 256), kOneMonoBlock), kAlignmentMessage, 0},
        RefusalCase{"no channels: silently nothing", Given::File,
                    AdpcmWave(Layout(0, 1024), kOneMonoBlock), "", 0}));

// ---------------------------------------------------------------------------
// Converted files: how many samples each layout gives.

struct SizeCase {
    const char* what;
    Bytes input;
    std::size_t samples;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class Sizes : public Conversion, public testing::WithParamInterface<SizeCase> {};

TEST_P(Sizes, GiveAFinishedFileOfTheExpectedLength) {
    const SizeCase& c = GetParam();
    const RunResult result = Convert(c.input);
    EXPECT_EQ(result.output, "") << c.what;
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(FinishedSamples().size(), c.samples) << c.what;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Dec_x.wav", "x.wav"})) << c.what;
}

Bytes MonoBlocks(int count) {
    Bytes blocks;
    for (int i = 0; i < count; ++i) blocks = Concat({blocks, Mono(0, RandomBytes(508, i))});
    return blocks;
}

WaveHeader DataLength(unsigned channels, unsigned blockAlign, long long length) {
    WaveHeader header = Layout(channels, blockAlign);
    header.dataLength = length;
    return header;
}

WaveHeader PcmTag() {
    WaveHeader header;
    header.formatTag = 1;
    return header;
}

const Bytes kStereo1024 = Stereo(0, RandomBytes(1016, 7));
const Bytes kStereo2056 = Stereo(0, RandomBytes(2048, 8));

INSTANTIATE_TEST_SUITE_P(
    Layouts, Sizes,
    testing::Values(
        SizeCase{"one 512 block", AdpcmWave(Layout(1, 512), MonoBlocks(1)), 1016},
        SizeCase{"two 512 blocks", AdpcmWave(Layout(1, 512), MonoBlocks(2)), 2032},
        SizeCase{"one 1028 block", AdpcmWave(Layout(1, 1028), Mono(0, RandomBytes(1024, 3))), 2048},
        SizeCase{"a block header alone", AdpcmWave(Layout(1, 512), Mono(5, {})), 1},
        SizeCase{"no blocks", AdpcmWave(Layout(1, 512), {}), 0},
        SizeCase{"an odd byte after the last block",
                 AdpcmWave(Layout(1, 512), Concat({MonoBlocks(1), {0x55}})), 1016},
        SizeCase{"half a block header after the last block",
                 AdpcmWave(Layout(1, 512), Concat({MonoBlocks(1), {1, 2, 3}})), 1016},
        SizeCase{"a short last block", AdpcmWave(Layout(1, 512), Concat({MonoBlocks(1), Mono(0, {1})})), 2032},
        SizeCase{"one stereo 1024 block", AdpcmWave(Layout(2, 1024), kStereo1024), 1016},
        SizeCase{"two stereo 1024 blocks", AdpcmWave(Layout(2, 1024), Concat({kStereo1024, kStereo1024})),
                 2032},
        SizeCase{"one stereo 2056 block", AdpcmWave(Layout(2, 2056), kStereo2056), 2048},
        SizeCase{"a stereo block header cut short",
                 AdpcmWave(Layout(2, 1024), Concat({kStereo1024, Bytes(7, 1)})), 1016},
        SizeCase{"a stereo block header alone",
                 AdpcmWave(Layout(2, 2056), Concat({kStereo2056, Stereo(3, {})})), 2049},
        SizeCase{"a short last stereo block",
                 AdpcmWave(Layout(2, 2056), Concat({kStereo2056, Stereo(3, Bytes(100, 9))})), 4096},
        SizeCase{"a channel field of 257 counts as one", AdpcmWave(Layout(257, 512), MonoBlocks(1)), 1016},
        SizeCase{"the format tag is not looked at", AdpcmWave(PcmTag(), MonoBlocks(1)), 1016},
        SizeCase{"data length 0: to the end of the file",
                 AdpcmWave(DataLength(1, 512, 0), MonoBlocks(3)), 3048},
        SizeCase{"the data chunk ends before the file",
                 AdpcmWave(DataLength(1, 512, 512), MonoBlocks(2)), 1016},
        SizeCase{"the data chunk ends inside a block header",
                 AdpcmWave(DataLength(1, 512, 514), MonoBlocks(2)), 1016},
        SizeCase{"the data chunk ends inside a block",
                 AdpcmWave(DataLength(1, 512, 600), MonoBlocks(2)), 2032},
        SizeCase{"the data chunk claims more than the file holds",
                 AdpcmWave(DataLength(1, 512, 1u << 30), MonoBlocks(2)), 2032},
        SizeCase{"the stereo data chunk ends before the file",
                 AdpcmWave(DataLength(2, 1024, 1024), Concat({kStereo1024, kStereo1024})), 1016}));

// ---------------------------------------------------------------------------
// Where the header and the blocks are: the format chunk and the data chunk,
// wherever they lie among other chunks. Each layout that converts holds the
// same blocks as a file of the usual layout (format, fact, data) and must
// give the same output; the others must get their message and no output.

struct ChunkLayoutCase {
    const char* what;
    bool stereo;
    Bytes input;
    std::string message = "";  // none: the output of the usual layout
};

void PrintTo(const ChunkLayoutCase& c, std::ostream* os) { *os << c.what; }

class ChunkLayouts : public Conversion, public testing::WithParamInterface<ChunkLayoutCase> {};

const WaveHeader kMonoLayout = Layout(1, 512);
const WaveHeader kStereoLayout = Layout(2, 1024);
const Bytes kMonoBlocks = Concat({Mono(100, RandomBytes(508, 21)), Mono(-200, RandomBytes(508, 22)),
                                  Mono(300, RandomBytes(508, 23))});
const Bytes kStereoBlocks = Concat({Stereo(100, RandomBytes(1016, 24)), Stereo(-200, RandomBytes(1016, 25))});

Bytes UsualLayout(bool stereo) {
    return stereo ? AdpcmWave(kStereoLayout, kStereoBlocks) : AdpcmWave(kMonoLayout, kMonoBlocks);
}

TEST_P(ChunkLayouts, GiveTheUsualLayoutsOutputOrTheirMessage) {
    const ChunkLayoutCase& c = GetParam();
    ASSERT_EQ(Convert(UsualLayout(c.stereo)).status, 0);
    const Bytes reference = ReadFile(Output());
    ASSERT_EQ(Samples(reference).size(), c.stereo ? 2032u : 3048u);
    fs::remove(Output());

    const RunResult result = Convert(c.input);
    EXPECT_EQ(WithoutCarriageReturns(result.output), c.message) << c.what;
    EXPECT_EQ(result.status, 0) << c.what;
    if (c.message.empty()) {
        EXPECT_EQ(ReadFile(Output()), reference) << c.what;
    } else {
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"x.wav"}) << c.what;
    }
}

const Bytes kMonoFormat = FormatChunk(kMonoLayout);
const Bytes kMonoFact = FactChunk(kMonoLayout, kMonoBlocks);
const Bytes kMonoData = Chunk("data", kMonoBlocks);
const Bytes kStereoFormat = FormatChunk(kStereoLayout);
const Bytes kStereoFact = FactChunk(kStereoLayout, kStereoBlocks);
// ffmpeg's default LIST chunk: its encoder's name.
const Bytes kList = Chunk("LIST", Concat({{'I', 'N', 'F', 'O'}, Chunk("ISFT", {'L', 'a', 'v', 'f', '5', '9', 0})}));
// ffmpeg's -rf64 auto: room for a ds64 chunk.
const Bytes kJunk = Chunk("JUNK", Bytes(28, 0));

Bytes ManyEmptyChunks(int count) {
    Bytes chunks;
    for (int i = 0; i < count; ++i) chunks = Concat({chunks, Chunk("PAD ", {})});
    return chunks;
}

WaveHeader LateFormat(unsigned channels, unsigned blockAlign, std::uint32_t formatLength = 20) {
    WaveHeader header = Layout(channels, blockAlign);
    header.formatLength = formatLength;
    return header;
}

Bytes Renamed(Bytes chunk, const char* id) {
    std::copy(id, id + 4, chunk.begin());
    return chunk;
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkLayouts,
    testing::Values(
        // Chunks between the format chunk and the data chunk.
        ChunkLayoutCase{"no fact chunk", false, Riff({kMonoFormat, kMonoData})},
        ChunkLayoutCase{"LIST before the data chunk", false, Riff({kMonoFormat, kMonoFact, kList, kMonoData})},
        ChunkLayoutCase{"stereo, LIST before the data chunk", true,
                        Riff({kStereoFormat, kStereoFact, kList, Chunk("data", kStereoBlocks)})},
        ChunkLayoutCase{"JUNK before the data chunk", false, Riff({kMonoFormat, kMonoFact, kJunk, kMonoData})},
        ChunkLayoutCase{"an odd-sized chunk and its pad byte", false,
                        Riff({kMonoFormat, kMonoFact, Chunk("odd ", {'d', 'a', 't', 'a', 9}), kMonoData})},
        ChunkLayoutCase{"LIST before and after the data chunk", false,
                        Riff({kMonoFormat, kMonoFact, kList, kMonoData, kList})},
        ChunkLayoutCase{"data length 0 after another chunk", false,
                        Riff({kMonoFormat, kList, Chunk("data", kMonoBlocks, 0)})},
        ChunkLayoutCase{"data length 0xFFFFFFFF after another chunk", false,
                        Riff({kMonoFormat, kList, Chunk("data", kMonoBlocks, 0xFFFFFFFF)})},
        // Without a data chunk the usual layout is assumed: the length at
        // byte 56, the blocks from byte 60.
        ChunkLayoutCase{"no data chunk: the usual layout", false,
                        Riff({kMonoFormat, kMonoFact, Chunk("DATA", kMonoBlocks)})},
        ChunkLayoutCase{"a chunk longer than 64 KiB before the data chunk", false,
                        Riff({kMonoFormat, kMonoFact, Chunk("JUNK", RandomBytes(70001, 26)), kMonoData})},
        // Stepped over in 32 bits, this length would wrap around and read the
        // chunk's own body as a data chunk.
        ChunkLayoutCase{"a chunk running past the end of the file", false,
                        Riff({kMonoFormat, Chunk("fact", {'d', 'a', 't', 'a'}, 0xFFFFFFFF), kMonoData})},
        ChunkLayoutCase{"a data id with its length cut off by the end of the file", false,
                        Riff({kMonoFormat, Chunk("fact", Concat({{0, 0, 0, 0}, kMonoData})), {'d', 'a', 't', 'a', 9, 0}})},
        // Chunks before the format chunk.
        ChunkLayoutCase{"JUNK first", false, Riff({kJunk, kMonoFormat, kMonoFact, kMonoData})},
        ChunkLayoutCase{"an odd-length bext first, padded (stereo)", true,
                        Riff({Chunk("bext", RandomBytes(603, 27)), kStereoFormat, kStereoFact,
                              Chunk("data", kStereoBlocks)})},
        ChunkLayoutCase{"LIST before the format chunk and before the data", false,
                        Riff({kList, kMonoFormat, kMonoFact, kList, kMonoData})},
        ChunkLayoutCase{"a 4020-byte JUNK first", false,
                        Riff({Chunk("JUNK", Bytes(4020, 0)), kMonoFormat, kMonoFact, kMonoData})},
        ChunkLayoutCase{"a thousand empty chunks first", false,
                        Riff({ManyEmptyChunks(1000), kMonoFormat, kMonoFact, kMonoData})},
        ChunkLayoutCase{"RF64 whose ds64 size ends the blocks before a chunk after the data", false,
                        Rf64(kMonoBlocks.size(), {kMonoFormat, kMonoFact,
                                                  Chunk("data", kMonoBlocks, 0xFFFFFFFF), kList})},
        ChunkLayoutCase{"RF64 with a ds64 size of 0: to the end of the file", false,
                        Rf64(0, {kMonoFormat, Chunk("data", kMonoBlocks, 0xFFFFFFFF)})},
        ChunkLayoutCase{"stereo RF64", true,
                        Rf64(kStereoBlocks.size(), {kStereoFormat, kStereoFact,
                                                    Chunk("data", kStereoBlocks, 0xFFFFFFFF), kList})},
        // No chunk named "fmt ": the format chunk's fields at byte 12.
        ChunkLayoutCase{"no chunk named fmt", false, Riff({Renamed(kMonoFormat, "FMT "), kMonoFact, kMonoData})},
        ChunkLayoutCase{"a late format chunk with no data chunk", false,
                        Riff({kJunk, kMonoFormat, kMonoFact, Chunk("DATA", kMonoBlocks)})},
        // Refused: the fields read are not those of a file this program
        // decodes, or the file ends inside them.
        ChunkLayoutCase{"a format chunk only after the data", false,
                        Riff({kJunk, kMonoData, kMonoFormat, kMonoFact, kMonoData}), kFormatMessage},
        ChunkLayoutCase{"a late format chunk in a file too short for it", false,
                        Riff({Chunk("JUNK", Bytes(40, 0)), kMonoFormat}), kFormatMessage},
        ChunkLayoutCase{"a late format chunk of 16 bytes", false,
                        Riff({kJunk, FormatChunk(LateFormat(1, 512, 16)), kMonoFact, kMonoData}), kFormatMessage},
        ChunkLayoutCase{"a late format chunk with alignment 256", false,
                        Riff({kJunk, FormatChunk(LateFormat(1, 256)), kMonoFact, kMonoData}), kAlignmentMessage},
        ChunkLayoutCase{"a late stereo format chunk with a mono alignment", false,
                        Riff({kJunk, FormatChunk(LateFormat(2, 512)), kMonoFact, kMonoData}), kAlignmentMessage},
        ChunkLayoutCase{"a first chunk that runs past the end of the file", false,
                        Riff({Chunk("JUNK", Bytes(28, 0), 0xFFFFFFF0), kMonoFormat, kMonoFact, kMonoData}),
                        kFormatMessage}));

// The width of the codes: IMA ADPCM of 2, 3 or 5 bits a code (adpcm-xq
// writes it with the same format tag and chunk length) is refused, checked
// right after the format chunk's length; any other value is taken for 4 bits.
WaveHeader CodeWidth(unsigned channels, unsigned blockAlign, std::uint16_t bits) {
    WaveHeader header = Layout(channels, blockAlign);
    header.bitsPerSample = bits;
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    CodeWidths, ChunkLayouts,
    testing::Values(
        ChunkLayoutCase{"2 bits as adpcm-xq -w2 writes them, mono 512", false,
                        AdpcmWave(CodeWidth(1, 512, 2), kMonoBlocks), kFormatMessage},
        ChunkLayoutCase{"2 bits as adpcm-xq -w2 writes them, stereo 1024", true,
                        AdpcmWave(CodeWidth(2, 1024, 2), kStereoBlocks), kFormatMessage},
        ChunkLayoutCase{"3 bits, mono", false, AdpcmWave(CodeWidth(1, 512, 3), kMonoBlocks), kFormatMessage},
        ChunkLayoutCase{"3 bits, stereo", true, AdpcmWave(CodeWidth(2, 1024, 3), kStereoBlocks), kFormatMessage},
        ChunkLayoutCase{"5 bits, mono", false, AdpcmWave(CodeWidth(1, 512, 5), kMonoBlocks), kFormatMessage},
        ChunkLayoutCase{"5 bits, stereo", true, AdpcmWave(CodeWidth(2, 1024, 5), kStereoBlocks), kFormatMessage},
        ChunkLayoutCase{"2 bits with an unknown alignment: the format message first", false,
                        AdpcmWave(CodeWidth(1, 256, 2), kMonoBlocks), kFormatMessage},
        ChunkLayoutCase{"3 bits with three channels: the format message", false,
                        AdpcmWave(CodeWidth(3, 512, 3), kMonoBlocks), kFormatMessage},
        ChunkLayoutCase{"2 bits in a late format chunk", false,
                        Riff({kJunk, FormatChunk(CodeWidth(1, 512, 2)), kMonoFact, kMonoData}), kFormatMessage},
        ChunkLayoutCase{"2 bits where no chunk is named fmt", false,
                        Riff({Renamed(FormatChunk(CodeWidth(1, 512, 2)), "FMT "), kMonoFact, kMonoData}),
                        kFormatMessage},
        ChunkLayoutCase{"0 bits, mono", false, AdpcmWave(CodeWidth(1, 512, 0), kMonoBlocks)},
        ChunkLayoutCase{"0 bits, stereo", true, AdpcmWave(CodeWidth(2, 1024, 0), kStereoBlocks)},
        ChunkLayoutCase{"16 bits, mono", false, AdpcmWave(CodeWidth(1, 512, 16), kMonoBlocks)},
        ChunkLayoutCase{"16 bits, stereo", true, AdpcmWave(CodeWidth(2, 1024, 16), kStereoBlocks)},
        ChunkLayoutCase{"1 bit, mono", false, AdpcmWave(CodeWidth(1, 512, 1), kMonoBlocks)},
        ChunkLayoutCase{"6 bits, stereo", true, AdpcmWave(CodeWidth(2, 1024, 6), kStereoBlocks)}));

// A chunk id that is no id (not four printable characters, 0x20 to 0x7E)
// ends the search for the data chunk as the end of the file does: the blocks
// are then read where the usual layout has them, here from the damaged chunk
// on, as if it were a data chunk of unknown length. An empty chunk whose id
// is one is stepped over to the data chunk.
TEST_F(Conversion, ReadsTheUsualLayoutFromADamagedChunkIdOn) {
    const Bytes usual = ReferenceOutput(UsualLayout(false));
    const Bytes fallback = ReferenceOutput(Riff({kMonoFormat, kMonoFact, Chunk("data", {}), kMonoData}));
    ASSERT_NE(fallback, usual);
    struct Case {
        const char* id;  // four bytes
        bool isId;
    };
    const Case cases[] = {
        {"\0\0\0\0", false}, {"\x7F\x01" "ab", false},
        // Every byte counts, not the first alone, and both bounds do.
        {"abc\x1F", false}, {"abc\x20", true}, {"abc\x7E", true}, {"abc\x7F", false},
        {"\x1F" "abc", false}, {"\x20" "abc", true}, {"\x7E" "abc", true}, {"a\x7F" "bc", false},
    };
    for (const Case& c : cases) {
        const Bytes chunk = Concat({Bytes(c.id, c.id + 4), Bytes(4, 0)});
        EXPECT_EQ(Converted(Riff({kMonoFormat, kMonoFact, chunk, kMonoData})), c.isId ? usual : fallback)
            << testing::PrintToString(std::string(c.id, 4));
    }
}

// ---------------------------------------------------------------------------
// What the samples hold.

TEST_F(Conversion, StartsEveryBlockWithItsHeaderSample) {
    const Bytes data = Concat({{0x21, 0x43, 0x65, 0x07}, RandomBytes(504, 1)});
    Converted(AdpcmWave(Layout(1, 512), Concat({Mono(100, data, 5), Mono(-2222, RandomBytes(508, 2), 30)})));
    const std::vector<std::int16_t> samples = FinishedSamples();
    ASSERT_EQ(samples.size(), 2032u);
    EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.begin() + 9),
              (std::vector<std::int16_t>{100, 104, 110, 118, 128, 142, 168, 220, 227}));
    EXPECT_EQ(samples[1016], -2222);
}

TEST_F(Conversion, WritesTheLeftChannelOfStereoBlocks) {
    const Bytes data = Concat({{0x21, 0x43, 0x65, 0x07, 0xFF, 0xFF, 0xFF, 0xFF},
                               {0x12, 0x34, 0x56, 0x78, 0x99, 0x99, 0x99, 0x99},
                               RandomBytes(1000, 3)});
    Converted(AdpcmWave(Layout(2, 1024), Concat({Stereo(100, data, 5), Stereo(-3333, RandomBytes(1016, 4))})));
    const std::vector<std::int16_t> samples = FinishedSamples();
    ASSERT_EQ(samples.size(), 2032u);
    EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.begin() + 17),
              (std::vector<std::int16_t>{100, 104, 110, 118, 128, 142, 168, 220, 227, 260, 278, 328, 374, 455,
                                         576, 560, 780}));
    EXPECT_EQ(samples[1016], -3333);
}

TEST_F(Conversion, IgnoresTheRightChannel) {
    auto block = [](std::int16_t right, std::uint8_t rightIndex, unsigned rightSeed) {
        Bytes data = RandomBytes(2048, 11);
        const Bytes noise = RandomBytes(2048, rightSeed);
        for (std::size_t i = 4; i < data.size(); i += 8) std::copy_n(noise.begin() + i, 4, data.begin() + i);
        return StereoBlock(1000, 20, right, rightIndex, data);
    };
    const Bytes reference = Converted(AdpcmWave(Layout(2, 2056), Concat({block(0, 0, 1), block(0, 0, 2)})));
    ASSERT_EQ(reference.size(), 44u + 2 * 4096);
    EXPECT_EQ(Converted(AdpcmWave(Layout(2, 2056), Concat({block(-32768, 88, 3), block(32767, 60, 4)}))), reference);
}

// The missing end of a short last block decodes as zero bytes, never as
// what the block before left behind: zero codes at step index 0 hold the
// header sample.
TEST_F(Conversion, DecodesTheMissingEndOfAShortBlockAsZeros) {
    struct Case {
        unsigned channels, blockAlign;
        Bytes first, last;
        std::size_t perBlock;
    };
    const Case cases[] = {
        {1, 512, Mono(0, Repeat(0x77, 508), 40), Mono(500, Repeat(0, 10)), 1016},
        {2, 1024, Stereo(0, Repeat(0x77, 1016), 40), Stereo(500, Repeat(0, 10)), 1016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels == 2 ? "stereo" : "mono");
        Converted(AdpcmWave(Layout(c.channels, c.blockAlign), Concat({c.first, c.last})));
        const std::vector<std::int16_t> samples = FinishedSamples();
        ASSERT_EQ(samples.size(), 2 * c.perBlock);
        EXPECT_EQ(std::count(samples.begin() + static_cast<std::ptrdiff_t>(c.perBlock), samples.end(), 500),
                  static_cast<std::ptrdiff_t>(c.perBlock));
    }
}

// Chunks after the data chunk (a LIST chunk, say) are not blocks.
TEST_F(Conversion, StopsAtTheEndOfTheDataChunk) {
    const Bytes wave = AdpcmWave(Layout(1, 512), MonoBlocks(2));
    const Bytes reference = Converted(wave);
    ASSERT_EQ(reference.size(), 44u + 2 * 2032);
    const Bytes list = Concat({{'L', 'I', 'S', 'T', 200, 0, 0, 0}, RandomBytes(200, 5)});
    EXPECT_EQ(Converted(Concat({wave, list})), reference);
}

TEST_F(Conversion, ClampsABlockHeaderStepIndexAbove88) {
    const Bytes data = RandomBytes(508, 6);
    const Bytes reference = Converted(AdpcmWave(Layout(1, 512), Mono(0, data, 88)));
    ASSERT_EQ(reference.size(), 44u + 2 * 1016);
    EXPECT_EQ(Converted(AdpcmWave(Layout(1, 512), Mono(0, data, 255))), reference);
}

TEST_F(Conversion, ReplacesAnExistingOutput) {
    WriteFile(Output(), RandomBytes(100000, 9));
    EXPECT_EQ(Convert(AdpcmWave(Layout(1, 512), MonoBlocks(1))).status, 0);
    EXPECT_EQ(FinishedSamples().size(), 1016u);
}

// ---------------------------------------------------------------------------
// Where the output goes.

struct PlacementCase {
    const char* what;
    const char* input;     // where the input is, in the test's folder
    bool fullPath;         // the argument is the input's full path, else `input` as it stands
    const char* expected;  // where the output must be
    const char* expectedOnWindows;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.what; }

class Placement : public Conversion, public testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, PutsTheOutputWhereItsNameSays) {
    const PlacementCase& c = GetParam();
    const Bytes input = AdpcmWave(Layout(1, 512), MonoBlocks(1));
    const Bytes reference = ReferenceOutput(input);
    ASSERT_EQ(reference.size(), 44u + 2 * 1016);

    fs::create_directory(dir / "x.y");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "Dec_sub");
    WriteFile(dir / c.input, input);
    const RunResult result = RunDecoder({c.fullPath ? Utf8(dir / c.input) : std::string(c.input)}, dir.path());
    EXPECT_EQ(result.status, 0);
    const char* expected = platform::PathSeparator == '\\' ? c.expectedOnWindows : c.expected;
    ASSERT_TRUE(fs::exists(dir / expected)) << expected;
    EXPECT_EQ(ReadFile(dir / expected), reference);
}

// On Windows only the backslash separates folders, so "sub/x.wav" names the
// output "Dec_sub/x.wav"; elsewhere the slash does.
INSTANTIATE_TEST_SUITE_P(
    Names, Placement,
    testing::Values(
        PlacementCase{"beside the input, less the last extension", "x.y/song.ima.wav", true, "x.y/Dec_song.ima.wav",
                      "x.y/Dec_song.ima.wav"},
        PlacementCase{"a bare name in the current folder", "song.wav", false, "Dec_song.wav", "Dec_song.wav"},
        PlacementCase{"any character of the name", u8"\u03A9mega \u97F3 \u00FCn\u00EF.wav", true,
                      u8"Dec_\u03A9mega \u97F3 \u00FCn\u00EF.wav", u8"Dec_\u03A9mega \u97F3 \u00FCn\u00EF.wav"},
        PlacementCase{"split at the platform's separator", "sub/x.wav", false, "sub/Dec_x.wav", "Dec_sub/x.wav"}));

// Long names: every input whose output name fits the file system converts,
// however little room that leaves the temporary name; an output name that
// cannot exist gets the write message and leaves nothing behind.
struct LongNameCase {
    const char* what;
    std::string base;  // the input is base + ".wav", the output "Dec_" + base + ".wav"
    bool fits;
    std::string folder = "";  // the input's, in the test's folder; none: that folder
};

void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.what; }

class LongNames : public Conversion, public testing::WithParamInterface<LongNameCase> {};

TEST_P(LongNames, ConvertWhereverTheOutputNameFits) {
    const LongNameCase& c = GetParam();
    const Bytes input = AdpcmWave(Layout(1, 512), MonoBlocks(2));
    const Bytes reference = ReferenceOutput(input);
    ASSERT_EQ(reference.size(), 44u + 2 * 2032);

    const std::string name = c.base + ".wav";
    const std::string at = c.folder.empty() ? "" : c.folder + "/";
    if (!c.folder.empty()) fs::create_directory(dir / c.folder);
    WriteFile(dir / (at + name), input);
    const RunResult result = RunDecoder({Utf8(dir / (at + name))}, dir.path());
    std::vector<std::string> names = {name};
    if (c.fits) {
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.status, 0);
        names.push_back("Dec_" + name);
        EXPECT_EQ(ReadFile(dir / (at + "Dec_" + name)), reference);
    } else {
        EXPECT_EQ(WithoutCarriageReturns(result.output), kWriteMessage);
        EXPECT_EQ(result.status, 1);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(NamesIn(dir / c.folder), names) << "no temporary file may be left";
}

std::vector<LongNameCase> LongNameCases() {
    std::vector<LongNameCase> cases = {
        {"200 bytes", Repeated(200, "a"), true},
        {"227 bytes", Repeated(227, "a"), true},
        {"240 bytes", Repeated(240, "a"), true},
        {"247 bytes: the longest output name", Repeated(247, "a"), true},
        {"248 bytes: an output name one byte too long", Repeated(248, "a"), false},
        {"251 bytes: the longest input name", Repeated(251, "a"), false},
        // Wine, and SMB shares from Linux, keep Windows names in UTF-8 bytes:
        // these output names fit in 255 bytes as well as in 255 units.
        {"80 three-byte characters", Repeated(80, "\xE9\x9F\xB3"), true},
        {"118 two-byte characters", Repeated(118, "\xC3\xA9"), true},
        {"60 emoji", Repeated(60, "\xF0\x9F\x8E\xB5"), true},
        {"82 three-byte characters, 254 bytes", Repeated(82, "\xE9\x9F\xB3"), true},
        // Only the name is cut to make the temporary name, never the folder:
        // cut from the whole path, the folder's name would keep its whole
        // length and take the suffix, past 255 bytes.
        {"a short name in a folder of 250 bytes", "x", true, Repeated(250, "f")},
    };
#ifndef _WIN32
    // Windows takes this name, of 91 UTF-16 units; Linux counts its bytes.
    cases.push_back({"three-byte characters, an output name too long", Repeated(83, "\xE9\x9F\xB3"), false});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, LongNames, testing::ValuesIn(LongNameCases()));

// The bound itself, cheaply: an output grows to its limit and no further,
// and a write that would pass it writes nothing at all.
TEST_F(Conversion, StopsAnOutputFileAtItsLimit) {
    {
        OutputFile output(Utf8(Output()), 100);
        ASSERT_TRUE(output.Create());
        EXPECT_TRUE(output.Write(Repeat(1, 60).data(), 60));
        EXPECT_FALSE(output.Write(Repeat(2, 41).data(), 41));
        EXPECT_TRUE(output.Write(Repeat(3, 40).data(), 40));
        EXPECT_FALSE(output.Write(Repeat(4, 1).data(), 1));
        ASSERT_TRUE(output.PutInPlace());
    }
    EXPECT_EQ(ReadFile(Output()), Concat({Repeat(1, 60), Repeat(3, 40)}));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"Dec_x.wav"});
}

// Two outputs of one name written at once under one process id (as two
// machines writing into a shared folder may have) get a temporary file each:
// the random part of the temporary names tells them apart.
TEST_F(Conversion, GivesEachTemporaryFileANameOfItsOwn) {
    OutputFile first(Utf8(Output()), 100);
    OutputFile second(Utf8(Output()), 100);
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    const std::vector<std::string> names = dir.Names();
    ASSERT_EQ(names.size(), 2u);
    const std::string start = "Dec_x.wav." + std::to_string(platform::ProcessId()) + "-";
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind(start, 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 8), ".partial") << name;
    }
}

// Reading the start of a process's own memory file fails with an I/O error
// (nothing is mapped at address 0), even for root, who may read any file.
TEST_F(Conversion, ReportsAnInputThatFailsToRead) {
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc here";
    const RunResult result = RunDecoder({"/proc/self/mem"}, dir.path());
    EXPECT_EQ(result.output, kReadMessage);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// A wave file's sizes are 32-bit: the longest output they can describe gets
// sizes that have not wrapped around. (No output grows longer: see above.)
TEST_F(Conversion, FinishesAnOutputWithTheSizesOfItsLength) {
    for (const std::uint64_t length : {44ull, 100ull, (1ull << 32) + 7}) {
        const Bytes placeholder = RandomBytes(44, 20);
        WriteFile(Output(), placeholder);
        std::FILE* output = platform::OpenFile(Utf8(Output()), "r+b");
        ASSERT_NE(output, nullptr);
        EXPECT_TRUE(FinalizeWav(output, length)) << length;
        EXPECT_EQ(std::fclose(output), 0);
        Bytes expected = placeholder;
        for (int i = 0; i < 4; ++i) {
            expected[4 + i] = static_cast<std::uint8_t>((length - 8) >> (8 * i));
            expected[40 + i] = static_cast<std::uint8_t>((length - 44) >> (8 * i));
        }
        EXPECT_EQ(ReadFile(Output()), expected) << length;
    }
}

// ---------------------------------------------------------------------------
// Outputs that cannot be written: the message, status 1, the input intact
// and nothing incomplete left behind.

TEST_F(Conversion, RefusesAnOutputThatIsAFolder) {
    const Bytes input = AdpcmWave(Layout(1, 512), MonoBlocks(1));
    fs::create_directory(Output());
    const RunResult result = Convert(input);
    EXPECT_EQ(result.output, kWriteMessage);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(fs::is_directory(Output()));
    EXPECT_EQ(ReadFile(Input()), input);
}

class LinkToInput : public Conversion, public testing::WithParamInterface<bool> {};

TEST_P(LinkToInput, IsNeverWrittenThrough) {
    const bool symbolic = GetParam();
    const Bytes input = AdpcmWave(Layout(1, 512), MonoBlocks(2));
    WriteFile(Input(), input);
    std::error_code error;
    if (symbolic) {
        fs::create_symlink(Input(), Output(), error);
    } else {
        fs::create_hard_link(Input(), Output(), error);
    }
    if (error) GTEST_SKIP() << "no " << (symbolic ? "symbolic" : "hard") << " links here: " << error.message();
    const RunResult result = RunDecoder({Utf8(Input())}, dir.path());
    EXPECT_EQ(WithoutCarriageReturns(result.output), kWriteMessage);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(Input()), input);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkToInput, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Symbolic" : "Hard";
                         });

// ---------------------------------------------------------------------------
// What stands at the output name: the output replaces it as a whole once it
// is complete, and any failure leaves it exactly as it was. Nothing is ever
// written through it, and no temporary file is left behind.

// Another name for the file that a link at the output name leads to.
const char* const kOther = "other.wav";

// The output is written beside a temporary name and renamed over this one:
// a hard link's other name keeps what it held.
TEST_F(Conversion, ReplacesAHardLinkAtTheOutputNameAsAWhole) {
    const Bytes other = RandomBytes(3000, 12);
    WriteFile(dir / kOther, other);
    std::error_code error;
    fs::create_hard_link(dir / kOther, Output(), error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
    const RunResult result = Convert(AdpcmWave(Layout(1, 512), MonoBlocks(2)));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(FinishedSamples().size(), 2032u);
    EXPECT_EQ(ReadFile(dir / kOther), other);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Dec_x.wav", kOther, "x.wav"}));
}

#ifdef _WIN32

// NTFS takes names that hold an unpaired UTF-16 surrogate: such a name must
// reach the program whole, and the output's name keep it.
TEST_F(Conversion, KeepsANameWithAnUnpairedSurrogate) {
    const std::wstring base = std::wstring(L"take ") + static_cast<wchar_t>(0xD800) + L"!";
    const fs::path input = dir.path() / (base + L".wav");
    const Bytes wave = AdpcmWave(Layout(1, 512), MonoBlocks(1));
    std::FILE* file = _wfopen(input.c_str(), L"wb");
    if (file == nullptr) GTEST_SKIP() << "this file system takes no such name";
    ASSERT_EQ(std::fwrite(wave.data(), 1, wave.size(), file), wave.size());
    ASSERT_EQ(std::fclose(file), 0);
    const std::wstring full = OrdinaryForm(input);
    const RunResult result = RunDecoder({Wtf8FromUtf16(std::u16string(full.begin(), full.end()))}, dir.path());
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, 0);
    const fs::path output = dir.path() / (L"Dec_" + base + L".wav");
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(Samples(ReadFile(output)).size(), 1016u);
}

// Some launchers, batch files and old programs hand over a file's short 8.3
// name: the output is named after the long name all the same, beside it.
TEST_F(Conversion, NamesTheOutputAfterTheLongNameOfAShortOne) {
    const Bytes input = AdpcmWave(Layout(1, 512), MonoBlocks(1));
    const Bytes reference = ReferenceOutput(input);
    WriteFile(dir / "Long Sweep Name.wav", input);
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW((dir / "Long Sweep Name.wav").wstring().c_str(), shortPath, MAX_PATH);
    const std::string shortName = length > 0 && length < MAX_PATH ? Utf8(fs::path(shortPath).filename()) : "";
    if (shortName.empty() || shortName == "Long Sweep Name.wav") GTEST_SKIP() << "no short names here";
    const RunResult result = RunDecoder({Utf8(dir.path()) + "\\" + shortName}, dir.path());
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Dec_Long Sweep Name.wav", "Long Sweep Name.wav"})) << shortName;
    EXPECT_EQ(ReadFile(dir / "Dec_Long Sweep Name.wav"), reference);
}

#else

// POSIX ACLs as Linux keeps them, in an extended attribute: a version, then
// entries of a tag, permissions and an id.
const char* const kAccessAcl = "system.posix_acl_access";
const char* const kDefaultAcl = "system.posix_acl_default";
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

struct AclEntry {
    std::uint16_t tag;  // 1 owner, 2 a user, 4 the owning group, 0x10 the mask, 0x20 others
    std::uint16_t permissions;
    std::uint32_t id;
};

Bytes Acl(std::initializer_list<AclEntry> entries) {
    Bytes acl = {2, 0, 0, 0};
    for (const AclEntry& e : entries) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(e.tag), static_cast<std::uint8_t>(e.tag >> 8),
                                      static_cast<std::uint8_t>(e.permissions), 0,
                                      static_cast<std::uint8_t>(e.id), static_cast<std::uint8_t>(e.id >> 8),
                                      static_cast<std::uint8_t>(e.id >> 16), static_cast<std::uint8_t>(e.id >> 24)};
        acl.insert(acl.end(), bytes, bytes + 8);
    }
    return acl;
}

// The ACL attribute `name` of a file, or nothing.
Bytes AclOf(const fs::path& path, const char* name) {
    Bytes value(1024);
    const ssize_t got = lgetxattr(path.c_str(), name, value.data(), value.size());
    value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return value;
}

bool SetAcl(const fs::path& path, const char* name, const Bytes& acl) {
    return lsetxattr(path.c_str(), name, acl.data(), acl.size(), 0) == 0;
}

// Another user may read the file: 0640 with the user "nobody" added.
const Bytes kReadableByNobody = Acl({{1, 6, kNoId}, {2, 4, 65534}, {4, 4, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}});
// New files in the folder are shared with named users and groups too, and
// others may read them. Some of the ids are also tags' values (1 the owner, 4
// the owning group, 0x20 others): read at the wrong place, they would count.
const Bytes kSharedFolder = Acl({{1, 7, kNoId}, {2, 6, 1}, {2, 6, 65534}, {4, 5, kNoId}, {8, 4, 4}, {8, 4, 0x20},
                                 {0x10, 7, kNoId}, {0x20, 4, kNoId}});

enum class Before {
    Nothing,
    EarlierOutput,
    PrivateOutput,
    OtherGroupOutput,  // of the group nogroup (65534)
    AclOutput,         // with kReadableByNobody
    SymbolicLink,      // to a private file
    HardLink,
    Fifo,
    ReadOnlyOutput,
};
enum class Fault {
    None,
    DiskFullInLastBuffer,
    FileSizeLimit,  // as DiskFullInLastBuffer, but the program must ignore SIGXFSZ itself
    ReadErrorMidway,
    AsOrdinaryUser,
    Umask027,
    Umask0222AsOrdinaryUser,
    SharedFolder,        // the folder has a default ACL, kSharedFolder
    PermissionsRefused,  // fchmod, fchown and setting an ACL fail, as on vfat
    SyncFails,
    SyncUnsupported,  // fsync fails with EINVAL, as where files cannot be flushed
    CloseFails,
};
enum class After { Nothing, AsBefore, Converted };

struct OutputCase {
    const char* what;
    Before before;
    Fault fault;
    std::string message;
    int status;
    After after;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.what; }

class OutputName : public Conversion, public testing::WithParamInterface<OutputCase> {};

constexpr int kBlocks = 400;  // a 205 KB input, an 813 KB output: several stream buffers
constexpr std::size_t kOutputLength = 44 + 2 * 1016 * kBlocks;

TEST_P(OutputName, IsReplacedWholeOrLeftAsItWas) {
    const OutputCase& c = GetParam();
    const Bytes input = AdpcmWave(Layout(1, 512), MonoBlocks(kBlocks));
    const Bytes earlier = RandomBytes(5000, 13);
    const Bytes other = RandomBytes(3000, 14);
    TempDir referenceDir;
    WriteFile(referenceDir / "x.wav", input);
    ASSERT_EQ(RunDecoder({Utf8(referenceDir / "x.wav")}, referenceDir.path()).status, 0);
    const Bytes reference = ReadFile(referenceDir / "Dec_x.wav");
    ASSERT_EQ(reference.size(), kOutputLength);

    using fs::perms;
    struct stat before {};
    switch (c.before) {
    case Before::Nothing:
        break;
    case Before::EarlierOutput:
    case Before::ReadOnlyOutput:
        WriteFile(Output(), earlier);
        break;
    case Before::PrivateOutput:
        WriteFile(Output(), earlier);
        fs::permissions(Output(), perms(0600));
        break;
    case Before::OtherGroupOutput:
        if (getuid() != 0) GTEST_SKIP() << "needs root, to give a file another group";
        WriteFile(Output(), earlier);
        ASSERT_EQ(chown(Output().c_str(), static_cast<uid_t>(-1), 65534), 0);
        break;
    case Before::AclOutput:
        WriteFile(Output(), earlier);
        if (!SetAcl(Output(), kAccessAcl, kReadableByNobody)) GTEST_SKIP() << "no POSIX ACLs here";
        break;
    case Before::SymbolicLink:
        WriteFile(dir / kOther, other);
        fs::permissions(dir / kOther, perms(0600));
        fs::create_symlink(kOther, Output());
        break;
    case Before::HardLink:
        WriteFile(dir / kOther, other);
        fs::create_hard_link(dir / kOther, Output());
        break;
    case Before::Fifo:
        ASSERT_EQ(mkfifo(Output().c_str(), 0666), 0);
        break;
    }
    RunOptions options;
    options.timeoutSeconds = 30;  // a FIFO opened for writing would wait for ever
    const std::string preload = std::string("LD_PRELOAD=") + IMA_ADPCM_IO_FAULTS;
    struct stat newFile {};  // what the folder gives a file made with 0666
    Bytes newFileAcl;
    switch (c.fault) {
    case Fault::None:
        break;
    case Fault::DiskFullInLastBuffer:
        options.fileSizeLimit = kOutputLength - 1000;
        options.failWritesPastLimit = true;
        break;
    case Fault::FileSizeLimit:
        options.fileSizeLimit = kOutputLength - 1000;
        break;
    case Fault::ReadErrorMidway:
        options.environment = {preload, "READ_FAULT_AFTER=100000"};
        break;
    case Fault::AsOrdinaryUser:
        if (getuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(Output(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        options.prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        break;
    case Fault::Umask027:
        options.umask = 027;
        break;
    case Fault::Umask0222AsOrdinaryUser:
        if (getuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
        fs::permissions(dir.path(), fs::perms::all);
        options.umask = 0222;
        options.prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        break;
    case Fault::SharedFolder: {
        if (!SetAcl(dir.path(), kDefaultAcl, kSharedFolder)) GTEST_SKIP() << "no POSIX ACLs here";
        const fs::path probe = dir / "probe";
        close(open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
        lstat(probe.c_str(), &newFile);
        newFileAcl = AclOf(probe, kAccessAcl);
        fs::remove(probe);
        ASSERT_EQ(newFile.st_mode & 0777, 0664u) << "the folder's ACL, not the umask, counts";
        break;
    }
    case Fault::PermissionsRefused:
        options.environment = {preload, "FAIL=fchmod,fchown,fsetxattr"};
        break;
    case Fault::SyncFails:
        options.environment = {preload, "FAIL=fsync"};
        break;
    case Fault::SyncUnsupported:
        options.environment = {preload, "FAIL=fsync:EINVAL"};
        break;
    case Fault::CloseFails:
        options.environment = {preload, "FAIL=fclose"};
        break;
    }
    lstat(Output().c_str(), &before);
    const Bytes aclBefore = AclOf(Output(), kAccessAcl);
    std::error_code noTarget;
    const fs::perms targetBefore = fs::status(dir / kOther, noTarget).permissions();
    WriteFile(Input(), input);
    const RunResult result = RunDecoder({Utf8(Input())}, dir.path(), options);
    EXPECT_EQ(result.output, c.message);
    EXPECT_EQ(result.status, c.status);

    std::vector<std::string> names = {"x.wav"};
    if (c.after != After::Nothing) names.push_back("Dec_x.wav");
    if (c.before == Before::SymbolicLink || c.before == Before::HardLink) names.push_back(kOther);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.Names(), names) << "no temporary file may be left";
    EXPECT_EQ(ReadFile(Input()), input);

    struct stat after {};
    lstat(Output().c_str(), &after);
    const fs::file_status status = fs::symlink_status(Output());
    if (c.after == After::Converted) {
        ASSERT_TRUE(fs::is_regular_file(status));  // reading a FIFO would wait for ever
        EXPECT_EQ(ReadFile(Output()), reference);
        // Those of any new file, under the test runner's umask (022) unless
        // the case sets one, or those of the earlier output; with the
        // permissions refused, those it was created with.
        const mode_t expected = c.fault == Fault::Umask027                  ? 0640
                                : c.fault == Fault::Umask0222AsOrdinaryUser ? 0444
                                : c.fault == Fault::PermissionsRefused      ? 0600
                                : c.fault == Fault::SharedFolder            ? newFile.st_mode & 0777
                                : c.before == Before::PrivateOutput         ? 0600
                                : c.before == Before::AclOutput             ? 0640
                                                                            : 0644;
        EXPECT_EQ(after.st_mode & 0777, expected);
        if (c.before == Before::OtherGroupOutput) {
            EXPECT_EQ(after.st_gid, 65534u) << "the group handed on";
        }
        if (c.before == Before::AclOutput && c.fault != Fault::PermissionsRefused) {
            EXPECT_EQ(AclOf(Output(), kAccessAcl), aclBefore) << "the ACL handed on";
        }
        if (c.fault == Fault::SharedFolder) {
            EXPECT_EQ(AclOf(Output(), kAccessAcl), newFileAcl) << "as any new file's in the folder";
        }
    }
    if (c.after == After::AsBefore) {
        switch (c.before) {
        case Before::EarlierOutput:
        case Before::PrivateOutput:
        case Before::ReadOnlyOutput:
            EXPECT_EQ(ReadFile(Output()), earlier);
            break;
        case Before::SymbolicLink:
            EXPECT_TRUE(fs::is_symlink(status));
            break;
        case Before::Fifo:
            EXPECT_EQ(status.type(), fs::file_type::fifo);
            break;
        default:
            break;
        }
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    if (c.before == Before::SymbolicLink || c.before == Before::HardLink) {
        EXPECT_EQ(ReadFile(dir / kOther), other) << "written through the link";
    }
    if (c.before == Before::SymbolicLink) {
        EXPECT_EQ(fs::status(dir / kOther).permissions(), targetBefore) << "the link's file keeps its mode";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputName,
    testing::Values(
        OutputCase{"the disk fills in the last buffer", Before::Nothing, Fault::DiskFullInLastBuffer, kWriteMessage,
                   1, After::Nothing},
        OutputCase{"the disk fills in a re-run", Before::EarlierOutput, Fault::DiskFullInLastBuffer, kWriteMessage,
                   1, After::AsBefore},
        OutputCase{"the disk fills with a link at the output name", Before::SymbolicLink,
                   Fault::DiskFullInLastBuffer, kWriteMessage, 1, After::AsBefore},
        OutputCase{"a read error midway in a re-run", Before::EarlierOutput, Fault::ReadErrorMidway, kReadMessage, 1,
                   After::AsBefore},
        OutputCase{"a read-only earlier output, as an ordinary user", Before::ReadOnlyOutput, Fault::AsOrdinaryUser,
                   kWriteMessage, 1, After::AsBefore},
        OutputCase{"a link to a read-only file, as an ordinary user: the link is replaced", Before::SymbolicLink,
                   Fault::AsOrdinaryUser, "", 0, After::Converted},
        OutputCase{"an earlier output", Before::EarlierOutput, Fault::None, "", 0, After::Converted},
        OutputCase{"a symbolic link: a plain file of a new file's mode", Before::SymbolicLink, Fault::None, "", 0,
                   After::Converted},
        OutputCase{"a hard link", Before::HardLink, Fault::None, "", 0, After::Converted},
        OutputCase{"a FIFO", Before::Fifo, Fault::None, "", 0, After::Converted},
        OutputCase{"a new output under umask 027", Before::Nothing, Fault::Umask027, "", 0, After::Converted},
        OutputCase{"a file-size limit below the output's length", Before::EarlierOutput, Fault::FileSizeLimit,
                   kWriteMessage, 1, After::AsBefore},
        OutputCase{"umask 0222, as an ordinary user", Before::Nothing, Fault::Umask0222AsOrdinaryUser, "", 0,
                   After::Converted},
        OutputCase{"a private earlier output stays private", Before::PrivateOutput, Fault::None, "", 0,
                   After::Converted},
        OutputCase{"an earlier output's group is handed on", Before::OtherGroupOutput, Fault::None, "", 0,
                   After::Converted},
        OutputCase{"an earlier output's ACL is handed on", Before::AclOutput, Fault::None, "", 0, After::Converted},
        OutputCase{"a new output in a folder with a default ACL", Before::Nothing, Fault::SharedFolder, "", 0,
                   After::Converted},
        OutputCase{"permissions refused, as on vfat: converted all the same", Before::AclOutput,
                   Fault::PermissionsRefused, "", 0, After::Converted},
        OutputCase{"the flush to the disk fails", Before::EarlierOutput, Fault::SyncFails, kWriteMessage, 1,
                   After::AsBefore},
        OutputCase{"a file system that cannot flush files: converted all the same", Before::EarlierOutput,
                   Fault::SyncUnsupported, "", 0, After::Converted},
        OutputCase{"closing the temporary file fails", Before::EarlierOutput, Fault::CloseFails, kWriteMessage, 1,
                   After::AsBefore}));

// A sparse input of zero blocks, `bytes` long, with data length 0 (read to
// the end of the file): it converts to four times its length of silence.
void WriteLargeInput(const fs::path& path, std::uintmax_t bytes) {
    WriteFile(path, AdpcmWave(DataLength(1, 512, 0), {}));
    fs::resize_file(path, bytes);
}

// Waits until `count` temporary outputs at once have grown to `bytes`; false
// after a minute.
bool AwaitPartialOutputs(const TempDir& dir, std::size_t count, std::uintmax_t bytes) {
    for (int i = 0; i < 6000; ++i) {
        std::size_t seen = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = Utf8(entry.path().filename());
            std::error_code error;
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0 &&
                fs::file_size(entry.path(), error) >= bytes && !error) {
                ++seen;
            }
        }
        if (seen >= count) return true;
        usleep(10000);
    }
    return false;
}

bool AwaitPartialOutput(const TempDir& dir, std::uintmax_t bytes) {
    return AwaitPartialOutputs(dir, 1, bytes);
}

// What a FIFO is fed: `before`, then `repeated` `times` over (for ever with
// kEndless), then `after`; then the writer closes it, or holds it open until
// released (or for a minute), so that the reader sees no end of the input.
struct Feed {
    Bytes before;
    Bytes repeated = {};
    std::uint64_t times = 0;
    Bytes after = {};
    bool holdOpen = false;
};
constexpr std::uint64_t kEndless = ~0ull;

// Feeds a FIFO from a thread of its own, as a program at the other end of a
// pipe would.
class FifoWriter {
public:
    FifoWriter(const fs::path& path, Feed feed) : path_(path) {
        std::signal(SIGPIPE, SIG_IGN);  // a reader that goes early fails the write instead
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
        thread_ = std::thread([this, feed = std::move(feed)] {
            const int fd = open(path_.c_str(), O_WRONLY);
            opened_ = true;
            auto put = [fd](const std::uint8_t* bytes, std::size_t count) {
                for (std::size_t at = 0; at < count;) {
                    const ssize_t wrote = write(fd, bytes + at, count - at);
                    if (wrote <= 0) return false;
                    at += static_cast<std::size_t>(wrote);
                }
                return true;
            };
            bool open = fd >= 0 && put(feed.before.data(), feed.before.size());
            for (std::uint64_t left = feed.times; open && left > 0;) {
                open = put(feed.repeated.data(), feed.repeated.size());
                if (feed.times != kEndless) --left;
            }
            open = open && put(feed.after.data(), feed.after.size());
            std::unique_lock<std::mutex> lock(mutex_);
            if (open && feed.holdOpen) {
                released_.wait_for(lock, std::chrono::minutes(1), [this] { return release_; });
            }
            if (fd >= 0) close(fd);
        });
    }
    ~FifoWriter() {
        Release();
        // A reader that never came: open the other end, so the writer goes on.
        if (!opened_) close(open(path_.c_str(), O_RDONLY | O_NONBLOCK));
        thread_.join();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

private:
    fs::path path_;
    std::thread thread_;
    std::atomic<bool> opened_{false};
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

// An input from a pipe (ima_adpcm_decoder <(cat x.wav)) or a FIFO, which
// cannot be seeked: the header is read forward only, and gives what the same
// bytes in a file give.
TEST_F(Conversion, ConvertsAPipedInputLikeAFile) {
    struct Case {
        const char* what;
        Bytes input;
        std::string message = "";  // none: converted
    };
    const Case cases[] = {
        {"the usual layout", UsualLayout(false)},
        {"no fact chunk: the blocks among the bytes read first", Riff({kMonoFormat, kMonoData})},
        {"stereo as ffmpeg writes it to a pipe", Riff({kStereoFormat, kList,
                                                       Chunk("data", kStereoBlocks, 0xFFFFFFFF)})},
        {"RF64 as ffmpeg writes it to a pipe", Rf64(0, {kMonoFormat, kList, Chunk("data", kMonoBlocks, 0xFFFFFFFF)})},
        {"JUNK first", Riff({kJunk, kMonoFormat, kMonoFact, kMonoData})},
        {"a thousand empty chunks first", Riff({ManyEmptyChunks(1000), kMonoFormat, kMonoFact, kMonoData})},
        // The walks go back over bytes already read.
        {"no chunk named fmt", Riff({Renamed(kMonoFormat, "FMT "), kMonoFact, kMonoData})},
        {"a late format chunk with no data chunk", Riff({kJunk, kMonoFormat, kMonoFact, Chunk("DATA", kMonoBlocks)})},
        {"a chunk longer than 64 KiB before the data chunk",
         Riff({kMonoFormat, kMonoFact, Chunk("JUNK", RandomBytes(70001, 26)), kMonoData})},
        // The search reads on to the end of the FIFO, which ends it as the
        // end of a file does: the fallback's format at byte 12 is refused.
        {"a first chunk running past the end of an input longer than 64 KiB",
         Riff({Chunk("JUNK", Bytes(28, 0), 0xFFFFFFF0), kMonoFormat, kMonoFact, Chunk("data", MonoBlocks(200))}),
         kFormatMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult fromFile = Convert(c.input);
        ASSERT_EQ(fromFile.output, c.message);
        const Bytes reference = c.message.empty() ? ReadFile(Output()) : Bytes{};
        fs::remove(Input());
        fs::remove(Output());
        RunResult result;
        {
            FifoWriter fifo(Input(), {c.input});
            result = RunDecoder({Utf8(Input())}, dir.path());
        }
        EXPECT_EQ(result.output, c.message);
        EXPECT_EQ(result.status, 0);
        if (c.message.empty()) {
            EXPECT_EQ(ReadFile(Output()), reference);
        } else {
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"x.wav"});
        }
        fs::remove(Input());
        fs::remove(Output());
    }
}

// A folder at the output name is refused before the blocks are read: with
// an input that has not ended, the message comes at once.
TEST_F(Conversion, RefusesAFolderAtTheOutputNameBeforeReadingTheBlocks) {
    fs::create_directory(Output());
    // A data length of 0: the blocks go on to the end of the input.
    FifoWriter fifo(Input(), {AdpcmWave(DataLength(1, 512, 0), MonoBlocks(2)), {}, 0, {}, true});
    RunOptions options;
    options.timeoutSeconds = 20;
    const RunResult result = RunDecoder({Utf8(Input())}, dir.path(), options);
    EXPECT_EQ(result.signal, 0) << "it waited for the end of the input";
    EXPECT_EQ(result.output, kWriteMessage);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(fs::is_directory(Output()));
}

// Inputs that are no wave file at all, endless ones among them: the search
// for the format chunk meets no chunk id and gives up at once.
TEST_F(Conversion, RefusesNoiseAndEndlessInputsAtOnce) {
    enum class Source { File, Device, Fifo };
    struct Case {
        const char* what;
        Source source;
        const char* device;
        Bytes fed;  // into the FIFO, for ever
    };
    // Noise whose bytes 12 to 15, where the first chunk id would be, are no
    // id. (From /dev/urandom they would be one now and then, and the search
    // would then read through up to 4 GiB of noise.)
    const Bytes noise = RandomBytes(1 << 16, 28);
    ASSERT_FALSE(std::all_of(noise.begin() + 12, noise.begin() + 16, [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; }));
    const Case cases[] = {
        {"1 MiB of zeros", Source::File, nullptr, {}},
        {"/dev/zero", Source::Device, "/dev/zero", {}},
        {"a FIFO fed zeros for ever", Source::Fifo, nullptr, Bytes(1 << 16, 0)},
        {"a FIFO fed noise for ever", Source::Fifo, nullptr, noise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FifoWriter> fifo;
        switch (c.source) {
        case Source::File:
            WriteFile(Input(), Bytes(1 << 20, 0));
            break;
        case Source::Device:
            fs::create_symlink(c.device, Input());
            break;
        case Source::Fifo:
            fifo.emplace(Input(), Feed{{}, c.fed, kEndless});
            break;
        }
        RunOptions options;
        options.timeoutSeconds = 60;  // a hang is ended, and fails
        const RunResult result = RunDecoder({Utf8(Input())}, dir.path(), options);
        fifo.reset();
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.output, kFormatMessage);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"x.wav"});
        fs::remove(Input());
    }
}

// A random layout of the chunks that wave files hold, less than 64 KiB in
// all: other chunks before and after the format chunk and the data chunk,
// some of whose lengths run past the end of the file or jump over the chunks
// after them, and now and then a data length of 0 (unknown).
Bytes RandomLayout(std::mt19937& random) {
    auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    const char* const ids[] = {"JUNK", "LIST", "fact", "bext", "PAD "};
    auto other = [&] {
        const Bytes body = RandomBytes(pick(300), static_cast<unsigned>(random()));
        long long length = -1;
        switch (pick(6)) {
        case 0:
            length = 0xFFFFFFF0;  // past the end of the file
            break;
        case 1:
            length = static_cast<long long>(body.size() + 8 + pick(4000));  // over what follows
            break;
        default:
            break;
        }
        return Chunk(ids[pick(5)], body, length);
    };
    const bool stereo = pick(2) == 1;
    Bytes chunks;
    for (unsigned i = pick(3); i > 0; --i) chunks = Concat({chunks, other()});
    chunks = Concat({chunks, stereo ? kStereoFormat : kMonoFormat});
    for (unsigned i = pick(3); i > 0; --i) chunks = Concat({chunks, other()});
    chunks = Concat({chunks, Chunk("data", stereo ? kStereoBlocks : kMonoBlocks, pick(4) == 0 ? 0 : -1)});
    for (unsigned i = pick(2); i > 0; --i) chunks = Concat({chunks, other()});
    return Riff({chunks});
}

// Whatever the chunks' lengths claim, a FIFO gives what a file with the same
// bytes gives, as long as the blocks begin within the first 64 KiB.
TEST_F(Conversion, GivesFromAFifoWhatAFileGivesForAnyLayout) {
    std::mt19937 random(2026);
    int converted = 0;
    for (int i = 0; i < 100; ++i) {
        const Bytes input = RandomLayout(random);
        ASSERT_LT(input.size(), 1u << 16);
        SCOPED_TRACE("layout " + std::to_string(i));
        const RunResult fromFile = Convert(input);
        const Bytes fileOutput = fs::exists(Output()) ? ReadFile(Output()) : Bytes{};
        fs::remove(Input());
        fs::remove(Output());
        RunResult fromFifo;
        {
            FifoWriter fifo(Input(), {input});
            fromFifo = RunDecoder({Utf8(Input())}, dir.path());
        }
        EXPECT_EQ(fromFifo.status, fromFile.status);
        EXPECT_EQ(fromFifo.output, fromFile.output);
        EXPECT_EQ(fs::exists(Output()) ? ReadFile(Output()) : Bytes{}, fileOutput);
        fs::remove(Input());
        fs::remove(Output());
        if (fromFile.status == 0 && fromFile.output.empty()) ++converted;
    }
    EXPECT_GT(converted, 30) << "too few layouts converted to show anything";
}

class Interrupt : public Conversion, public testing::WithParamInterface<int> {};

// Every signal that ends the program by default and can be caught, as the
// README lists them, by name.
const std::vector<std::pair<int, std::string>> kNamedSignals = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},     {SIGPIPE, "SIGPIPE"}, {SIGPOLL, "SIGPOLL"},
    {SIGPWR, "SIGPWR"},   {SIGSTKFLT, "SIGSTKFLT"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},       {SIGSEGV, "SIGSEGV"}, {SIGTRAP, "SIGTRAP"},
    {SIGSYS, "SIGSYS"},
};

std::vector<int> EndingSignals() {
    std::vector<int> signals;
    for (const auto& named : kNamedSignals) signals.push_back(named.first);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    return signals;
}

std::string SignalName(int signal) {
    for (const auto& named : kNamedSignals) {
        if (named.first == signal) return named.second;
    }
    return "SIGRTMIN_plus_" + std::to_string(signal - SIGRTMIN);
}

TEST_P(Interrupt, RemovesTheTemporaryFileAndLeavesTheOutputNameAlone) {
    const int signal = GetParam();
    const Bytes earlier = RandomBytes(5000, 15);
    WriteFile(Output(), earlier);
    WriteLargeInput(Input(), 1ull << 30);
    RunOptions options;
    // A sanitizer's runtime would report the faults itself instead.
    options.environment = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"};
    Started run = StartDecoder({Utf8(Input())}, dir.path(), options);
    const bool midway = AwaitPartialOutput(dir, 4 << 20);
    ASSERT_GT(run.pid, 0);
    kill(run.pid, signal);
    const RunResult result = Finish(run);
    ASSERT_TRUE(midway) << "the conversion was not seen under way";
    EXPECT_EQ(result.signal, signal) << "it ends by the signal";
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Dec_x.wav", "x.wav"}));
    EXPECT_EQ(ReadFile(Output()), earlier);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::ValuesIn(EndingSignals()),
                         [](const testing::TestParamInfo<int>& info) { return SignalName(info.param); });

// A hang-up that the caller has the program ignore (nohup, say) is ignored:
// the conversion goes on to its end.
TEST_F(Conversion, GoesOnAfterAHangUpItWasToldToIgnore) {
    WriteLargeInput(Input(), 256ull << 20);
    RunOptions options;
    options.ignoredSignals = {SIGHUP};
    Started run = StartDecoder({Utf8(Input())}, dir.path(), options);
    const bool midway = AwaitPartialOutput(dir, 4 << 20);
    ASSERT_GT(run.pid, 0);
    kill(run.pid, SIGHUP);
    const RunResult result = Finish(run);
    ASSERT_TRUE(midway) << "the conversion was not seen under way";
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    // 1016 samples from each 512-byte block, the short last one too.
    EXPECT_EQ(fs::file_size(Output()), 44 + 2032 * (((256ull << 20) - 60 + 511) / 512));
}

// x.wav and x.ima dropped together both name Dec_x.wav: one run's complete
// output must stand there, not a mix of the two.
TEST_F(Conversion, TwoRunsForOneOutputNameLeaveOneCompleteOutput) {
    constexpr int blocks = 2000;
    auto input = [&](std::int16_t sample) {
        Bytes all;
        all.reserve(512 * blocks);
        const Bytes block = Mono(sample, Repeat(0, 508));  // holds its header sample throughout
        for (int i = 0; i < blocks; ++i) all.insert(all.end(), block.begin(), block.end());
        // A data length of 0: each run reads its blocks to the end of its input.
        return AdpcmWave(DataLength(1, 512, 0), all);
    };
    // Both inputs are FIFOs held open after their blocks, so that however
    // fast or slow the machine, both runs are midway at once: each has
    // written its blocks and waits for the end of its input.
    FifoWriter wav(dir / "x.wav", {input(1000), {}, 0, {}, true});
    FifoWriter ima(dir / "x.ima", {input(-1000), {}, 0, {}, true});
    Started first = StartDecoder({Utf8(dir / "x.wav")}, dir.path());
    Started second = StartDecoder({Utf8(dir / "x.ima")}, dir.path());
    EXPECT_TRUE(AwaitPartialOutputs(dir, 2, 0)) << "the runs were not seen under way at once";
    wav.Release();
    ima.Release();
    EXPECT_EQ(Finish(first).status, 0);
    EXPECT_EQ(Finish(second).status, 0);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Dec_x.wav", "x.ima", "x.wav"}));
    const std::vector<std::int16_t> samples = FinishedSamples();
    ASSERT_EQ(samples.size(), 1016u * blocks);
    const std::int16_t winner = samples.front();
    EXPECT_TRUE(winner == 1000 || winner == -1000) << winner;
    EXPECT_EQ(std::count(samples.begin(), samples.end(), winner), static_cast<std::ptrdiff_t>(samples.size()));
}

// An output longer than a wave file's sizes can describe stops at that
// length with the write message, having written no byte past it: the
// preloaded watch aborts a program that writes on.
TEST_F(Conversion, StopsAnOutputAtTheLengthTheSizesCanDescribe) {
    // On a disk with less room, the write message would come from the full
    // disk and prove nothing.
    if (fs::space(dir.path()).available < (9ull << 29)) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << "4.5 GB free are needed in " << dir.path();
        GTEST_SKIP() << "4.5 GB free are needed in " << dir.path();
    }
    const Bytes earlier = RandomBytes(5000, 16);
    WriteFile(Output(), earlier);
    WriteLargeInput(Input(), 60 + 512ull * 2120000);  // 4.3 GB of output
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + IMA_ADPCM_IO_FAULTS,
                           "WRITE_BOUND=" + std::to_string(0xFFFFFFFFull + 8)};
    options.timeoutSeconds = 600;
    const RunResult result = RunDecoder({Utf8(Input())}, dir.path(), options);
    EXPECT_EQ(result.signal, 0) << "written past the bound";
    EXPECT_EQ(result.output, kWriteMessage);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Dec_x.wav", "x.wav"}));
    EXPECT_EQ(ReadFile(Output()), earlier);
}

// Until it is complete, the output is its owner's alone, whatever it will
// be once complete: nobody else can open it midway and read on.
TEST_F(Conversion, KeepsTheTemporaryFilePrivateWhileItIsWritten) {
    struct Case {
        const char* what;
        bool earlierPrivate;
        mode_t finalMode;
    };
    for (const Case c : {Case{"a private earlier output", true, 0600}, Case{"a new output", false, 0644}}) {
        SCOPED_TRACE(c.what);
        if (c.earlierPrivate) {
            WriteFile(Output(), RandomBytes(5000, 17));
            fs::permissions(Output(), fs::perms(0600));
        }
        // A FIFO held open after the blocks: the run stays midway, its
        // blocks written, until the test has looked.
        FifoWriter fifo(Input(), {AdpcmWave(DataLength(1, 512, 0), MonoBlocks(100)), {}, 0, {}, true});
        RunOptions options;
        options.umask = 022;
        Started run = StartDecoder({Utf8(Input())}, dir.path(), options);
        const bool midway = AwaitPartialOutput(dir, 0);
        struct stat partial {};
        bool seen = false;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".partial") seen = lstat(entry.path().c_str(), &partial) == 0;
        }
        fifo.Release();
        const RunResult result = Finish(run);
        ASSERT_TRUE(midway && seen) << "the conversion was not seen under way";
        EXPECT_EQ(partial.st_mode & 077, 0u) << std::oct << (partial.st_mode & 0777);
        EXPECT_EQ(result.status, 0);
        struct stat output {};
        ASSERT_EQ(lstat(Output().c_str(), &output), 0);
        EXPECT_EQ(output.st_mode & 0777, c.finalMode);
        fs::remove(Output());
        fs::remove(Input());
    }
}

// The new output reaches the disk before it replaces the earlier one, and
// its new name after: a crash leaves the earlier output or the new one.
TEST_F(Conversion, FlushesTheOutputToTheDiskBeforeTheRenameAndTheFolderAfter) {
    WriteFile(Output(), RandomBytes(5000, 18));
    TempDir traceDir;
    const fs::path trace = traceDir / "trace.txt";
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + IMA_ADPCM_IO_FAULTS, "IO_TRACE=" + trace.string()};
    WriteFile(Input(), AdpcmWave(Layout(1, 512), MonoBlocks(2)));
    // Run from another folder: the output's, not the current one, is flushed.
    ASSERT_EQ(RunDecoder({Utf8(Input())}, traceDir.path(), options).status, 0);
    std::vector<std::string> lines;
    std::ifstream file(trace);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    const std::string partial = lines[0].substr(6);
    EXPECT_EQ(lines[0], "fsync " + partial);
    EXPECT_EQ(partial.rfind("Dec_x.wav.", 0), 0u) << partial;
    EXPECT_EQ(lines[1], "rename " + partial + " Dec_x.wav");
    EXPECT_EQ(lines[2], "fsync " + Utf8(dir.path().filename()));
}

// After a message the program waits for Enter, so that on Windows its
// window stays open to be read: it is still running until a character
// arrives, and then ends.
TEST_F(Conversion, WaitsForEnterAfterAMessage) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string message;
        int status;
    };
    WriteFile(Input(), Bytes(100, 0));
    std::signal(SIGPIPE, SIG_IGN);  // a program that went early fails the write instead
    const Case cases[] = {
        {"no argument", {}, kDropMessage, 0},
        {"a file that is no wave file", {Utf8(Input())}, kFormatMessage, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.inputPipe = true;
        options.timeoutSeconds = 30;
        Started run = StartDecoder(c.arguments, dir.path(), options);
        ASSERT_GT(run.pid, 0);
        // The message is shown before the wait.
        for (int i = 0; i < 1000 && run.Output() != c.message; ++i) usleep(10000);
        EXPECT_EQ(run.Output(), c.message);
        usleep(200000);
        int status = 0;
        EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "it ended without waiting";
        EXPECT_EQ(write(run.input, "\n", 1), 1);
        const RunResult result = Finish(run);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, c.status);
    }
}

// A file or a link that stands at the temporary file's name is neither
// written to nor followed: the next name is tried.
TEST_F(Conversion, CreatesTheTemporaryFileOnlyWhereNothingStands) {
    enum class Standing { File, DanglingLink, LinkToAFile };
    for (const Standing standing : {Standing::File, Standing::DanglingLink, Standing::LinkToAFile}) {
        const Bytes held = RandomBytes(1000, 19);
        WriteFile(dir / "target", held);
        const fs::path first = dir / "Dec_x.wav.first";
        switch (standing) {
        case Standing::File:
            WriteFile(first, held);
            break;
        case Standing::DanglingLink:
            fs::remove(dir / "target");
            fs::create_symlink("target", first);
            break;
        case Standing::LinkToAFile:
            fs::create_symlink("target", first);
            break;
        }
        const char* const suffixes[] = {".first", ".second"};
        int next = 0;
        {
            OutputFile output(Utf8(Output()), 1000, [&] { return suffixes[next++ % 2]; });
            ASSERT_TRUE(output.Create());
            EXPECT_EQ(next, 2) << "a second name was tried";
            ASSERT_TRUE(output.Write(Repeat(7, 100).data(), 100));
            ASSERT_TRUE(output.PutInPlace());
        }
        EXPECT_EQ(ReadFile(Output()), Repeat(7, 100));
        if (standing == Standing::DanglingLink) {
            EXPECT_FALSE(fs::exists(dir / "target")) << "the link was followed";
            EXPECT_TRUE(fs::is_symlink(first));
        } else {
            EXPECT_EQ(ReadFile(first), held);
            EXPECT_EQ(ReadFile(dir / "target"), held);
        }
        fs::remove(first);
        fs::remove(dir / "target");
        fs::remove(Output());
    }
}

// A signal that comes while the temporary file is created waits until its
// removal is armed, and one that comes while it is renamed into place waits
// until that removal is disarmed: the preloaded shim raises SIGTERM from
// inside those calls. A second temporary name, after a name collision, must
// not install the handlers again: taking themselves for what the signal did
// before, they would never end the program by it.
TEST_F(Conversion, HoldsSignalsBackWhileTheTemporaryFileIsCreatedOrRenamed) {
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        bool renamed;
    };
    const Case cases[] = {
        {"created", {"RAISE_IN=open"}, false},
        {"created under a second name, after a collision", {"RAISE_IN=open", "COLLIDE=1"}, false},
        {"renamed into place, another program's file then made at its old name", {"RAISE_IN=rename"}, true},
    };
    const Bytes input = AdpcmWave(Layout(1, 512), MonoBlocks(2));
    const Bytes reference = ReferenceOutput(input);
    const Bytes earlier = RandomBytes(5000, 22);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Input(), input);
        WriteFile(Output(), earlier);
        RunOptions options;
        options.environment = c.environment;
        options.environment.push_back(std::string("LD_PRELOAD=") + IMA_ADPCM_IO_FAULTS);
        const RunResult result = RunDecoder({Utf8(Input())}, dir.path(), options);
        EXPECT_EQ(result.signal, SIGTERM);
        EXPECT_EQ(result.output, "");
        const std::vector<std::string> names = dir.Names();
        if (c.renamed) {
            EXPECT_EQ(ReadFile(Output()), reference);
            ASSERT_EQ(names.size(), 3u) << "the other program's file is left alone";
            EXPECT_EQ(names[1].substr(names[1].size() - 8), ".partial");
            EXPECT_EQ(names[2], "x.wav");
        } else {
            EXPECT_EQ(ReadFile(Output()), earlier);
            EXPECT_EQ(names, (std::vector<std::string>{"Dec_x.wav", "x.wav"})) << "no temporary file left";
        }
        for (const std::string& name : names) fs::remove(dir / name);
    }
}

// What a FIFO cannot give: a chunk's length that runs past the end of a file
// longer than 64 KiB sends the search for the data chunk to the end, and the
// fallback then needs the blocks from byte 60 on, most of which the FIFO has
// given and no longer has. A file converts them; a FIFO gets the read message.
TEST_F(Conversion, GivesTheReadMessageWhereAFifosFallbackNeedsBytesItHasGiven) {
    const Bytes input = Riff({kMonoFormat, kMonoFact, Chunk("JUNK", MonoBlocks(300), 0xFFFFFF00)});
    ASSERT_GT(input.size(), 2u << 16);
    const Bytes fromFile = ReferenceOutput(input);
    ASSERT_EQ(Samples(fromFile).size(), 1016u * 300);
    RunResult result;
    {
        FifoWriter fifo(Input(), {input});
        result = RunDecoder({Utf8(Input())}, dir.path());
    }
    EXPECT_EQ(result.output, kReadMessage);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"x.wav"});
}

// The peak memory of a running process, in kB, from Linux's /proc; 0 where
// it cannot be read.
long PeakKilobytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The header's search keeps 64 KiB however far it reads: a FIFO whose format
// chunk follows 300 MB of other chunks, one long chunk or many short ones,
// converts in as little memory as one without them.
TEST_F(Conversion, ReadsPastLongChunksInAFifoInLittleMemory) {
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc here";
    const Bytes reference = ReferenceOutput(UsualLayout(false));
    const Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    constexpr std::uint32_t kLong = 300u << 20;
    struct Case {
        const char* what;
        Bytes before;
        Bytes repeated;
        std::uint64_t times;
    };
    const Case cases[] = {
        {"no other chunks", riff, {}, 0},
        {"one chunk of 300 MB", Concat({riff, Chunk("JUNK", {}, kLong)}), Bytes(1 << 16, 0), kLong >> 16},
        {"300 MB of 1 KB chunks", riff, Chunk("JUNK", Bytes(1016, 0)), kLong >> 10},
    };
    long plain = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A data length of 0: the program reads the blocks until the FIFO
        // closes, and can be looked at after its search, still running.
        const Bytes after = Concat({kMonoFormat, kMonoFact, Chunk("data", kMonoBlocks, 0)});
        FifoWriter fifo(Input(), {c.before, c.repeated, c.times, after, true});
        Started run = StartDecoder({Utf8(Input())}, dir.path());
        ASSERT_GT(run.pid, 0);
        EXPECT_TRUE(AwaitPartialOutputs(dir, 1, 0)) << "the search did not end";
        const long peak = PeakKilobytes(run.pid);
        fifo.Release();
        const RunResult result = Finish(run);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(ReadFile(Output()), reference);
        EXPECT_GT(peak, 0);
        if (plain == 0) plain = peak;
        EXPECT_LT(peak - plain, 4 * 1024) << "the peak memory, in kB, beyond the " << plain << " without them";
        fs::remove(Input());
        fs::remove(Output());
    }
}

#endif

}  // namespace
