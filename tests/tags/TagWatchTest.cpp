// The tag watch over a fake station and a real spool folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <algorithm>

#include "spool/Spool.h"
#include "tags/TagWatch.h"
#include "tests/tags/FakeTagAccess.h"

using bl::tags::MonitoredTags;
#include "tests/support/FileTimes.h"

namespace {

class TagWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        spoolDir = dir.path() + QStringLiteral("/requests/");
        ASSERT_TRUE(QDir().mkdir(spoolDir));
        env.library = &station;
        env.table = &table;
        env.spoolDir = spoolDir;
        env.clock = &clock;
        env.log = [this](const QString& text) { events << text; };
        env.rowChanged = [this](int row) { events << QStringLiteral("row %1 shown").arg(row); };
        env.stopWatch = [this] { events << QStringLiteral("watch stopped"); };
        env.requestQuit = [this] { events << QStringLiteral("quit"); };
    }

    void setRows(const QList<std::array<QString, 3>>& rows) {
        table.setStandardHeadings();
        table.setRowCount(rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            for (int c = 0; c < 3; ++c) {
                table.setCell(i + 1, static_cast<MonitoredTags::Column>(c), rows[i][c]);
            }
        }
    }

    QStringList folders() const {
        return QDir(spoolDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QByteArray requestOf(const QString& folder) const {
        QFile f(bl::spool::filePath(spoolDir, folder, bl::spool::kRequestFileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    QString spoolDir;
    FakeTagAccess station;
    MonitoredTags table;
    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 33))};
    QStringList events;
    bl::tags::TagWatchEnvironment env;
};

TEST_F(TagWatchTest, NoChangeFilesNothingAndLogsNothing) {
    setRows({{"Pump1_Fault", "5", "101"}, {"Level", "-3", "102"}});
    station.values = {{"Pump1_Fault", 5}, {"Level", -3}};
    bl::tags::Timer_TagTimer(env);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(folders().isEmpty());
    EXPECT_EQ(station.calls, (QStringList{"read Pump1_Fault", "read Level", "status"}));
}

TEST_F(TagWatchTest, ChangeFilesAFiveLineAlarmRequest) {
    setRows({{"Pump1_Fault", "5", "101"}});
    station.values = {{"Pump1_Fault", 7}};
    bl::tags::Timer_TagTimer(env);
    EXPECT_EQ(table.cell(1, MonitoredTags::ValueColumn), "7");
    EXPECT_EQ(folders(), QStringList{"0__Pump1_Fault__2011_03_27__14_05_33"});
    EXPECT_EQ(requestOf(folders().at(0)),
              QByteArray("AlarmTag\r\nRus\r\n27.03.2011 14:04\r\n27.03.2011 14:06\r\n101\r\n"));
    EXPECT_EQ(events, (QStringList{"row 1 shown", ": Формирование запроса по тегу Pump1_Fault",
                                   ": Запрос сформирован"}));
    EXPECT_EQ(station.calls.last(), "status");
}

TEST_F(TagWatchTest, RequestTimesDropTheSecondsAcrossMidnight) {
    const struct {
        QDateTime now;
        const char* start;
        const char* end;
    } rows[] = {
        {QDateTime(QDate(2011, 3, 27), QTime(14, 5, 33)), "27.03.2011 14:04", "27.03.2011 14:06"},
        {QDateTime(QDate(2011, 3, 28), QTime(0, 0, 30)), "27.03.2011 23:59", "28.03.2011 00:01"},
    };
    for (const auto& row : rows) {
        const QByteArray text = bl::tags::alarmRequestText(QStringLiteral("7"), row.now);
        EXPECT_EQ(text, QByteArray("AlarmTag\r\nRus\r\n") + row.start + "\r\n" + row.end + "\r\n7\r\n")
            << row.start;
    }
    // The message number is written as the table holds it, in code page 1251.
    QStringEncoder encode("windows-1251");
    const QByteArray tail = encode(QStringLiteral("№5\r\n"));
    EXPECT_TRUE(bl::tags::alarmRequestText(QStringLiteral("№5"), rows[0].now).endsWith(tail));
}

TEST_F(TagWatchTest, TwoChangesInOneTickFileTwoRequestsInRowOrder) {
    setRows({{"B_Second", "0", "2"}, {"A_First", "0", "1"}});
    station.values = {{"B_Second", 1}, {"A_First", 1}};
    bl::tags::Timer_TagTimer(env);
    EXPECT_EQ(events,
              (QStringList{"row 1 shown", ": Формирование запроса по тегу B_Second", ": Запрос сформирован",
                           "row 2 shown", ": Формирование запроса по тегу A_First", ": Запрос сформирован"}));
    EXPECT_EQ(folders().size(), 2);
}

TEST_F(TagWatchTest, SameTagInTwoRowsFailsOnTheSecondAndEndsTheTick) {
    setRows({{"Pump", "0", "1"}, {"Pump", "0", "2"}, {"Other", "0", "3"}});
    station.values = {{"Pump", 4}, {"Other", 9}};
    EXPECT_THROW(bl::tags::Timer_TagTimer(env), bl::spool::SpoolError);
    EXPECT_EQ(table.cell(2, MonitoredTags::ValueColumn), "4") << "the value is shown before the filing fails";
    EXPECT_EQ(table.cell(3, MonitoredTags::ValueColumn), "0") << "later rows are not compared in this tick";
    EXPECT_FALSE(station.calls.contains("status"));
    EXPECT_EQ(folders(), QStringList{"0__Pump__2011_03_27__14_05_33"});
    EXPECT_EQ(requestOf(folders().at(0)).right(3), QByteArray("1\r\n"));

    // The next tick runs normally and does not file the already shown change again.
    events.clear();
    bl::tags::Timer_TagTimer(env);
    EXPECT_EQ(events,
              (QStringList{"row 3 shown", ": Формирование запроса по тегу Other", ": Запрос сформирован"}));
}

TEST_F(TagWatchTest, RefusedTagNameIsNeverFiledOutsideTheSpool) {
    setRows({{"../escape", "0", "1"}});
    station.values = {{"../escape", 1}};
    EXPECT_THROW(bl::tags::Timer_TagTimer(env), bl::spool::SpoolError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"requests"});
    EXPECT_TRUE(folders().isEmpty());
}

TEST_F(TagWatchTest, ShutdownRemovesFreshPendingRequestsAndEnds) {
    setRows({{"Pump1_Fault", "5", "101"}});
    station.values = {{"Pump1_Fault", 6}};
    station.status = 1;
    // An older pending request (10 s before the tick) and a reported one stay.
    const QDateTime tick = clock.now();
    for (const QString& old :
         {QStringLiteral("0__2011_03_27__14_05_00"), QStringLiteral("1__2011_03_27__14_05_32")}) {
        bl::spool::fileRequest(spoolDir, old, "tlg\r\n");
        ASSERT_TRUE(test_support::setLastWriteTime(spoolDir + old, tick.addSecs(-10)));
    }
    bl::tags::Timer_TagTimer(env);
    EXPECT_EQ(events, (QStringList{"row 1 shown", ": Формирование запроса по тегу Pump1_Fault",
                                   ": Запрос сформирован", "watch stopped", "quit"}));
    // The request filed in this very tick (written now, later than the tick's time) is gone.
    EXPECT_EQ(folders(), (QStringList{"0__2011_03_27__14_05_00", "1__2011_03_27__14_05_32"}));
}

TEST_F(TagWatchTest, ProjectStatusOtherThanOneChangesNothing) {
    setRows({{"Pump1_Fault", "5", "101"}});
    station.values = {{"Pump1_Fault", 5}};
    for (int status : {0, 2}) {
        station.status = status;
        bl::tags::Timer_TagTimer(env);
    }
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(TagWatchTest, WithoutTheLibraryTheWatchDoesNothing) {
    setRows({{"Pump1_Fault", "5", "101"}});
    env.library = nullptr;
    bl::tags::Timer_TagTimer(env);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(station.calls.isEmpty());
}

// The period of a filed alarm request: lines 2 and 3 (local, minutes).
struct Period {
    QDateTime start;
    QDateTime end;
};

class HoldTest : public TagWatchTest {
  protected:
    void SetUp() override {
        TagWatchTest::SetUp();
        env.holds = &holds;
        setRows({{"Pump1_Fault", "0", "101"}});
        station.values = {{"Pump1_Fault", 0}};
    }

    // Ticks every 2 s for `seconds` more, the tag toggling at every tick for which `toggling` says
    // so (given the seconds since the first tick). Returns the times of the changes.
    QList<QDateTime> run(int seconds, const std::function<bool(int second)>& toggling) {
        QList<QDateTime> changes;
        for (const int end = elapsed + seconds; elapsed < end; elapsed += 2) {
            const int t = elapsed;
            clock.set(start.addSecs(t));
            if (toggling(t)) {
                station.values["Pump1_Fault"] = 1 - station.values["Pump1_Fault"];
                changes << clock.now();
            }
            bl::tags::Timer_TagTimer(env);
            // The table shows every new value at once, held or not.
            EXPECT_EQ(table.cell(1, MonitoredTags::ValueColumn),
                      QString::number(station.values["Pump1_Fault"]))
                << "at second " << t;
        }
        return changes;
    }

    QList<Period> periods() const {
        QList<Period> out;
        for (const QString& folder : folders()) {
            const QList<QByteArray> lines = requestOf(folder).split('\n');
            const auto at = [&](int i) {
                return QDateTime::fromString(QString::fromLatin1(lines.value(i).trimmed()),
                                             QStringLiteral("dd.MM.yyyy HH:mm"));
            };
            out << Period{at(2), at(3)};
        }
        return out;
    }

    // The number of changes the log says the held requests cover, added up.
    int coveredByHeldRequests() const {
        static const QRegularExpression covered(QStringLiteral("изменений за время задержки: (\\d+)\\)$"));
        int sum = 0;
        for (const QString& e : events) {
            const auto m = covered.match(e);
            if (m.hasMatch())
                sum += m.captured(1).toInt();
        }
        return sum;
    }

    std::vector<bl::tags::TagHold> holds;
    const QDateTime start{QDate(2011, 3, 27), QTime(14, 0, 0)};
    int elapsed = 0;
};

TEST_F(HoldTest, AFlappingTagFilesOneRequestPerHoldCoveringEveryChange) {
    env.holdMinutes = 5;
    // Toggling every 2 s for 10 minutes, then quiet for another 10.
    const QList<QDateTime> changes = run(20 * 60, [](int t) { return t < 10 * 60; });

    ASSERT_EQ(folders().size(), 3) << events.join(u'\n').toStdString();
    const QList<Period> filed = periods();
    for (const QDateTime& change : changes) {
        // The alarm report asks for messages after the start and before the end of the period.
        const bool covered = std::any_of(filed.begin(), filed.end(), [&](const Period& p) {
            return p.start.isValid() && p.start < change && change < p.end;
        });
        EXPECT_TRUE(covered) << change.toString(Qt::ISODate).toStdString();
    }
    // The first change is filed at once; the log says how many changes the other two cover.
    EXPECT_EQ(1 + coveredByHeldRequests(), changes.size());
    EXPECT_EQ(events.filter(QStringLiteral(": Запрос сформирован")).size(), 3);
    // Each hold that held a change back says so once, with the time it ends.
    EXPECT_EQ(events.filter(QStringLiteral(": Изменение тега Pump1_Fault отложено до ")),
              (QStringList{": Изменение тега Pump1_Fault отложено до 14:05:00",
                           ": Изменение тега Pump1_Fault отложено до 14:10:00"}));
}

TEST_F(HoldTest, WithoutAHoldEveryChangeFilesARequest) {
    for (int minutes : {0, -3}) {
        SCOPED_TRACE(minutes);
        env.holdMinutes = minutes;
        const qsizetype before = folders().size();
        const QList<QDateTime> changes = run(40, [](int) { return true; });
        EXPECT_EQ(folders().size() - before, changes.size());
        EXPECT_EQ(events.filter(QStringLiteral("задержк")), QStringList());
        EXPECT_TRUE(holds.empty());
    }
}

TEST_F(HoldTest, AQuietHoldEndsAndTheNextChangeFilesAtOnce) {
    env.holdMinutes = 1;
    run(4 * 60, [](int t) { return t == 0 || t == 200; });
    const QList<Period> filed = periods();
    ASSERT_EQ(filed.size(), 2);
    // The change at 14:03:20, a minute after the quiet hold ended, is filed at once, as without holds.
    EXPECT_EQ(filed[1].start, QDateTime(QDate(2011, 3, 27), QTime(14, 2)));
    EXPECT_EQ(filed[1].end, QDateTime(QDate(2011, 3, 27), QTime(14, 4)));
    EXPECT_EQ(coveredByHeldRequests(), 0);
}

TEST_F(HoldTest, AProjectShutdownEndsTheProgramDuringAHoldAndForgetsTheHeldChanges) {
    env.holdMinutes = 10;
    run(10, [](int) { return true; });
    ASSERT_EQ(folders().size(), 1);
    events.clear();
    station.status = 1;
    run(2, [](int) { return true; });
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"watch stopped", "quit"}));
    // The end of the program files nothing more: the requests would be fresh ones, which the
    // shutdown removes.
    const QStringList left = folders();
    events.clear();
    bl::tags::fileHeldChanges(env, [](const std::exception_ptr&) { ADD_FAILURE() << "nothing to fail"; });
    EXPECT_TRUE(events.isEmpty()) << events.join(u'\n').toStdString();
    EXPECT_EQ(folders(), left);
}

// At the program's end every tag files what it holds back, as the end of its hold would.
TEST_F(TagWatchTest, TheEndFilesTheHeldChangesOfEveryTagOneRequestEach) {
    std::vector<bl::tags::TagHold> holds;
    env.holds = &holds;
    env.holdMinutes = 10;
    setRows({{"Pump1_Fault", "0", "101"}, {"Quiet", "0", "102"}, {"Level", "0", "103"}});
    const QDateTime start = clock.now();  // 14:05:33
    const auto tick = [&](int second, const QHash<QString, qint32>& values) {
        clock.set(start.addSecs(second));
        station.values = values;
        bl::tags::Timer_TagTimer(env);
    };
    tick(0, {{"Pump1_Fault", 1}, {"Level", 1}});  // filed at once, the holds begin
    tick(4, {{"Pump1_Fault", 2}, {"Level", 1}});  // held: 14:05:37
    tick(8, {{"Pump1_Fault", 3}, {"Level", 2}});  // held: 14:05:41
    ASSERT_EQ(folders().size(), 2);

    events.clear();
    clock.set(QDateTime(QDate(2011, 3, 27), QTime(14, 6, 10)));
    QStringList failures;
    const auto failed = [&failures](const std::exception_ptr&) { failures << QStringLiteral("failed"); };
    bl::tags::fileHeldChanges(env, failed);
    EXPECT_EQ(events,
              (QStringList{": Формирование запроса по тегу Pump1_Fault (изменений за время задержки: 2)",
                           ": Запрос сформирован",
                           ": Формирование запроса по тегу Level (изменений за время задержки: 1)",
                           ": Запрос сформирован"}));
    EXPECT_TRUE(failures.isEmpty());
    // From a minute before the first held change to a minute after the end.
    EXPECT_EQ(requestOf("0__Pump1_Fault__2011_03_27__14_06_10"),
              QByteArray("AlarmTag\r\nRus\r\n27.03.2011 14:04\r\n27.03.2011 14:07\r\n101\r\n"));
    EXPECT_EQ(requestOf("0__Level__2011_03_27__14_06_10"),
              QByteArray("AlarmTag\r\nRus\r\n27.03.2011 14:04\r\n27.03.2011 14:07\r\n103\r\n"));
    EXPECT_EQ(folders().size(), 4) << "the quiet tag files nothing";

    // Nothing is held any more: a second end files nothing.
    events.clear();
    clock.advanceSeconds(5);
    bl::tags::fileHeldChanges(env, failed);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(folders().size(), 4);
}

TEST_F(TagWatchTest, AHeldRequestThatCannotBeFiledIsReportedAndTheNextTagsAreStillFiled) {
    setRows({{"../escape", "1", "101"}, {"Pump1_Fault", "1", "102"}});
    const QDateTime until = clock.now().addSecs(300);
    std::vector<bl::tags::TagHold> holds{{until, 2, clock.now().addSecs(-30)},
                                         {until, 1, clock.now().addSecs(-20)}};
    env.holds = &holds;
    env.holdMinutes = 10;
    QStringList failures;
    bl::tags::fileHeldChanges(env, [&failures](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const bl::spool::SpoolError& e) {
            failures << QString::fromUtf8(e.what());
        } catch (...) {
            failures << QStringLiteral("another error");
        }
    });
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Невозможно создать каталог")))
        << failures[0].toStdString();
    EXPECT_EQ(folders(), QStringList{"0__Pump1_Fault__2011_03_27__14_05_33"});
    EXPECT_EQ(events.filter(QStringLiteral(": Запрос сформирован")).size(), 1);
    EXPECT_TRUE(holds.empty());
}

// A change whose request the spool cannot take (a full disk; here the spool is gone for a while)
// is kept: tried again quietly at every tick, it is filed at the first that can, covering the
// changes seen meanwhile from a minute before the first of them; a held tag then begins a new hold.
TEST_F(TagWatchTest, AChangeTheSpoolCannotTakeIsKeptAndFiledAtTheFirstTickThatCan) {
    for (const int holdMinutes : {0, 5}) {
        SCOPED_TRACE(holdMinutes);
        std::vector<bl::tags::TagHold> holds;
        env.holds = &holds;
        env.holdMinutes = holdMinutes;
        setRows({{"Pump1_Fault", "0", "101"}});
        const QDateTime start(QDate(2011, 3, 27), QTime(14, 5, 33));
        ASSERT_TRUE(QDir(spoolDir).removeRecursively());
        const auto tick = [&](int second, qint32 value) {
            clock.set(start.addSecs(second));
            station.values = {{"Pump1_Fault", value}};
            events.clear();
            bl::tags::Timer_TagTimer(env);
        };

        EXPECT_THROW(tick(0, 1), bl::spool::SpoolError) << "the first failure is shown";
        EXPECT_NO_THROW(tick(2, 2)) << "tried again quietly";
        EXPECT_EQ(events, QStringList{"row 1 shown"});

        ASSERT_TRUE(QDir().mkdir(spoolDir));  // space is back
        tick(64, 2);
        EXPECT_EQ(events,
                  (QStringList{": Формирование запроса по тегу Pump1_Fault (изменений за время задержки: 2)",
                               ": Запрос сформирован"}));
        EXPECT_EQ(folders(), QStringList{"0__Pump1_Fault__2011_03_27__14_06_37"});
        EXPECT_EQ(requestOf("0__Pump1_Fault__2011_03_27__14_06_37"),
                  QByteArray("AlarmTag\r\nRus\r\n27.03.2011 14:04\r\n27.03.2011 14:07\r\n101\r\n"));

        // Filed once; the next change is filed at once, or held when the tags are held.
        tick(66, 3);
        if (holdMinutes > 0) {
            EXPECT_EQ(events,
                      (QStringList{"row 1 shown", ": Изменение тега Pump1_Fault отложено до 14:11:37"}));
            EXPECT_EQ(folders().size(), 1);
        } else {
            EXPECT_EQ(events, (QStringList{"row 1 shown", ": Формирование запроса по тегу Pump1_Fault",
                                           ": Запрос сформирован"}));
            EXPECT_EQ(folders().size(), 2);
        }
    }
}

TEST_F(TagWatchTest, WithoutHoldsTheEndFilesNothing) {
    setRows({{"Pump1_Fault", "1", "101"}});
    bl::tags::fileHeldChanges(env, {});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(folders().isEmpty());
}

}  // namespace
