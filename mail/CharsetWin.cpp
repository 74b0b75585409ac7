// Charsets on Windows. Qt for Windows is built here without ICU: its own decoders read the Unicode
// forms and Latin-1, and those stay theirs. Every other charset a mail may name is looked up by its
// usual names and read by the system (MultiByteToWideChar) in the code page that carries it. A name
// that is not here stays unknown, as on Linux for a name ICU does not know; the names are those ICU
// knows too, so a mail reads the same on both.
#include <windows.h>

#include <QStringDecoder>
#include <limits>
#include <optional>

#include "mail/Charset.h"

namespace bl::mail {

namespace {

struct CodePageName {
    const char* name;  // lower case, without '-', '_', '.', ':' and blanks (see squeezed)
    UINT codePage;
};

// US-ASCII is read here, not by the system: its code page passes bytes above 0x7F on (with their
// top bit cleared or as they are, depending on the system) instead of refusing them.
constexpr UINT kAscii = 20127;
constexpr UINT kUtf7 = 65000;

constexpr CodePageName kCodePages[] = {
    // Cyrillic, as Russian and Ukrainian mail clients send it.
    {"windows1251", 1251},
    {"cp1251", 1251},
    {"xcp1251", 1251},
    {"koi8r", 20866},
    {"koi8", 20866},
    {"cskoi8r", 20866},
    {"koi8u", 21866},
    {"iso88595", 28595},
    {"iso885951988", 28595},
    {"isoir144", 28595},
    {"cyrillic", 28595},
    {"csisolatincyrillic", 28595},
    {"cp866", 866},
    {"ibm866", 866},
    {"866", 866},
    {"csibm866", 866},
    {"cp855", 855},
    {"ibm855", 855},
    {"855", 855},
    {"csibm855", 855},
    {"xmaccyrillic", 10007},
    {"maccyrillic", 10007},
    // The other Windows code pages of Europe and the Middle East.
    {"windows1250", 1250},
    {"cp1250", 1250},
    {"xcp1250", 1250},
    {"windows1252", 1252},
    {"cp1252", 1252},
    {"windows1253", 1253},
    {"cp1253", 1253},
    {"windows1254", 1254},
    {"cp1254", 1254},
    {"windows1255", 1255},
    {"cp1255", 1255},
    {"windows1256", 1256},
    {"cp1256", 1256},
    {"windows1257", 1257},
    {"cp1257", 1257},
    {"windows1258", 1258},
    {"cp1258", 1258},
    {"windows874", 874},
    {"cp874", 874},
    {"tis620", 874},
    // ISO 8859 (Qt reads -1 by its two names "ISO-8859-1" and "latin1", the system by the others;
    // Windows has no code page for -10, -11, -14 and -16).
    {"iso885911987", 28591},
    {"isoir100", 28591},
    {"csisolatin1", 28591},
    {"l1", 28591},
    {"cp819", 28591},
    {"ibm819", 28591},
    {"iso88592", 28592},
    {"latin2", 28592},
    {"l2", 28592},
    {"iso88593", 28593},
    {"latin3", 28593},
    {"l3", 28593},
    {"iso88594", 28594},
    {"latin4", 28594},
    {"l4", 28594},
    {"iso88596", 28596},
    {"arabic", 28596},
    {"iso88597", 28597},
    {"greek", 28597},
    {"iso88598", 28598},
    {"hebrew", 28598},
    {"iso88599", 28599},
    {"latin5", 28599},
    {"l5", 28599},
    {"iso885913", 28603},
    {"iso885915", 28605},
    {"latin9", 28605},
    // DOS code pages of Western and Central Europe.
    {"cp437", 437},
    {"ibm437", 437},
    {"cp850", 850},
    {"ibm850", 850},
    {"cp852", 852},
    {"ibm852", 852},
    // East Asian.
    {"shiftjis", 932},
    {"sjis", 932},
    {"windows31j", 932},
    {"cp932", 932},
    {"gb2312", 936},
    {"gbk", 936},
    {"cp936", 936},
    {"gb18030", 54936},
    {"big5", 950},
    {"cp950", 950},
    {"euckr", 949},
    {"ksc56011987", 949},
    {"eucjp", 20932},
    {"iso2022jp", 50220},
    // Plain ASCII and UTF-7.
    {"usascii", kAscii},
    {"ascii", kAscii},
    {"us", kAscii},
    {"ansix341968", kAscii},
    {"iso646us", kAscii},
    {"csascii", kAscii},
    {"utf7", kUtf7},
    {"unicode11utf7", kUtf7},
};

// A name as the table holds it: mail clients write "ISO-8859-5", "iso8859-5", "ISO_8859-5:1988".
QByteArray squeezed(const QByteArray& name) {
    QByteArray out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == '-' || c == '_' || c == '.' || c == ':' || c == ' ')
            continue;
        out.append(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    return out;
}

std::optional<UINT> codePageOf(const QByteArray& charset) {
    const QByteArray name = squeezed(charset);
    for (const CodePageName& entry : kCodePages) {
        if (name == entry.name)
            return entry.codePage;
    }
    return std::nullopt;
}

// The code pages for which the system refuses MB_ERR_INVALID_CHARS (they cannot report bytes they
// do not allow, and are read as well as the system can).
bool reportsInvalidBytes(UINT codePage) {
    return codePage != kUtf7 && codePage != 42 && !(codePage >= 50220 && codePage <= 50229) &&
           !(codePage >= 57002 && codePage <= 57011);
}

QString fromAscii(const QByteArray& bytes, bool* ok) {
    QString text;
    text.reserve(bytes.size());
    *ok = true;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) {
            text.append(QLatin1Char(c));
        } else {
            text.append(QChar::ReplacementCharacter);
            *ok = false;
        }
    }
    return text;
}

// The text of `bytes` with `flags` for the conversion; nullopt when the system refuses them.
std::optional<QString> convert(UINT codePage, DWORD flags, const QByteArray& bytes) {
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(codePage, flags, bytes.constData(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    QString text(length, Qt::Uninitialized);
    if (MultiByteToWideChar(codePage, flags, bytes.constData(), size, reinterpret_cast<wchar_t*>(text.data()),
                            length) != length)
        return std::nullopt;
    return text;
}

QString fromCodePage(UINT codePage, const QByteArray& bytes, bool* ok) {
    if (codePage == kAscii)
        return fromAscii(bytes, ok);
    // A code page this system does not have is a charset it does not know.
    if (!IsValidCodePage(codePage) || bytes.size() > std::numeric_limits<int>::max()) {
        *ok = false;
        return {};
    }
    *ok = true;
    if (bytes.isEmpty())
        return {};
    const DWORD strict = reportsInvalidBytes(codePage) ? MB_ERR_INVALID_CHARS : 0;
    if (std::optional<QString> text = convert(codePage, strict, bytes))
        return *text;
    // Bytes the code page does not allow: read with the system's substitutes, and reported.
    *ok = false;
    return convert(codePage, 0, bytes).value_or(QString());
}

}  // namespace

QString decodeCharset(const QByteArray& bytes, const QByteArray& charset, bool* ok) {
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (decoder.isValid()) {
        QString text = decoder(bytes);
        *ok = !decoder.hasError();
        return text;
    }
    if (const std::optional<UINT> codePage = codePageOf(charset))
        return fromCodePage(*codePage, bytes, ok);
    *ok = false;
    return {};
}

}  // namespace bl::mail
