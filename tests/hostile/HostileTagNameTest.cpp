// Tag names that would lead a tag-watch request out of its place: path separators, "." and "..",
// NUL and other control characters. The tag watch files a request for a changed tag under a folder
// named after it; for these names the folder is refused with the cannot-create text, nothing is
// created in the spool or beside it, and the tick ends there.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include "spool/Spool.h"
#include "tags/TagWatch.h"
#include "tests/hostile/HostileSupport.h"
#include "tests/tags/FakeTagAccess.h"

namespace {

using bl::tags::MonitoredTags;

struct TagNameRow {
    const char* name;
    QString tag;
};

void PrintTo(const TagNameRow& row, std::ostream* os) {
    *os << row.name;
}

QString withChar(const char* before, char16_t c, const char* after) {
    return QString::fromLatin1(before) + QChar(c) + QString::fromLatin1(after);
}

std::vector<TagNameRow> tagNameRows() {
    return {
        {"slash", QStringLiteral("Pump/Fault")},
        {"leading_slash", QStringLiteral("/tmp/escaped")},
        {"trailing_slash", QStringLiteral("Pump/")},
        {"parent_folders", QStringLiteral("../../escaped")},
        {"parent_folder_then_name", QStringLiteral("../escaped")},
        {"dot_dot", QStringLiteral("..")},
        {"dot", QStringLiteral(".")},
        {"backslash", QStringLiteral("Pump\\Fault")},
        {"backslash_parent_folders", QStringLiteral("..\\..\\escaped")},
        {"nul", withChar("Pump", u'\0', "Fault")},
        {"nul_alone", QString(QChar(u'\0'))},
        {"newline", withChar("Pump", u'\n', "Fault")},
        {"carriage_return", withChar("Pump", u'\r', "Fault")},
        {"tab", withChar("Pump", u'\t', "Fault")},
        {"escape_sequence", withChar("", u'\x1b', "[31mPump")},
        {"bell", withChar("Pump", u'\x07', "")},
        {"unit_separator", withChar("Pump", u'\x1f', "Fault")},
        {"start_of_heading", withChar("", u'\x01', "")},
    };
}

class HostileTagName : public ::testing::TestWithParam<TagNameRow> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The spool lies two levels down, so that "../.." would still land inside the test's folder.
        spoolDir = root.path() + QStringLiteral("/base/requests/");
        ASSERT_TRUE(QDir().mkpath(spoolDir));
        env.library = &station;
        env.table = &table;
        env.spoolDir = spoolDir;
        env.clock = &clock;
        env.log = [this](const QString& text) { events << text; };
        env.rowChanged = [this](int row) { events << QStringLiteral("row %1 shown").arg(row); };
        env.stopWatch = [this] { events << QStringLiteral("watch stopped"); };
        env.requestQuit = [this] { events << QStringLiteral("quit"); };
    }

    // Every entry below the test's folder, hidden ones included, but for the two spool folders.
    QStringList everything() const {
        QStringList found;
        QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) found << QDir(root.path()).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    QTemporaryDir root;
    QString spoolDir;
    FakeTagAccess station;
    MonitoredTags table;
    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 33))};
    QStringList events;
    bl::tags::TagWatchEnvironment env;
};

TEST_P(HostileTagName, IsRefusedAndCreatesNothing) {
    const TagNameRow& row = GetParam();
    table.setStandardHeadings();
    table.setRowCount(2);
    table.setCell(1, MonitoredTags::NameColumn, row.tag);
    table.setCell(1, MonitoredTags::ValueColumn, QStringLiteral("0"));
    table.setCell(1, MonitoredTags::MessageColumn, QStringLiteral("101"));
    table.setCell(2, MonitoredTags::NameColumn, QStringLiteral("Level"));
    table.setCell(2, MonitoredTags::ValueColumn, QStringLiteral("0"));
    table.setCell(2, MonitoredTags::MessageColumn, QStringLiteral("102"));
    station.values = {{row.tag, 1}, {QStringLiteral("Level"), 5}};

    const QString folder = bl::spool::folderPath(spoolDir, bl::spool::TagRequestName(row.tag, clock.now()));
    QString shown = folder;
    shown.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
    const QString cannotCreate = QStringLiteral("Невозможно создать каталог: \" ") + shown + u'"';

    QString error;
    try {
        bl::tags::Timer_TagTimer(env);
    } catch (const bl::spool::SpoolError& e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_EQ(error, cannotCreate);
    EXPECT_EQ(everything(), (QStringList{QStringLiteral("base"), QStringLiteral("base/requests")}));
    // The change is shown, the request is announced and not filed, and the tick ends there: the
    // next row is not compared and the project status is not asked for.
    EXPECT_EQ(events, (QStringList{QStringLiteral("row 1 shown"),
                                   QStringLiteral(": Формирование запроса по тегу ") + row.tag}));
    EXPECT_EQ(table.cell(1, MonitoredTags::ValueColumn), QStringLiteral("1"));
    EXPECT_EQ(table.cell(2, MonitoredTags::ValueColumn), QStringLiteral("0"));
    EXPECT_FALSE(station.calls.contains(QStringLiteral("status")));
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileTagName, ::testing::ValuesIn(tagNameRows()),
                         [](const ::testing::TestParamInfo<TagNameRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
