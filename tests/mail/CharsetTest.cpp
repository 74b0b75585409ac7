// The charsets request mails arrive in: the mail clients of Russian and Ukrainian correspondents
// write in code page 1251, KOI8-R, KOI8-U, ISO-8859-5, DOS code page 866, the Mac's Cyrillic or a
// Unicode form, and name the charset with any of its usual names in any case. Each reads the same on
// Linux and on Windows, both as bytes and as the encoded words of a Subject.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "mail/Charset.h"
#include "mail/EncodedWords.h"
#include "tests/mail/TestSupport.h"

using namespace bl::mail;

namespace {

// Every Russian letter in both cases, ё and Ё among them (they lie outside the main block in
// most of these charsets).
const QString kRussian = u"Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЛКИ, ЩИ И ЪЫЬ ЭЮЯ!"_qs;
// The Ukrainian letters KOI8-R lacks (KOI8-U has them where KOI8-R draws boxes).
const QString kUkrainian = u"Ґанок, їжак, єнот і Їжачок"_qs;

struct CharsetRow {
    const char* charset;  // as a mail names it
    QByteArray base64;    // the text's bytes in that charset
    QString text;
};

// The text of `row`, read both ways; each failing row named.
void expectReads(const CharsetRow& row) {
    const QByteArray bytes = QByteArray::fromBase64(row.base64);
    bool ok = false;
    EXPECT_EQ(decodeCharset(bytes, row.charset, &ok), row.text) << row.charset;
    EXPECT_TRUE(ok) << row.charset;
    const QByteArray word = "=?" + QByteArray(row.charset) + "?B?" + row.base64 + "?=";
    EXPECT_EQ(decodeHeaderText("Re: " + word), u"Re: "_qs + row.text) << row.charset;
}

// kRussian in each charset, as base64, written by an encoder that is not this program's (Python's
// codecs); KOI8-R and KOI8-U write it alike.
const QByteArray kRussianCp1251 =
    "0frl+Pwg5uUg5fm4IP3y6PUg7P/j6uj1IPTw4O328+fx6uj1IOHz6+7qLCDk4CDi++/l6SD34P4u"
    "IKjLysgsINnIIMgg2tvcIN3e3yE=";
const QByteArray kRussianKoi8 =
    "89/F29gg1sUgxd2jINzUycggzdHHy8nIIMbSwc7D1drTy8nIIMLVzM/LLCDEwSDX2dDFyiDewcAu"
    "ILPs6+ksIP3pIOkg//n4IPzg8SE=";
const QByteArray kRussianIso88595 =
    "werV6Owg1tUg1enxIO3i2OUg3O/T2tjlIOTg0N3m49fh2tjlINHj297aLCDU0CDS69/V2SDn0O4u"
    "IKG7urgsIMm4ILggysvMIM3OzyE=";
const QByteArray kRussianCp866 =
    "keql6OwgpqUgpenxIO3iqOUgrO+jqqjlIOTgoK3m46fhqqjlIKHjq66qLCCkoCCi66+lqSDnoO4u"
    "IPCLiogsIJmIIIggmpucIJ2enyE=";
const QByteArray kRussianMac =
    "kfrl+Pwg5uUg5fneIP3y6PUg7N/j6uj1IPTw4O328+fx6uj1IOHz6+7qLCDk4CDi++/l6SD34P4u"
    "IN2LiogsIJmIIIggmpucIJ2enyE=";
const QByteArray kRussianUtf7 =
    "K0JDRUVTZ1ExQkVnRVRBICtCRFlFTlEgK0JEVUVTUVJSICtCRTBFUWdRNEJFVSArQkR3RVR3UXpC"
    "RG9FT0FSRiArQkVRRVFBUXdCRDBFUmdSREJEY0VRUVE2QkRnRVJRICtCREVFUXdRN0JENEVPZywg"
    "K0JEUUVNQSArQkRJRVN3US9CRFVFT1EgK0JFY0VNQVJPLiArQkFFRUd3UWFCQmcsICtCQ2tFR0Eg"
    "K0JCZyArQkNvRUt3UXMgK0JDMEVMZ1F2IQ==";
const QByteArray kRussianUtf8 =
    "0KHRitC10YjRjCDQttC1INC10YnRkSDRjdGC0LjRhSDQvNGP0LPQutC40YUg0YTRgNCw0L3RhtGD"
    "0LfRgdC60LjRhSDQsdGD0LvQvtC6LCDQtNCwINCy0YvQv9C10Lkg0YfQsNGOLiDQgdCb0JrQmCwg"
    "0KnQmCDQmCDQqtCr0Kwg0K3QrtCvIQ==";
const QByteArray kRussianUtf16le =
    "IQRKBDUESARMBCAANgQ1BCAANQRJBFEEIABNBEIEOARFBCAAPARPBDMEOgQ4BEUEIABEBEAEMAQ9"
    "BEYEQwQ3BEEEOgQ4BEUEIAAxBEMEOwQ+BDoELAAgADQEMAQgADIESwQ/BDUEOQQgAEcEMAROBC4A"
    "IAABBBsEGgQYBCwAIAApBBgEIAAYBCAAKgQrBCwEIAAtBC4ELwQhAA==";

TEST(Charsets, TheSameRussianTextReadsEqualInEveryCharset) {
    const CharsetRow rows[] = {
        {"windows-1251", kRussianCp1251, kRussian}, {"koi8-r", kRussianKoi8, kRussian},
        {"koi8-u", kRussianKoi8, kRussian},         {"iso-8859-5", kRussianIso88595, kRussian},
        {"cp866", kRussianCp866, kRussian},         {"x-mac-cyrillic", kRussianMac, kRussian},
        {"utf-7", kRussianUtf7, kRussian},          {"utf-8", kRussianUtf8, kRussian},
        {"utf-16le", kRussianUtf16le, kRussian},
    };
    for (const CharsetRow& row : rows) expectReads(row);
}

TEST(Charsets, UsualNamesInAnyCase) {
    const CharsetRow rows[] = {
        {"Windows-1251", kRussianCp1251, kRussian}, {"CP1251", kRussianCp1251, kRussian},
        {"x-cp1251", kRussianCp1251, kRussian},     {"KOI8-R", kRussianKoi8, kRussian},
        {"koi8r", kRussianKoi8, kRussian},          {"KOI8-U", kRussianKoi8, kRussian},
        {"ISO-8859-5", kRussianIso88595, kRussian}, {"iso8859-5", kRussianIso88595, kRussian},
        {"ISO_8859-5", kRussianIso88595, kRussian}, {"IBM866", kRussianCp866, kRussian},
        {"866", kRussianCp866, kRussian},           {"csIBM866", kRussianCp866, kRussian},
        {"X-MAC-CYRILLIC", kRussianMac, kRussian},  {"mac-cyrillic", kRussianMac, kRussian},
        {"UTF-7", kRussianUtf7, kRussian},          {"UTF-8", kRussianUtf8, kRussian},
    };
    for (const CharsetRow& row : rows) expectReads(row);
}

TEST(Charsets, UkrainianLettersAndOtherScripts) {
    const CharsetRow rows[] = {
        {"koi8-u", "vcHOz8ssIKfWwcssIKTOz9QgpiC31sHez8s=", kUkrainian},
        {"windows-1251", "peDt7uosIL/m4OosILrt7vIgsyCv5uD37uo=", kUkrainian},
        {"iso-8859-15", "vHV2cmUg4CA1IKQsIKbhcmthLCC0b2ZpZQ==", u"Œuvre à 5 €, Šárka, Žofie"_qs},
        {"iso-8859-2", "o/NkvCwgS3Jha/N3LCBHZGHxc2s=", u"Łódź, Kraków, Gdańsk"_qs},
        {"windows-1252", "Q2Fm6SwgbmHvdmUsIDUggA==", u"Café, naïve, 5 €"_qs},
        {"iso-8859-1", "Q2Fm6SwgbmHvdmU=", u"Café, naïve"_qs},
        {"us-ascii", "cmVxdWVzdCAx", u"request 1"_qs},
        {"shift_jis", "k4yLng==", u"東京"_qs},
        {"gb2312", "sbG+qQ==", u"北京"_qs},
        {"euc-kr", "vK2/7w==", u"서울"_qs},
    };
    for (const CharsetRow& row : rows) expectReads(row);
    // KOI8-R has box drawings where KOI8-U has these letters: the two names are not one charset.
    bool ok = false;
    EXPECT_NE(decodeCharset(QByteArray::fromBase64(rows[0].base64), "koi8-r", &ok), kUkrainian);
}

// A charset nobody knows, and bytes the named charset does not allow: not read (the Subject keeps
// the encoded word as it stands).
TEST(Charsets, UnknownNamesAndInvalidBytesAreNotRead) {
    const std::pair<const char*, QByteArray> rows[] = {
        {"x-no-such", "abc"},          {"", "abc"},
        {"windows-99999", "abc"},      {"x-mac-ukrainian", "abc"},
        {"us-ascii", "caf\xe9"},       {"utf-8", "\xd0\xb7\xd0"},
        {"shift_jis", "\x93\x8c\x8b"}, {"utf-8", "\xff\xfe"},
    };
    for (const auto& [charset, bytes] : rows) {
        bool ok = true;
        decodeCharset(bytes, charset, &ok);
        EXPECT_FALSE(ok) << charset << " / " << bytes.toHex().constData();
    }
    EXPECT_EQ(decodeHeaderText("=?x-no-such?B?YWJj?="), u"=?x-no-such?B?YWJj?="_qs);
    EXPECT_EQ(decodeHeaderText("=?us-ascii?Q?caf=E9?="), u"=?us-ascii?Q?caf=E9?="_qs);
}

}  // namespace
