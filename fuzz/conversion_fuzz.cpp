// The whole conversion on an arbitrary input file: it must end with an
// outcome, never a crash, and leave either a finished output whose sizes fit
// its length, or no output at all, and never a temporary file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "ima_adpcm_decoder.h"

namespace {

long FileSize(std::FILE* file) {
    std::fseek(file, 0, SEEK_END);
    return std::ftell(file);
}

std::uint32_t Little32(const unsigned char* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The names in a folder, less "." and "..".
int Entries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) std::abort();
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One folder for every run, removed again when the fuzzer exits: in
    // memory where the system has a place for that, since the program
    // flushes every output to the disk it is on.
    static const std::string folder = [] {
        char inMemory[] = "/dev/shm/conversion_fuzz_XXXXXX";
        char onDisk[] = "/tmp/conversion_fuzz_XXXXXX";
        const char* name = mkdtemp(inMemory);
        if (name == nullptr) name = mkdtemp(onDisk);
        if (name == nullptr) std::abort();
        static std::string made = name;
        std::atexit([] { rmdir(made.c_str()); });
        return made;
    }();
    const std::string input = folder + "/in.wav";
    const std::string output = folder + "/Dec_in.wav";

    std::FILE* file = std::fopen(input.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

    const Outcome outcome = Convert(input, output);
    std::FILE* written = std::fopen(output.c_str(), "rb");
    if ((outcome == Outcome::Converted) != (written != nullptr)) std::abort();
    if (Entries(folder) != (written != nullptr ? 2 : 1)) std::abort();
    if (written != nullptr) {
        unsigned char header[44];
        const long length = FileSize(written);
        std::fseek(written, 0, SEEK_SET);
        if (length < 44 || std::fread(header, 1, 44, written) != 44 ||
            Little32(header + 4) != static_cast<std::uint32_t>(length - 8) ||
            Little32(header + 40) != static_cast<std::uint32_t>(length - 44) || length % 2 != 0) {
            std::abort();
        }
        std::fclose(written);
        std::remove(output.c_str());
    }
    std::remove(input.c_str());
    return 0;
}
