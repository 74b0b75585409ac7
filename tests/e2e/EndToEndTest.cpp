// The whole road, with the window's own handlers driven by the test (the timers run in minutes):
// the stand-in station and its archive, the real tag library, dovecot and aiosmtpd on 127.0.0.1.
//   - a request mail is filed at start-up, answered with a tag report and mailed back;
//   - a tag change files an alarm request, answered with an alarm report and mailed back;
//   - the first road again with both mail servers signed in to with an OAuth 2.0 access token, over
//     TLS (a TLS front before aiosmtpd).
// Each reply is read from the correspondent's Maildir and its attachments compared byte for byte
// with the request's files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "shell/MainForm.h"
#include "signin/TokenFile.h"
#include "station/ArchiveStandIn.h"
#include "tags/IoTags.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/RealServers.h"
#include "tests/support/TlsFront.h"
#include "tests/support/WindowTimers.h"

namespace {

using namespace faults;

// The reply whose body names `folder`; an empty one when there is none.
DeliveredReply replyNaming(const QList<DeliveredReply>& replies, const QString& folder) {
    // Goes by the folder each reply's body names, not by its place in the list, and the first
    // match wins.
    for (const DeliveredReply& reply : replies) {
        if (reply.folder == folder)
            return reply;
    }
    // A non-fatal failure: the caller goes on with an empty reply, so its own comparisons fail as
    // well instead of reading past the list.
    ADD_FAILURE() << "no reply names " << qPrintable(folder);
    return {};
}

// Each test gets its own station folder, mailbox and program folder under one temporary directory.
// SetUp() prepares the station and the ini file, the test then adds archive data and mail,
// startForm() opens the window, and timer handlers fired by hand move a request through the spool.
class EndToEnd : public ::testing::Test {
  protected:
    // A skip or a fatal failure here keeps the test body from running, but TearDown() still runs,
    // so it has to cope with a window that was never made.
    void SetUp() override {
        if (!realServersUnavailable().isEmpty()) {
            GTEST_SKIP() << qPrintable(realServersUnavailable());
        }
        ASSERT_TRUE(dir.isValid());
        stationDir = dir.filePath("station-data");
        ASSERT_EQ(station({"init", stationDir, "--dsn", "CC_Plant_11_07_15"}), 0);
        // The tag watch needs a known starting value: the alarm test later sets this tag to 1,
        // which counts as a change only against this 0.
        ASSERT_EQ(station({"set-tag", stationDir, "Pump1_Fault", "0"}), 0);
        // The variable belongs to the whole process, so TearDown() removes it before another test
        // makes its own station.
        qputenv("STATION_DIR", QFile::encodeName(stationDir));
        ASSERT_EQ(library.bind({buildDir() + "/Vantorel.Dll"}).outcome, bl::tags::IoTags::Outcome::Bound);
        // The lambda reads stationDir when it is called, through the fixture, so the registry must
        // not be used after the fixture is gone.
        bl::station::registerArchiveStandIn(providers, [this] { return stationDir; });

        user = realServers().freshUser();
        correspondentMaildir = realServers().maildirOf("u40");
        // The correspondent's Maildir keeps replies from earlier tests, so tests compare against
        // this count plus one rather than an absolute number.
        repliesBefore = deliveredReplies(correspondentMaildir).size();
        // This local QFile is flushed and closed when SetUp() returns, so the whole text is on
        // disk before startForm() builds the window.
        QFile ini(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        QStringEncoder encode("windows-1251");
        // Message_1 belongs to Tag_1: a change of Pump1_Fault asks for alarms numbered 101. The
        // Cyrillic subject is why the text is encoded as windows-1251 before it is written.
        ini.write(
            encode(QStringLiteral(
                       "[pop3]\r\nAddress=127.0.0.1\r\nPort=%1\r\n[smtp]\r\nAddress=127.0.0.1\r\nPort=%2\r\n"
                       "[UserName]\r\nLogin=%3\r\nServer=plant.local\r\n[Password]\r\nValue=%4\r\n"
                       "[From_Name]\r\nValue=Operator@Plant.local\r\n[Subject]\r\nValue=Запрос\r\n[CheckTime]"
                       "\r\nValue=1\r\n"
                       "[TAGS]\r\nCount=1\r\nTag_1=Pump1_Fault\r\nMessage_1=101\r\n[SaveDirectory]"
                       "\r\nExternal=0\r\n")
                       .arg(realServers().pop3Port())
                       .arg(realServers().smtpPort("noauth"))
                       .arg(user, RealServers::kPop3Password)));
    }

    void TearDown() override {
        // The window goes first because it was given pointers to the library, the registry, the
        // clock and the error presenter; releasing the library under a live window would leave it
        // calling into an unbound one.
        form.reset();
        library.release();
        qunsetenv("STATION_DIR");
    }

    // Call it once the ini file, the station data and any mail for the first fetch are in place,
    // since start() fetches at once.
    void startForm() {
        bl::shell::TMainForm::Environment env;
        env.library = &library;
        env.programDir = dir.path();
        env.errors = &errors;
        env.clock = &clock;
        // Minutes to add to local standard time to get UTC: -180 means UTC+3, which the reports
        // print as GMT(+03:00). July times still come out four hours ahead, because summer time
        // adds an hour.
        env.standardBias = [] { return -180; };
        env.providers = &providers;
        form = std::make_unique<bl::shell::TMainForm>(log, env);
        form->start();
    }

    // Names of the visible request folders only; without QDir::Hidden the dot-named folders in
    // which requests are built do not show up.
    QStringList spool() const {
        return QDir(dir.filePath("requests")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // These roads should raise no error box, so any box fails the test. Calling closed() at once
    // stands for pressing OK, so the window is not left waiting for an answer.
    struct NoBoxes : bl::shell::ErrorPresenter {
        void showError(QWidget*, const QString&, const QString& text, std::function<void()> closed) override {
            ADD_FAILURE() << "error box: " << qPrintable(text);
            closed();
        }
    };

    QTemporaryDir dir;
    QString stationDir;
    QString user;
    QString correspondentMaildir;
    qsizetype repliesBefore = 0;
    bl::tags::IoTags library;
    bl::report::ProviderRegistry providers;
    NoBoxes errors;
    // Mid-July, local time of a station three hours east of Greenwich (summer: UTC + 4 h).
    bl::FixedClock clock{QDateTime(QDate(2011, 7, 15), QTime(8, 30, 20))};
    // Built from clock, so it must stay declared after it.
    bl::shell::EventLog log{clock};
    std::unique_ptr<bl::shell::TMainForm> form;
};

TEST_F(EndToEnd, RequestMailIsAnsweredWithItsTagReport) {
    // Station times are UTC. The request below asks for 08:00 to 09:00 local, which is 04:00 to
    // 05:00 UTC, so the first two values fall inside and the one at 06:00 UTC (10:00 local) must
    // be left out.
    ASSERT_EQ(station({"log-tag", stationDir, "Line_Pressure", "2011-07-15 04:10:00.005", "12.5"}), 0);
    ASSERT_EQ(station({"log-tag", stationDir, "Line_Pressure", "2011-07-15 04:20:00.000", "null"}), 0);
    ASSERT_EQ(station({"log-tag", stationDir, "Line_Pressure", "2011-07-15 06:00:00.000", "99"}), 0);
    // The sender is spelled in lower case while From_Name in the ini file has capitals; the mail
    // must be filed all the same.
    const QJsonObject mail{{"from", "Operator <operator@plant.local>"},
                           {"subject", "Запрос"},
                           {"date", "Fri, 15 Jul 2011 08:05:09 +0400"},
                           {"kind", "alt-1251-b64"},
                           {"body", "tlg\nLine_Pressure\n15.07.2011 08:00\n15.07.2011 09:00\n"}};
    ASSERT_EQ(realServers().deliver(user, QJsonArray{mail}), QString());

    startForm();  // the start-up fetch files the request
    // The folder is named after the mail's Date header, not its arrival, in the local zone of the
    // test process: at UTC+4 this gives 0__2011_07_15__08_05_09.
    const QDateTime mailDate =
        QDateTime::fromString("Fri, 15 Jul 2011 08:05:09 +0400", Qt::RFC2822Date).toLocalTime();
    const QString pending = "0__" + mailDate.toString("yyyy_MM_dd__HH_mm_ss");
    ASSERT_EQ(spool(), QStringList{pending}) << qPrintable(log.append(": (spool)"));

    test_support::fire(*form, "Timer_Report");
    // Only the first character of a folder name changes as the request advances: 0 is pending, 1
    // is reported, 2 is sent.
    const QString reported = "1" + pending.mid(1);
    ASSERT_EQ(spool(), QStringList{reported});
    const QByteArray report = readAll(dir.filePath("requests/" + reported + "/report.txt"));
    QStringEncoder encode("windows-1251");
    // Milliseconds are printed without padding, so .005 becomes .5 and .000 becomes .0. The null
    // value still gets its numbered row, with nothing after the last space.
    EXPECT_EQ(report, encode(QStringLiteral(
                          "\"Номер\"  \"UTC время\"  \"Локальное время( GMT(+03:00) )\"  \"Значение\"\r\n"
                          "1 15.07.2011 04:10:00.5 15.07.2011 08:10:00.5 12.5\r\n"
                          "2 15.07.2011 04:20:00.0 15.07.2011 08:20:00.0 \r\n")));

    test_support::fire(*form, "Timer_SMTP");
    const QString sent = "2" + pending.mid(1);
    EXPECT_EQ(spool(), QStringList{sent});
    const QList<DeliveredReply> all = deliveredReplies(correspondentMaildir);
    ASSERT_EQ(all.size(), repliesBefore + 1);
    // The correspondent's mailbox is shared by the tests, and mail files delivered within one
    // second need not sort in the order they came: the reply is found by the request it names.
    const DeliveredReply reply = replyNaming(all, "1" + pending.mid(1));
    EXPECT_EQ(reply.subject, "report");
    // The sender is the ini file's Login joined to its Server, not From_Name.
    EXPECT_EQ(reply.from, (user + "@plant.local").toStdString());
    // Read from the folder's new name, since sending has already renamed it. A missing attachment
    // would give an empty array and fail the comparison.
    EXPECT_EQ(reply.attachments.value("request.txt"),
              readAll(dir.filePath("requests/" + sent + "/request.txt")));
    EXPECT_EQ(reply.attachments.value("report.txt"), report);
    // The name starts with 1 although the folder now starts with 2: the mail is written while the
    // request is still reported, and the rename follows the send.
    EXPECT_EQ(reply.folder, "1" + pending.mid(1)) << "the body names the request";
}

TEST_F(EndToEnd, TagChangeIsAnsweredWithAnAlarmReportMail) {
    // Message 101 came 8:30:00 local (04:30:00 UTC), message 102 too but is another number.
    ASSERT_EQ(station({"add-alarm", stationDir,   "--msgnr", "101",
                       "--state",   "1",          "--utc",   "2011-07-15 04:30:00",
                       "--ms",      "7",          "--field", "37=text:Насос 1: авария, давление @1%d@",
                       "--field",   "7=real:1.5", "--field", "61=text:Пришло",
                       "--field",   "49=int:255", "--field", "50=int:0"}),
              0);
    ASSERT_EQ(station({"add-alarm", stationDir, "--msgnr", "102", "--state", "1", "--utc",
                       "2011-07-15 04:30:00", "--ms", "0"}),
              0);
    startForm();
    // With no mail waiting and the tag still at 0, start-up must file nothing, so the folder seen
    // later can only come from the tag change.
    ASSERT_TRUE(spool().isEmpty());

    ASSERT_EQ(station({"set-tag", stationDir, "Pump1_Fault", "1"}), 0);
    test_support::fire(*form, "Timer_Tag");
    const QString pending = "0__Pump1_Fault__2011_07_15__08_30_20";
    ASSERT_EQ(spool(), QStringList{pending});
    // The period runs from a minute before to a minute after the clock's 08:30:20, cut to whole
    // minutes: 08:29 to 08:31. The last line is Message_1 from the ini file.
    EXPECT_EQ(readAll(dir.filePath("requests/" + pending + "/request.txt")),
              QByteArray("AlarmTag\r\nRus\r\n15.07.2011 08:29\r\n15.07.2011 08:31\r\n101\r\n"));

    test_support::fire(*form, "Timer_Report");
    const QString reported = "1" + pending.mid(1);
    ASSERT_EQ(spool(), QStringList{reported});
    const QByteArray report = readAll(dir.filePath("requests/" + reported + "/report.txt"));
    QStringEncoder encode("windows-1251");
    const QByteArray header = encode(
        QStringLiteral("Номер \"UTC Время\"  \"Локальное время(  GMT(+03:00) )\"; Статус; Текст сообщения; "
                       "Цвет фона; Цвет Текста;"
                       "PValue1;PValue2;PValue3;PValue4;PValue5;PValue6;PValue7;PValue8;PValue9;PValue10;"
                       "PText1;PText2;PText3;PText4;PText5;PText6;PText7;PText8;PText9;PText10;\r\n"));
    // Field 7 fills both PValue1 and the @1%d@ place in the text, as 1.5 in spite of the %d.
    // Status comes from field 61 and the two colours from fields 49 and 50. Only the local time
    // carries the milliseconds, 7 printed as .7.
    const QByteArray row = encode(QStringLiteral(
        "1 15.07.2011 04:30:00 15.07.2011 08:30:00.7;  Пришло; Насос 1: авария, давление 1.5 ; 255; 0;"
        "1.5;;;;;;;;;;;;;;;;;;;;\r\n"));
    EXPECT_EQ(report, header + row);

    test_support::fire(*form, "Timer_SMTP");
    EXPECT_EQ(spool(), QStringList{"2" + pending.mid(1)});
    const QList<DeliveredReply> all = deliveredReplies(correspondentMaildir);
    ASSERT_EQ(all.size(), repliesBefore + 1);
    EXPECT_EQ(replyNaming(all, reported).attachments.value("report.txt"), report);
}

TEST_F(EndToEnd, RequestMailIsAnsweredOverOAuth2SignIn) {
    // The account of a hosted service: both directions sign in with an access token from the local
    // authorization server; the refresh token was saved by Brisklane --authorize beforehand. A token
    // travels over TLS only: dovecot's POP3S port, and a TLS front before aiosmtpd's plain one.
    const TlsFront smtpFront(realServers().smtpPort("oauth"));
    OAuthServer& oauth = realServers().oauth();
    // A lifetime of 3600 outlasts the test by far, so one access token can serve both fetch and
    // dispatch; the grant count at the end relies on it. Rotation makes the server hand out a new
    // refresh token on use.
    oauth.set({{"lifetime", 3600}, {"rotate", true}, {"silent", false}, {"token_length", 40}});
    const QString tokenFile = dir.filePath("Brisklane.token");
    // Must be saved before startForm(), whose first fetch already signs in. The ini file names the
    // same file relative to the program folder.
    bl::signin::saveRefreshToken(tokenFile, oauth.issueRefreshToken(user).toStdString());
    const qsizetype grantsBefore = oauth.refreshGrants().size();
    const QString maildir = realServers().smtpMaildir("oauth");
    // The oauth SMTP server has a Maildir of its own, so repliesBefore from SetUp() does not apply
    // here.
    const qsizetype before = deliveredReplies(maildir).size();
    QFile ini(dir.filePath("Brisklane.ini"));
    // Replaces the ini file from SetUp(). The new one has no [Password] section, so a sign-in
    // cannot fall back on the password.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QStringEncoder encode("windows-1251");
    // Values go in by marker number, not by position in the text: the last three arguments are %7,
    // %8 and %9, the CA files for the authorization server, POP3 and the SMTP front. The differing
    // case of oauth2 and TLS in the two sections must be accepted.
    ini.write(encode(
        QStringLiteral(
            "[pop3]\r\nAddress=localhost\r\nPort=%1\r\nAuth=oauth2\r\nSecurity=tls\r\nCAFile=%8\r\n"
            "[smtp]\r\nAddress=localhost\r\nPort=%2\r\nAuth=OAuth2\r\nSecurity=TLS\r\nCAFile=%9\r\n"
            "[UserName]\r\nLogin=%3\r\nServer=plant.local\r\n"
            "[OAuth2]\r\nTokenEndpoint=%4\r\nDeviceEndpoint=%5\r\nClientId=%6\r\nClientSecret=\r\n"
            "Scope=mail offline_access\r\nTokenFile=Brisklane.token\r\nCAFile=%7\r\nTimeoutSeconds=5\r\n"
            "[From_Name]\r\nValue=Operator@Plant.local\r\n[Subject]\r\nValue=Запрос\r\n"
            "[CheckTime]\r\nValue=1\r\n[TAGS]\r\nCount=1\r\nTag_1=Pump1_Fault\r\nMessage_1=101\r\n"
            "[SaveDirectory]\r\nExternal=0\r\n")
            .arg(realServers().pop3sPort())
            .arg(smtpFront.port())
            .arg(user, oauth.tokenEndpoint(), oauth.deviceEndpoint(),
                 QString::fromLatin1(OAuthServer::kClientId), oauth.caFile(), realServers().caFile(),
                 TlsFront::caFile())));
    // Needed here because ini is still in scope when startForm() runs; text left in its buffer
    // would be missing from the file the window reads.
    ini.close();
    ASSERT_EQ(station({"log-tag", stationDir, "Line_Pressure", "2011-07-15 04:10:00.005", "12.5"}), 0);
    const QJsonObject mail{{"from", "Operator <operator@plant.local>"},
                           {"subject", "Запрос"},
                           {"date", "Fri, 15 Jul 2011 08:05:09 +0400"},
                           {"kind", "plain"},
                           {"body", "tlg\nLine_Pressure\n15.07.2011 08:00\n15.07.2011 09:00\n"}};
    ASSERT_EQ(realServers().deliver(user, QJsonArray{mail}), QString());
    startForm();
    // Reads the memo afresh on each call, so a later call also sees the lines added since.
    const auto lines = [this] {
        return form->findChild<QPlainTextEdit*>("DeBUG_Memo")->toPlainText().split('\n');
    };
    const QString pending = "0__2011_07_15__08_05_09";
    ASSERT_EQ(spool(), QStringList{pending}) << qPrintable(lines().join("\n"));
    test_support::fire(*form, "Timer_Report");
    test_support::fire(*form, "Timer_SMTP");
    EXPECT_EQ(spool(), QStringList{"2" + pending.mid(1)}) << qPrintable(lines().join("\n"));

    const QList<DeliveredReply> all = deliveredReplies(maildir);
    ASSERT_EQ(all.size(), before + 1);
    const DeliveredReply reply = replyNaming(all, "1" + pending.mid(1));
    EXPECT_EQ(reply.from, (user + "@plant.local").toStdString());
    EXPECT_EQ(reply.attachments.value("report.txt"),
              readAll(dir.filePath("requests/2" + pending.mid(1) + "/report.txt")));
    EXPECT_EQ(smtpFront.handshakes(), 1) << "the reply went out over TLS";
    // One access token for the fetch and the dispatch; the refresh token rotated and kept.
    EXPECT_EQ(oauth.refreshGrants().size(), grantsBefore + 1);
    const std::string kept = bl::signin::readRefreshToken(tokenFile).value_or("");
    EXPECT_FALSE(kept.empty());
    // The issued token was spent on the fetch's grant. Finding the kept one among the used tokens
    // would mean the rotated token never reached the file.
    EXPECT_FALSE(oauth.refreshGrants().contains(QString::fromStdString(kept)));
    // The memo must neither call a setting unused nor complain about [OAuth2], and no token text
    // may show up in it.
    for (const QString& line : lines()) {
        EXPECT_FALSE(line.contains("не используется") || line.contains("[OAuth2]")) << qPrintable(line);
        EXPECT_FALSE(line.contains("rt-") || line.contains("at-")) << qPrintable(line);
    }
    // The authorization server outlives this test, so rotation is switched off again for whoever
    // uses it next.
    oauth.set({{"rotate", false}});
}

}  // namespace
