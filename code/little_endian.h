// Numbers as wave files store them: little-endian, whatever the host.
#ifndef IMA_ADPCM_LITTLE_ENDIAN_H
#define IMA_ADPCM_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint32_t Little16(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t Little32(const std::uint8_t* bytes) {
    return Little16(bytes) | Little16(bytes + 2) << 16;
}

// True on a host that stores numbers low byte first, as every Windows and
// x86 machine does. Compilers fold it to a constant.
inline bool HostIsLittleEndian() {
    const std::uint16_t one = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Swaps the two bytes of each sample.
inline void SwapBytes16(std::int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(value << 8 | value >> 8));
    }
}

// Puts samples in memory into the order wave files store them in, the low
// byte first, so that they can be written as they lie. On a little-endian
// host they already are.
inline void ToLittle16(std::int16_t* samples, std::size_t count) {
    if (!HostIsLittleEndian()) SwapBytes16(samples, count);
}

inline void PutLittle32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

#endif
