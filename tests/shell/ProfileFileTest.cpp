/*
 * Checks how ProfileFile finds a value by section and key in INI text of code page 1251, and how
 * it turns that value into a 32-bit integer. Two tables carry most of the cases. The string rows
 * go through a real file and load, then, when the row has bytes, through fromBytes, and both must
 * agree. The integer rows go first to parseInteger alone and then through a whole profile, where
 * trimming comes before parsing. The remaining tests cover a Cyrillic round trip, a directory in
 * place of the file, and integer defaults. Tests that write files use a temporary directory of
 * their own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "shell/ProfileFile.h"
#include "tests/support/SystemCp1251.h"

using bl::shell::ProfileFile;

namespace {

// Source text (UTF-8 in this file) as the code page 1251 bytes a configuration file holds.
QByteArray cp1251(const char* utf8) {
    const QString text = QString::fromUtf8(utf8);
    const QByteArray bytes = test_support::systemCp1251(text);
    // Decoding the bytes again must give back the text, so a character that code page 1251 lacks
    // fails here and not later as a puzzling mismatch in a row. It is EXPECT and not ASSERT
    // because gtest's ASSERT macros return without a value, which this function cannot do.
    EXPECT_EQ(test_support::fromSystemCp1251(bytes), text) << utf8 << ": the code page lacks a character";
    return bytes;
}

// Long values would drown a failure message; show their start and length only.
std::string describe(const QString& s) {
    // Up to 80 characters are shown whole; a value of 2047 appears as its first 40 characters
    // followed by its length.
    if (s.size() <= 80)
        return '"' + s.toStdString() + '"';
    return '"' + s.left(40).toStdString() + "...\" (" + std::to_string(s.size()) + " characters)";
}

// Builds a one-key profile under section "s", so rows using it must look there. The length counts
// the fill characters alone, without the key, the '=' or the line end.
QByteArray longValue(const char* key, qsizetype length, char fill = 'a') {
    return "[s]\r\n" + QByteArray(key) + "=" + QByteArray(length, fill) + "\r\n";
}

struct StringRow {
    const char* name;
    // A missing file and an empty one are separate cases: an empty QByteArray still makes the test
    // create a file of zero bytes.
    std::optional<QByteArray> file;  // nullopt: there is no file at all
    QString section;
    QString key;
    QString defaultValue;
    QString expected;
};

// The default "DEF" occurs in none of the files. A row expecting it therefore proves that nothing
// was found, while a row expecting "" proves that the key was found with an empty value.
std::vector<StringRow> stringRows() {
    const QString dflt = QStringLiteral("DEF");
    // The rows fix an order of steps: trim blanks, remove one matching pair of quotes, then cut to
    // 2047 characters. Take 2047 letters q in quotes, 2049 characters in all: cutting first would
    // leave the opening quote and 2046 letters, with no closing quote to pair it with. Lookup
    // stops at the first section of a matching name, so a repeated section adds no keys to it.
    return {
        {"plain value", QByteArray("[pop3]\r\nAddress=mail.example\r\n"), "pop3", "Address", dflt,
         "mail.example"},
        {"section and key match without regard to case", QByteArray("[POP3]\r\naddress=mail.example\r\n"),
         "Pop3", "ADDRESS", dflt, "mail.example"},
        {"Cyrillic section and key match without regard to case", cp1251("[Настройки]\r\nИмя=значение\r\n"),
         QString::fromUtf8("НАСТРОЙКИ"), QString::fromUtf8("иМЯ"), dflt, QString::fromUtf8("значение")},
        {"blanks around key, value and section name trimmed",
         QByteArray(" \t[  smtp \t] \r\n \t Port \t=  \t 25 x \t \r\n"), "smtp", "Port", dflt, "25 x"},
        {"double quotes removed", QByteArray("[s]\nk=\"quoted value\"\n"), "s", "k", dflt, "quoted value"},
        {"single quotes removed", QByteArray("[s]\nk='quoted value'\n"), "s", "k", dflt, "quoted value"},
        {"quotes removed after trimming, inner blanks kept", QByteArray("[s]\nk=   \"  in  \"   \n"), "s",
         "k", dflt, "  in  "},
        {"only one pair of quotes removed", QByteArray("[s]\nk=''x''\n"), "s", "k", dflt, "'x'"},
        {"empty quotes give an empty value", QByteArray("[s]\nk=\"\"\n"), "s", "k", dflt, ""},
        {"a single quote character is kept", QByteArray("[s]\nk=\"\n"), "s", "k", dflt, "\""},
        {"mismatched quotes kept", QByteArray("[s]\nk=\"x'\n"), "s", "k", dflt, "\"x'"},
        {"quote at one end only kept", QByteArray("[s]\nk=\"abc\n"), "s", "k", dflt, "\"abc"},
        {"value with '=' inside", QByteArray("[s]\nk = a=b = c\n"), "s", "k", dflt, "a=b = c"},
        {"3000-character value cut to 2047", longValue("k", 3000), "s", "k", dflt, QString(2047, u'a')},
        {"100 KB value cut to 2047", longValue("k", 100 * 1024, 'z'), "s", "k", dflt, QString(2047, u'z')},
        {"value of exactly 2047 characters kept whole", longValue("k", 2047), "s", "k", dflt,
         QString(2047, u'a')},
        {"quotes removed before the cut", "[s]\nk=\"" + QByteArray(2047, 'q') + "\"\n", "s", "k", dflt,
         QString(2047, u'q')},
        {"key present with empty value gives empty text", QByteArray("[s]\nk=\n"), "s", "k", dflt, ""},
        {"key present with blanks only gives empty text", QByteArray("[s]\nk= \t \n"), "s", "k", dflt, ""},
        {"missing file gives the default", std::nullopt, "s", "k", dflt, dflt},
        {"empty file gives the default", QByteArray(), "s", "k", dflt, dflt},
        {"missing section gives the default", QByteArray("[other]\nk=v\n"), "s", "k", dflt, dflt},
        {"missing key gives the default", QByteArray("[s]\nother=v\n"), "s", "k", dflt, dflt},
        {"CR LF line ends", QByteArray("[s]\r\na=1\r\nb=2\r\n"), "s", "b", dflt, "2"},
        {"LF line ends", QByteArray("[s]\na=1\nb=2\n"), "s", "b", dflt, "2"},
        {"mixed line ends", QByteArray("[s]\r\na=1\nb=2\r\n"), "s", "a", dflt, "1"},
        {"last line without line end", QByteArray("[s]\r\nb=2"), "s", "b", dflt, "2"},
        {"last line ending in a lone CR", QByteArray("[s]\r\nb=2\r"), "s", "b", dflt, "2"},
        {"keys before any section ignored", QByteArray("k=early\n[s]\nother=v\n"), "s", "k", dflt, dflt},
        {"keys before any section not found under an empty name", QByteArray("k=early\n[s]\n"), "", "k", dflt,
         dflt},
        {"comment line ignored", QByteArray("[s]\n;k=commented\n"), "s", "k", dflt, dflt},
        {"indented comment line ignored", QByteArray("[s]\n  ;k=commented\nk=real\n"), "s", "k", dflt,
         "real"},
        {"';' inside a value is part of it", QByteArray("[s]\nk=a ; b\n"), "s", "k", dflt, "a ; b"},
        {"line without '=' ignored", QByteArray("[s]\nk\nk=v\n"), "s", "k", dflt, "v"},
        {"duplicate key: first wins", QByteArray("[s]\nk=first\nK=second\n"), "s", "k", dflt, "first"},
        {"duplicate section: the first one is used", QByteArray("[s]\nk=first\n[S]\nk=second\n"), "s", "k",
         dflt, "first"},
        {"duplicate section: a key only in the later one is not found",
         QByteArray("[s]\na=1\n[s]\nk=second\n"), "s", "k", dflt, dflt},
        {"section ends at the next header", QByteArray("[s]\n[t]\nk=v\n"), "s", "k", dflt, dflt},
        {"text after the closing bracket ignored", QByteArray("[s] junk\nk=v\n"), "s", "k", dflt, "v"},
        {"cp1251 bytes decoded",
         QByteArray("[\xD2\xE5\xEC\xE0]\r\n\xCA\xEB\xFE\xF7=\xCF\xF0\xE8\xE2\xE5\xF2\r\n"),
         QString::fromUtf8("Тема"), QString::fromUtf8("Ключ"), dflt, QString::fromUtf8("Привет")},
        {"UTF-8 byte order mark skipped", QByteArray("\xEF\xBB\xBF[s]\nk=v\n"), "s", "k", dflt, "v"},
    };
}

TEST(ProfileFile, ReadString) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int index = 0;
    for (const StringRow& row : stringRows()) {
        SCOPED_TRACE(row.name);
        // The index moves on for every row, including those without a file, so a row with nullopt
        // gets a path that no earlier row has written.
        const QString path = dir.filePath(QStringLiteral("row%1.ini").arg(index++));
        if (row.file) {
            // The file object lives in this block alone: its destructor flushes and closes the
            // file before load opens the same path.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(*row.file), row.file->size());
        }
        const ProfileFile loaded = ProfileFile::load(path);
        const QString got = loaded.readString(row.section, row.key, row.defaultValue);
        // Comparing inside EXPECT_TRUE keeps gtest from printing both values in full; describe
        // supplies the short form. QString treats null and empty as equal, so a row expecting ""
        // accepts either.
        EXPECT_TRUE(got == row.expected)
            << "got " << describe(got) << ", expected " << describe(row.expected);
        // The same bytes must read alike without a file. A row with nullopt has no bytes to pass,
        // so it is tested through load alone.
        if (row.file) {
            const QString direct =
                ProfileFile::fromBytes(*row.file).readString(row.section, row.key, row.defaultValue);
            EXPECT_TRUE(direct == row.expected)
                << "fromBytes: got " << describe(direct) << ", expected " << describe(row.expected);
        }
    }
}

TEST(ProfileFile, CyrillicValueRoundTripsThroughCp1251File) {
    const QString value = QString::fromUtf8("Запрос аварийного сообщения №5 «ЁЖЯ»");
    const QByteArray bytes = "[Subject]\r\nValue=" + test_support::systemCp1251(value) + "\r\n";
    // The value starts at byte 17: 9 for "[Subject]", 2 for CR LF and 6 for "Value=". If the
    // section or key text changes, this number and the one in the size check must change with it.
    ASSERT_EQ(test_support::fromSystemCp1251(bytes.mid(17, value.size())), value);
    ASSERT_EQ(bytes.size(), 17 + value.size() + 2);  // one byte per character

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Brisklane.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // The file object stays in scope until the test ends, so it must be closed here for load to
    // see the buffered bytes.
    f.close();

    // Section and key are asked for in lower case, though the file has capitals. The default
    // differs from the stored value, so a failed lookup cannot pass.
    EXPECT_EQ(ProfileFile::load(path).readString("subject", "value", "request").toStdString(),
              value.toStdString());
}

TEST(ProfileFile, DirectoryInsteadOfFileGivesDefaults) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The path exists but cannot be read as a file; load must still return a usable profile that
    // answers with the defaults.
    EXPECT_EQ(ProfileFile::load(dir.path()).readString("s", "k", "d").toStdString(), "d");
    EXPECT_EQ(ProfileFile::load(dir.path()).readInteger("s", "k", 7), 7);
}

struct IntegerRow {
    const char* text;
    // An optional keeps a real zero apart from a failure: "0" and "-0" expect the number 0, "abc"
    // expects no number.
    std::optional<qint32> expected;  // nullopt: not a number, the default applies
};

// Decimal text must fit the signed range, so 2147483648 is refused. Hexadecimal text may fill all
// 32 bits and is read as two's complement: 0xFFFFFFFF gives -1, while 0x1FFFFFFFF needs 33 bits
// and is refused. Leading zeros do not count towards the size. A minus may stand before '$' (-$10
// is -16) but not before 0x. The lowest value is spelled -2147483647 - 1 because 2147483648 does
// not fit an int.
const IntegerRow kIntegerRows[] = {
    {"110", 110},
    {"0", 0},
    {"007", 7},
    {"0x6E", 110},
    {"0X6e", 110},
    {"0x0000000000FF", 255},
    {"$6E", 110},
    {"$6e", 110},
    {"-$10", -16},
    {"-5", -5},
    {"+7", 7},
    {"-0", 0},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"0xFFFFFFFF", -1},
    {"$FFFFFFFF", -1},
    {"0x7FFFFFFF", 2147483647},
    {"0x80000000", -2147483647 - 1},
    {"00000000000000000000012", 12},
    // Not numbers: each yields the default.
    {"", std::nullopt},
    {" ", std::nullopt},
    {"abc", std::nullopt},
    {"12abc", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"0x", std::nullopt},
    {"0X", std::nullopt},
    {"0x1FFFFFFFF", std::nullopt},
    {"$1FFFFFFFF", std::nullopt},
    {"1 2", std::nullopt},
    {" 12", std::nullopt},
    {"12 ", std::nullopt},
    {"0xZZ", std::nullopt},
    {"0x-5", std::nullopt},
    {"0x 5", std::nullopt},
    {"-0x5", std::nullopt},
    {"$", std::nullopt},
    {"-$", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"--5", std::nullopt},
    {"1.5", std::nullopt},
    {"1e3", std::nullopt},
};

TEST(ProfileFile, ParseInteger) {
    for (const IntegerRow& row : kIntegerRows) {
        SCOPED_TRACE(std::string("text \"") + row.text + "\"");
        // parseInteger itself does not trim, so " 12" must give no number here, although the same
        // text read from a file gives 12.
        EXPECT_EQ(ProfileFile::parseInteger(QString::fromLatin1(row.text)), row.expected);
    }
}

TEST(ProfileFile, ReadIntegerFromFile) {
    // No row expects 4242, so getting it back can only mean that the default was used.
    constexpr qint32 kDefault = 4242;
    for (const IntegerRow& row : kIntegerRows) {
        SCOPED_TRACE(std::string("value \"") + row.text + "\"");
        const ProfileFile profile = ProfileFile::fromBytes("[pop3]\r\nPort=" + QByteArray(row.text) + "\r\n");
        // Blanks around the value are trimmed before the number is read, so " 12" and "12 "
        // read as 12 from a file, and " " is an empty value.
        const QString trimmed = QString::fromLatin1(row.text).trimmed();
        // The table's result holds for the text as written. Where trimming changes the text, the
        // expectation comes from parseInteger on the trimmed form: " " becomes empty, gives no
        // number and ends as 4242.
        const std::optional<qint32> expected =
            trimmed == QString::fromLatin1(row.text) ? row.expected : ProfileFile::parseInteger(trimmed);
        EXPECT_EQ(profile.readInteger("POP3", "port", kDefault), expected.value_or(kDefault));
    }
}

TEST(ProfileFile, ReadIntegerSpecialCases) {
    // The smtp value is quoted hexadecimal: 0x6E is 6 * 16 + 14 = 110, which differs from the
    // default of 25 passed for it. In the same way 15 differs from its default of 10, so neither
    // check can pass by falling back.
    const ProfileFile profile =
        ProfileFile::fromBytes("[pop3]\nPort=\n[smtp]\nPort=\"0x6E\"\n[CheckTime]\nValue=  '15'  \n");
    SCOPED_TRACE("integer special cases");
    EXPECT_EQ(profile.readInteger("pop3", "Port", 110), 110) << "empty value gives the default";
    EXPECT_EQ(profile.readInteger("smtp", "Port", 25), 110) << "quotes removed before reading";
    EXPECT_EQ(profile.readInteger("CheckTime", "Value", 10), 15) << "blanks and quotes removed";
    EXPECT_EQ(profile.readInteger("TAGS", "Count", 4), 4) << "missing section gives the default";
    EXPECT_EQ(profile.readInteger("pop3", "Missing", -3), -3) << "missing key gives the default";
    // Here the parent directory is absent as well as the file. The check relies on the temporary
    // directory holding no entry of that name.
    EXPECT_EQ(
        ProfileFile::load(QDir::temp().filePath("no-such-dir-bl/none.ini")).readInteger("pop3", "Port", 110),
        110)
        << "missing file gives the default";
}

}  // namespace
