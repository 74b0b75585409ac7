// Configuration files the program was not written for, read by the real start-up: UTF-8 with a
// byte-order mark, UTF-16 in either byte order, values of 100 KB, NUL bytes and binary garbage.
// Each gives the defaults, the values as code page 1251 reads them, or a value cut to 2047
// characters, and nothing else: every setting and every row of the tag table is compared, and
// nothing is created beside the program but the spool folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <algorithm>

#include "shell/Startup.h"
#include "tests/hostile/HostileSupport.h"
#include "tests/support/SystemCp1251.h"
#include "tests/tags/FakeTagAccess.h"

namespace {

using bl::shell::ProfileFile;

// The settings and the tag table as "name=value" lines; the program's folder reads as <dir>.
using Snapshot = QMap<QString, QString>;

// The note for the sections whose password goes in clear.
const QString kPasswordInClear =
    QStringLiteral(": %1 Security=none: пароль передаётся по сети открытым текстом");

Snapshot defaults() {
    using D = bl::shell::SettingDefaults;
    Snapshot s{
        {"Pop3Host", D::Pop3Host},
        {"Pop3Port", QString::number(D::Pop3Port)},
        {"SmtpHost", D::SmtpHost},
        {"SmtpPort", QString::number(D::SmtpPort)},
        {"UserLogin", D::UserLogin},
        {"UserServer", D::UserServer},
        {"UserPassword", D::UserPassword},
        {"PeerAddress", D::PeerAddress},
        {"RequestSubject", D::RequestSubject},
        {"CheckTimeMinutes", QString::number(D::CheckTimeMinutes)},
        {"BaseDir", "<dir>"},
        {"SpoolSubDir", D::SpoolSubDir},
        {"EventLogFile", ""},
        {"Pop3Security", "0"},
        {"Pop3CAFile", ""},
        {"Pop3TimeoutSeconds", "60"},
        {"SmtpSecurity", "0"},
        {"SmtpCAFile", ""},
        {"SmtpTimeoutSeconds", "60"},
        // The default password would go in clear both ways: a note says so.
        {"problems", kPasswordInClear.arg(QStringLiteral("[pop3], [smtp]"))},
        {"settingsShown", "1"},
        {"TagCount", QString::number(D::TagCount)},
    };
    for (int row = 1; row <= D::TagCount; ++row)
        s[QStringLiteral("Tag_%1").arg(row)] = D::TagName + QStringLiteral(" | 0 | ") + D::TagMessage;
    return s;
}

Snapshot snapshot(const bl::shell::ProgramState& state, const QString& programDir) {
    const bl::shell::Settings& s = state.settings;
    const auto shown = [&](QString text) { return text.replace(programDir, QStringLiteral("<dir>")); };
    Snapshot out{
        {"Pop3Host", s.Pop3Host},
        {"Pop3Port", QString::number(s.Pop3Port)},
        {"SmtpHost", s.SmtpHost},
        {"SmtpPort", QString::number(s.SmtpPort)},
        {"UserLogin", s.UserLogin},
        {"UserServer", s.UserServer},
        {"UserPassword", s.UserPassword},
        {"PeerAddress", s.PeerAddress},
        {"RequestSubject", s.RequestSubject},
        {"CheckTimeMinutes", QString::number(s.CheckTimeMinutes)},
        {"BaseDir", shown(s.BaseDir)},
        {"SpoolSubDir", s.SpoolSubDir},
        {"EventLogFile", shown(s.EventLogFile)},
        {"Pop3Security", QString::number(int(s.Pop3Security))},
        {"Pop3CAFile", shown(s.Pop3CAFile)},
        {"Pop3TimeoutSeconds", QString::number(s.Pop3TimeoutSeconds)},
        {"SmtpSecurity", QString::number(int(s.SmtpSecurity))},
        {"SmtpCAFile", shown(s.SmtpCAFile)},
        {"SmtpTimeoutSeconds", QString::number(s.SmtpTimeoutSeconds)},
        {"problems", s.problems.join(u'\n')},
        {"settingsShown", state.settingsShown ? "1" : "0"},
        {"TagCount", QString::number(state.MonitoredTags.rowCount())},
    };
    const bl::tags::MonitoredTags& t = state.MonitoredTags;
    for (int row = 1; row <= t.rowCount(); ++row)
        out[QStringLiteral("Tag_%1").arg(row)] =
            t.cell(row, bl::tags::MonitoredTags::NameColumn) + QStringLiteral(" | ") +
            t.cell(row, bl::tags::MonitoredTags::ValueColumn) + QStringLiteral(" | ") +
            t.cell(row, bl::tags::MonitoredTags::MessageColumn);
    return out;
}

QStringList lines(const Snapshot& s) {
    QStringList out;
    for (auto it = s.begin(); it != s.end(); ++it) out << it.key() + u'=' + it.value();
    return out;
}

struct ConfigRow {
    const char* name;
    QByteArray ini;
    Snapshot changes;           // what differs from the defaults
    QStringList removed = {};   // snapshot lines that are gone (tag rows beyond Count)
    bool spoolRefused = false;  // start-up ends with the cannot-create error for the spool
};

void PrintTo(const ConfigRow& row, std::ostream* os) {
    *os << row.name;
}

QByteArray utf16(const QString& text, QStringConverter::Encoding encoding, bool withMark) {
    QStringEncoder encode(encoding,
                          withMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encode(text);
}

// How code page 1251 reads the UTF-8 bytes of `text`.
QString asCp1251(const QString& text) {
    return test_support::fromSystemCp1251(text.toUtf8());
}

const qsizetype k100KB = qsizetype(100) * 1024;
const qsizetype kCut = ProfileFile::kMaxValueLength;

std::vector<ConfigRow> configRows() {
    // A configuration that would change many settings if it were read as meant.
    const QString meant = QStringLiteral(
        "[pop3]\r\nAddress=pop.plant.local\r\nPort=995\r\nSecurity=tls\r\n[CheckTime]\r\nValue=1\r\n"
        "[Subject]\r\nValue=Запрос\r\n[TAGS]\r\nCount=1\r\nTag_1=Насос1\r\n[smtp]\r\nPort=26\r\n");
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray nul(1, '\0');
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i) garbage += char(0x80 + (i * 7) % 0x80);

    return {
        // A byte-order mark is passed over; the rest is code page 1251, so ASCII reads as meant and
        // the Cyrillic letters as code page 1251 reads their UTF-8 bytes.
        {"utf8_with_byte_order_mark",
         bom + meant.toUtf8(),
         {{"Pop3Host", "pop.plant.local"},
          {"Pop3Port", "995"},
          {"Pop3Security", "1"},
          {"CheckTimeMinutes", "1"},
          {"RequestSubject", asCp1251(QStringLiteral("Запрос"))},
          {"TagCount", "1"},
          {"Tag_1", asCp1251(QStringLiteral("Насос1")) + QStringLiteral(" | 0 | 1")},
          {"SmtpPort", "26"},
          {"problems", kPasswordInClear.arg(QStringLiteral("[smtp]"))}},
         {"Tag_2", "Tag_3", "Tag_4"}},
        // UTF-16: no line is a section header, so everything takes its default.
        {"utf16_little_endian_with_byte_order_mark", utf16(meant, QStringConverter::Utf16LE, true), {}},
        {"utf16_big_endian_with_byte_order_mark", utf16(meant, QStringConverter::Utf16BE, true), {}},
        {"utf16_little_endian_without_byte_order_mark", utf16(meant, QStringConverter::Utf16LE, false), {}},
        {"utf16_big_endian_without_byte_order_mark", utf16(meant, QStringConverter::Utf16BE, false), {}},

        // Values of 100 KB are cut to 2047 characters; a number of 100 KB digits is no number.
        {"text_value_of_100KB",
         "[Subject]\r\nValue=" + QByteArray(k100KB, 'x') + "\r\n",
         {{"RequestSubject", QString(kCut, u'x')}}},
        {"quoted_value_of_100KB",
         "[Password]\r\nValue=\"" + QByteArray(k100KB, 'p') + "\"\r\n",
         {{"UserPassword", QString(kCut, u'p')}}},
        {"cp1251_value_of_100KB",
         "[From_Name]\r\nValue=" + QByteArray(k100KB, '\xE0') + "\r\n",
         {{"PeerAddress", QString(kCut, QChar(0x0430))}}},
        {"port_of_100KB_digits", "[pop3]\r\nPort=" + QByteArray(k100KB, '1') + "\r\n", {}},
        {"check_time_cut_to_its_leading_zeros",
         "[CheckTime]\r\nValue=" + QByteArray(k100KB, '0') + "7\r\n",
         {{"CheckTimeMinutes", "0"}}},
        {"tag_name_of_100KB",
         "[TAGS]\r\nCount=1\r\nTag_1=" + QByteArray(k100KB, 'T') + "\r\n",
         {{"TagCount", "1"}, {"Tag_1", QString(kCut, u'T') + QStringLiteral(" | 0 | 1")}},
         {"Tag_2", "Tag_3", "Tag_4"}},
        {"line_of_100KB_without_equals_sign",
         "[pop3]\r\n" + QByteArray(k100KB, 'a') + "\r\nPort=111\r\n",
         {{"Pop3Port", "111"}}},
        {"section_name_of_100KB",
         "[" + QByteArray(k100KB, 's') + "]\r\nPort=1\r\n[smtp]\r\nPort=26\r\n",
         {{"SmtpPort", "26"}}},
        {"key_name_of_100KB",
         "[smtp]\r\n" + QByteArray(k100KB, 'k') + "=1\r\nPort=27\r\n",
         {{"SmtpPort", "27"}}},
        {"spool_folder_of_100KB",
         "[SaveDirectory]\r\nSubDir=" + QByteArray(k100KB, 'd') + "\r\n",
         {{"SpoolSubDir", QString(kCut, u'd')}, {"settingsShown", "0"}},
         {},
         true},

        // NUL bytes stay in the text they stand in; a number holding one is no number.
        {"nul_bytes_in_values",
         "[CheckTime]\r\nValue=5" + nul + "\r\n[Subject]\r\nValue=req" + nul + "uest\r\n",
         {{"RequestSubject", QStringLiteral("req") + QChar(u'\0') + QStringLiteral("uest")}}},
        {"nul_bytes_only", QByteArray(4096, '\0'), {}},
        {"binary_garbage", garbage, {}},
        {"empty_file", QByteArray(), {}},
    };
}

struct RecordingHost final : bl::shell::StartupHost {
    QStringList errors;
    int quitRequests = 0;
    void showError(const QString& text) override { errors << text; }
    void requestQuit() override { ++quitRequests; }
};

class HostileConfig : public ::testing::TestWithParam<ConfigRow> {};

TEST_P(HostileConfig, GivesDefaultsOrTheCutValueAndNothingElse) {
    const ConfigRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile ini(dir.filePath(QStringLiteral("Brisklane.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ASSERT_EQ(ini.write(row.ini), row.ini.size());
    }

    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))};
    bl::shell::EventLog log{clock};
    QStringList logged;
    log.setSink([&logged](const QString& line) { logged << line; });
    RecordingHost host;
    bl::shell::ProgramState state;
    FakeTagAccess station;

    QString error;
    try {
        bl::shell::FormCreate(state, &station, dir.path(), log, host);
    } catch (const bl::shell::StartupError& e) {
        error = QString::fromUtf8(e.what());
    }

    Snapshot expected = defaults();
    for (auto it = row.changes.begin(); it != row.changes.end(); ++it) expected[it.key()] = it.value();
    for (const QString& key : row.removed) expected.remove(key);
    EXPECT_EQ(lines(snapshot(state, dir.path())), lines(expected));

    QStringList created =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (row.spoolRefused) {
        // The message names the folder as the system writes paths (backslashes on Windows).
        EXPECT_TRUE(error.startsWith(QStringLiteral("Невозможно создать каталог \"") +
                                     QDir::toNativeSeparators(dir.path())))
            << error.left(200).toStdString();
        EXPECT_EQ(created, QStringList{QStringLiteral("Brisklane.ini")});
    } else {
        EXPECT_EQ(error, QString());
        EXPECT_EQ(created, (QStringList{QStringLiteral("Brisklane.ini"), QStringLiteral("requests")}));
    }
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_EQ(host.quitRequests, 0);
    // The start and the project name, then at most notes about the file and about what would travel
    // in clear: each one short line of printable text, whatever the file holds.
    ASSERT_GE(logged.size(), 2);
    EXPECT_TRUE(logged[0].endsWith(QStringLiteral(": Запуск приложения")));
    EXPECT_TRUE(logged[1].contains(QStringLiteral(": WinCC Проект - ")));
    for (const QString& note : logged.mid(2)) {
        EXPECT_TRUE(
            note.contains(QStringLiteral(": Файл настроек")) ||
            note.contains(QStringLiteral(": Неизвестное значение")) ||
            note.contains(QStringLiteral(" Security=none: пароль передаётся по сети открытым текстом")) ||
            note.contains(QStringLiteral(" Auth=oauth2 при Security=none: токен без шифрования")))
            << note.left(200).toStdString();
        EXPECT_LE(note.size(), 400) << note.left(200).toStdString();
        EXPECT_FALSE(std::any_of(note.begin(), note.end(), [](QChar c) { return c.unicode() < 0x20; }))
            << note.left(200).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileConfig, ::testing::ValuesIn(configRows()),
                         [](const ::testing::TestParamInfo<ConfigRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
