#include "base/Cp1251Text.h"

#include <array>

#include "base/Cp1251.h"

namespace bl {

namespace {

// The code page as a direct table from UTF-16 unit to byte, built once; 0 marks a character the
// code page lacks (NUL itself is byte 0 anyway). Several times faster than a search per
// character, which matters for reports of millions of lines.
struct ByteTable {
    std::array<unsigned char, 65536> byteOf{};

    ByteTable() {
        for (int b = 1; b < 256; ++b) {
            const char16_t c = cp1251CharOf(static_cast<unsigned char>(b));
            if (c != 0)
                byteOf[c] = static_cast<unsigned char>(b);
        }
    }
};

const ByteTable& byteTable() {
    static const ByteTable table;
    return table;
}

// The byte of a character of the Basic Multilingual Plane; '?' when the code page lacks it.
char byteOfUnit(const ByteTable& table, char32_t unit) {
    if (unit == 0)
        return '\0';
    const unsigned char b = table.byteOf[unit];
    return b != 0 ? static_cast<char>(b) : '?';
}

}  // namespace

QByteArray toCp1251(QStringView text) {
    std::string bytes;
    appendCp1251(bytes, text);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void appendCp1251(std::string& out, QStringView text) {
    const ByteTable& table = byteTable();
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(text.size()));  // one byte per unit at most
    char* p = out.data() + at;
    const QChar* c = text.data();
    const QChar* const end = c + text.size();
    for (; c != end; ++c) {
        const char16_t unit = c->unicode();
        *p++ = byteOfUnit(table, unit);
        // A surrogate pair stands for one character, which the code page lacks.
        if (c->isHighSurrogate() && c + 1 != end && (c + 1)->isLowSurrogate())
            ++c;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

void appendCp1251FromUtf8(std::string& out, QByteArrayView utf8) {
    const ByteTable& table = byteTable();
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = static_cast<std::size_t>(utf8.size());
    const std::size_t at = out.size();
    out.resize(at + size);  // one byte per character, and a character has one byte at least
    char* p = out.data() + at;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char b = in[i];
        if (b < 0x80) {
            *p++ = static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if ((b & 0xE0) == 0xC0) {
            length = 2, cp = b & 0x1Fu, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, cp = b & 0x0Fu, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, cp = b & 0x07u, least = 0x10000;
        }
        bool wellFormed = length != 0 && i + length <= size;
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            wellFormed = (in[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (in[i + k] & 0x3Fu);
        }
        wellFormed = wellFormed && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!wellFormed)
            break;
        // Beyond the Basic Multilingual Plane: a surrogate pair in UTF-16, one '?'.
        *p++ = cp > 0xFFFF ? '?' : byteOfUnit(table, cp);
        i += length;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    if (i < size) {
        // The rest, from the first malformed byte, as QString::fromUtf8 reads it: its own
        // replacement of malformed bytes. Whatever came before is well-formed and ends on a
        // character boundary, so it is read alike either way; and as the rest begins with a
        // malformed byte, fromUtf8 finds no byte-order mark at its start to drop.
        appendCp1251(out, QString::fromUtf8(utf8.sliced(static_cast<qsizetype>(i))));
    }
}

QString fromCp1251(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        const char16_t c = cp1251CharOf(static_cast<unsigned char>(byte));
        out.append(c == 0 && byte != 0 ? QChar(QChar::ReplacementCharacter) : QChar(c));
    }
    return out;
}

}  // namespace bl
