/*
 * Builds the path handed to the Windows file functions and converts names between UTF-16 units and
 * WTF-8 bytes. The path function only chooses a prefix and touches nothing else. The converters
 * work one code point at a time: pairing surrogates on the way out, and splitting points above
 * FFFF back into pairs on the way in.
 */
#include "windows_path.h"

namespace {

constexpr std::size_t kMaxPath = 260;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

}  // namespace

std::wstring ExtendedLengthPath(const std::wstring& path, const std::wstring& fullPath) {
    // The length test looks at the full form, so a short relative path whose full form reaches 260
    // characters still gets the prefix.
    if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\") || fullPath.size() < kMaxPath) return path;
    if (StartsWith(fullPath, L"\\\\?\\") || StartsWith(fullPath, L"\\\\.\\")) return fullPath;
    // "\\server\share\x" becomes "\\?\UNC\server\share\x", and its two leading backslashes are
    // dropped.
    if (StartsWith(fullPath, L"\\\\")) return L"\\\\?\\UNC\\" + fullPath.substr(2);
    return L"\\\\?\\" + fullPath;
}

std::string Wtf8FromUtf16(const std::u16string& units) {
    std::string bytes;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t point = units[i];
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, written in four bytes. An unpaired surrogate falls through as a
        // three-byte form.
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        if (point < 0x80) {
            bytes += static_cast<char>(point);
        } else if (point < 0x800) {
            bytes += static_cast<char>(0xC0 | point >> 6);
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            bytes += static_cast<char>(0xE0 | point >> 12);
            bytes += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | point >> 18);
            bytes += static_cast<char>(0x80 | (point >> 12 & 0x3F));
            bytes += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return bytes;
}

std::u16string Utf16FromWtf8(const std::string& bytes) {
    std::u16string units;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned lead = static_cast<unsigned char>(bytes[i]);
        // Leads C0 and C1 (overlong two-byte forms), leads from F5 on, and stray continuation
        // bytes get length 0, which marks them invalid.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                                   : lead >= 0xF0 && lead < 0xF5       ? 4
                                                                                        : 0;
        char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = point << 6 | (next & 0x3F);
        }
        // Overlong forms and points past U+10FFFF are no sequence.
        valid = valid && !(length == 3 && point < 0x800) && !(length == 4 && (point < 0x10000 || point > 0x10FFFF));
        // A bad sequence consumes one byte only, so the scan resumes at the next byte, which may
        // begin a valid sequence.
        if (!valid) {
            units += u'\uFFFD';
            ++i;
            continue;
        }
        // Three-byte surrogate forms are not rejected, so an unpaired surrogate written by
        // Wtf8FromUtf16 comes back as the same lone unit.
        if (point >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(point);
        }
        i += length;
    }
    return units;
}
