#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <QStringDecoder>
#include <string>

#include "base/Cp1251.h"
#include "base/Cp1251Text.h"
#include "tests/support/SystemCp1251.h"

namespace {

using bl::cp1251ToUtf8;
using bl::utf8ToCp1251;

// The system's own CP1251 converter is an independent reference for our 128-entry table: glibc's
// iconv, or Windows' code page 1251.
#ifdef _WIN32
std::string iconvToUtf8(const std::string& cp1251) {
    wchar_t wide[8] = {};
    const int n = MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, cp1251.data(),
                                      static_cast<int>(cp1251.size()), wide, 8);
    if (n <= 0)
        return "<unmapped>";
    char out[16] = {};
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, out, sizeof out, nullptr, nullptr);
    return std::string(out, static_cast<std::size_t>(m > 0 ? m : 0));
}
#else
std::string iconvToUtf8(const std::string& cp1251) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "<no iconv>";
    std::string in = cp1251;
    char out[16] = {};
    char* inp = in.data();
    char* outp = out;
    size_t inLeft = in.size(), outLeft = sizeof out;
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    return rc == static_cast<size_t>(-1) ? "<unmapped>" : std::string(out, outp);
}
#endif

TEST(Cp1251, EveryHighByteMatchesIconvBothWays) {
    if (iconvToUtf8("A") != "A")
        GTEST_SKIP() << "glibc has no CP1251 converter here";
    for (int b = 0x80; b <= 0xFF; ++b) {
        if (b == 0x98)
            continue;  // the one byte the code page leaves undefined
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = iconvToUtf8(byte);
        EXPECT_EQ(cp1251ToUtf8(byte), utf8) << "byte 0x" << std::hex << b;
        EXPECT_EQ(utf8ToCp1251(utf8), byte) << "byte 0x" << std::hex << b;
    }
}

struct Pair {
    const char* utf8;
    const char* cp1251;
};

TEST(Cp1251, CyrillicAndSymbolsConvertToKnownBytes) {
    const Pair rows[] = {
        {"Ё", "\xA8"},
        {"ё", "\xB8"},
        {"АЯая", "\xC0\xDF\xE0\xFF"},
        {"Насос3_Авария",
         "\xCD\xE0\xF1\xEE\xF1"
         "3_\xC0\xE2\xE0\xF0\xE8\xFF"},
        {"№ « » — – € ™ °", "\xB9 \xAB \xBB \x97 \x96 \x88 \x99 \xB0"},
        {"Ґґ Її Єє Ўў", "\xA5\xB4 \xAF\xBF \xAA\xBA \xA1\xA2"},
        {"plain ASCII 0-9 ~", "plain ASCII 0-9 ~"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(utf8ToCp1251(row.utf8), row.cp1251) << row.utf8;
        EXPECT_EQ(cp1251ToUtf8(row.cp1251), row.utf8) << row.utf8;
    }
}

TEST(Cp1251, UnmappableAndMalformedInputBecomesQuestionMarks) {
    const Pair rows[] = {
        {"日本", "??"},                 // CJK: not in the code page
        {"a\xF0\x9F\x98\x80z", "a?z"},  // a 4-byte character
        {"é", "?"},                     // Latin-1 letter the code page lacks
        {"\xC3", "?"},                  // truncated sequence
        {"\xC0\xAF", "??"},             // overlong form of '/'
        {"\xED\xA0\x80", "???"},        // encoded surrogate
        {"\xFF"
         "Я",
         "?\xDF"},  // stray byte, then a good letter
    };
    for (const auto& row : rows) EXPECT_EQ(utf8ToCp1251(row.utf8), row.cp1251) << row.utf8;
}

TEST(Cp1251, UndefinedByteDecodesAsQuestionMark) {
    EXPECT_EQ(cp1251ToUtf8("x\x98y"), "x?y");
}

// The QString side gives the bytes the system's own converter gives (Qt's on Linux, Windows' code
// page on Windows), for every character of the code page and for characters it lacks.
TEST(Cp1251, QStringTextsMatchTheSystemsConverter) {
    using test_support::fromSystemCp1251;
    using test_support::systemCp1251;
    ASSERT_EQ(fromSystemCp1251("\xC0\xFF"), QStringLiteral("Ая")) << "the reference converter is there";
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98)
            continue;
        const char byte = char(b);
        const QString reference = fromSystemCp1251(QByteArrayView(&byte, 1));
        EXPECT_EQ(bl::fromCp1251(QByteArrayView(&byte, 1)), reference) << "byte 0x" << std::hex << b;
        EXPECT_EQ(bl::toCp1251(reference), QByteArray(1, byte)) << "byte 0x" << std::hex << b;
    }
    const QString text = QStringLiteral("Давление №5 — 12,5 €");
    EXPECT_EQ(bl::toCp1251(text), systemCp1251(text));
    // Qt writes the control character SUB for a character the code page lacks; we write one '?',
    // as the reports always did, so no control character reaches a file or the station.
    EXPECT_EQ(bl::toCp1251(QStringLiteral("a\u4E2Db😀c")), QByteArray("a?b?c"));
    EXPECT_EQ(bl::fromCp1251("\x98"), QString(QChar::ReplacementCharacter));
}

// Reports write code page bytes straight from the provider's UTF-8: the bytes must be those of
// the text taken as it stands, a leading byte-order mark included (one '?', as any character the
// code page lacks), and malformed input replaced as QString::fromUtf8 replaces it.
TEST(Cp1251, AppendedBytesFromUtf8AreThoseOfTheQString) {
    const QByteArray rows[] = {
        "plain ASCII",
        "\xD0\x9D\xD0\xB0\xD1\x81\xD0\xBE\xD1\x81 1",  // Насос 1
        "\xE2\x84\x96 \xE2\x82\xAC \xE2\x80\x94",      // № € —
        "a\xF0\x9F\x98\x80z",                          // beyond the BMP: one '?'
        "\xEF\xBB\xBFleading mark",                    // kept: one '?'
        "mark \xEF\xBB\xBF in the middle",             // kept: one '?'
        "\xEF\xBB\xBF\xEF\xBB\xBF",                    // both stay
        "\xEF\xBB\xBF\x80",                            // a mark, then a stray byte
        "a\x80z",                                      // stray continuation byte
        "a\xD0",                                       // cut short
        "a\xE2\x82z",                                  // cut short in the middle
        "a\xC0\xAFz",                                  // overlong
        "a\xED\xA0\xBDz",                              // encoded surrogate
        "a\xF4\x90\x80\x80z",                          // beyond U+10FFFF
        "a\xEF\xBF\xBFz",                              // a noncharacter
        "\xD0\x9F\xFF\xD0\xAF",                        // good, stray, good
        QByteArray("nul\0inside", 10),
        "",
    };
    for (const QByteArray& utf8 : rows) {
        std::string appended = "prefix ";
        bl::appendCp1251FromUtf8(appended, utf8);
        // QString::fromUtf8 drops a leading mark; this decoder keeps it and replaces alike.
        QStringDecoder asItStands(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                              QStringConverter::Flag::ConvertInitialBom);
        const QByteArray expected = "prefix " + bl::toCp1251(QString(asItStands.decode(utf8)));
        EXPECT_EQ(QByteArray::fromStdString(appended), expected) << utf8.toHex().toStdString();
    }
    // Fixed bytes, independent of any decoder.
    std::string marked;
    bl::appendCp1251FromUtf8(marked, "\xEF\xBB\xBF\xD0\x9D\xEF\xBB\xBF");
    EXPECT_EQ(marked, "?\xCD?");
}

}  // namespace
