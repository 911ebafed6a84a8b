// The I/O floor: what a converter costs that reads its input and writes an
// output of the same length as ours, decoding nothing.
//   io_floor INPUT OUTPUT OUTPUT_BYTES
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: io_floor INPUT OUTPUT OUTPUT_BYTES\n");
        return 2;
    }
    std::FILE* input = std::fopen(argv[1], "rb");
    std::FILE* output = std::fopen(argv[2], "wb");
    if (input == nullptr || output == nullptr) return 1;
    unsigned long long remaining = std::strtoull(argv[3], nullptr, 10);
    // The same stream buffers as the converter: 64 KiB each way.
    std::vector<char> inputBuffer(1 << 16);
    std::vector<char> outputBuffer(1 << 16);
    std::setvbuf(input, inputBuffer.data(), _IOFBF, inputBuffer.size());
    std::setvbuf(output, outputBuffer.data(), _IOFBF, outputBuffer.size());
    std::vector<unsigned char> buffer(1 << 16);
    std::size_t got = 0;
    unsigned checksum = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), input)) > 0) checksum += buffer[got - 1];
    buffer.assign(buffer.size(), static_cast<unsigned char>(checksum));
    while (remaining > 0) {
        const std::size_t bytes = remaining < buffer.size() ? static_cast<std::size_t>(remaining) : buffer.size();
        if (std::fwrite(buffer.data(), 1, bytes, output) != bytes) return 1;
        remaining -= bytes;
    }
    return std::fclose(output) == 0 && std::fclose(input) == 0 ? 0 : 1;
}
