/*
 * Converts between Windows-1251 bytes and UTF-8 or UTF-16 units, with a Unicode code point as the
 * middle step. decodeByte and encodeCodePoint work in opposite directions over the same kHigh
 * table, so a byte that decodes to a character encodes back to itself. The public functions wrap
 * this pair, keep no state between calls and show what cannot be converted in the result itself.
 */
#include "base/Cp1251.h"

#include <array>
#include <cstdint>

namespace bl {
namespace {

// Unicode code points of the bytes 0x80..0xBF; 0 marks the undefined byte 0x98.
// Bytes 0xC0..0xFF are the contiguous А..я (U+0410..U+044F) and need no table.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char32_t decodeByte(unsigned char b) {
    if (b < 0x80)
        return b;
    if (b >= 0xC0)
        return static_cast<char32_t>(0x0410 + (b - 0xC0));  // А to я: not negative, as b >= 0xC0
    return kHigh[b - 0x80];
}

// The two contiguous ranges are computed and only the rest is searched for: U+0416 gives 0xC0 + 6
// = 0xC6, while U+0401 is found at index 40 and gives 0xA8.
char encodeCodePoint(char32_t cp) {
    if (cp < 0x80)
        return static_cast<char>(cp);
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<char>(0xC0 + (cp - 0x0410));
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] != 0 && kHigh[i] == cp)
            return static_cast<char>(0x80 + i);
    return '?';
}

// Three bytes are enough here, as no code point in the table goes above U+2122.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

int cp1251ByteOf(char16_t unit) {
    const char b = encodeCodePoint(unit);
    // A '?' may be the real character or the substitute, so the unit itself decides. Without the
    // unsigned cast, я (byte 0xFF) would come out as -1 where char is signed.
    return b == '?' && unit != u'?' ? -1 : static_cast<unsigned char>(b);
}

char16_t cp1251CharOf(unsigned char byte) {
    return static_cast<char16_t>(decodeByte(byte));
}

std::string utf8ToCp1251(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Length of the sequence and the smallest code point it may carry (rejects overlong forms).
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        // The length is tested before the loop, so a sequence cut off by the end of the input is
        // refused without reading past it.
        bool valid = len != 0 && i + len <= in.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(in[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid) {
            out += '?';
            // Only one byte is skipped, and decoding resumes at the next: E2 82 at the end of the
            // input gives two '?'.
            ++i;
            continue;
        }
        out += encodeCodePoint(cp);
        i += len;
    }
    return out;
}

std::string cp1251ToUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2);
    for (const char ch : in) {
        const char32_t cp = decodeByte(static_cast<unsigned char>(ch));
        // NUL decodes to 0 as well, so the byte is checked too and a real NUL passes through
        // unchanged.
        appendUtf8(out, cp == 0 && ch != 0 ? U'?' : cp);
    }
    return out;
}

}  // namespace bl
