// Numbers as wave files store them: little-endian, whatever the host.
#ifndef IMA_ADPCM_LITTLE_ENDIAN_H
#define IMA_ADPCM_LITTLE_ENDIAN_H

#include <cstdint>

inline std::uint32_t Little16(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t Little32(const std::uint8_t* bytes) {
    return Little16(bytes) | Little16(bytes + 2) << 16;
}

inline void PutLittle16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void PutLittle32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

#endif
