// Start-up without a window: the end states, the connect messages, the configuration keys that
// shape the run, and the spool directory.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "shell/AppTitle.h"
#include "shell/Startup.h"
#include "shell/TimeZone.h"
#include "shell/Wiring.h"
#include "tests/support/SystemCp1251.h"
#include "tests/tags/FakeTagAccess.h"

using namespace bl::shell;

namespace {

// A rooted path as a program folder on this system has it: on Windows on the system's drive (Qt
// resolves a rooted name such as "/srv/x" against the drive of the folder it is relative to, and a
// folder without a drive has none to give).
QString onDrive(const char* rooted) {
#ifdef _WIN32
    // rootPath() ends in a slash, as in "C:/", and the rooted name starts with one, so the last
    // character is cut first: "C:" + "/opt/x" gives "C:/opt/x". Without the cut the expected path
    // would hold two slashes and not match the resolved one.
    return QDir::rootPath().chopped(1) + QString::fromUtf8(rooted);
#else
    return QString::fromUtf8(rooted);
#endif
}

// The note of the default configuration (a password, no encryption either way).
const QString kPasswordInClear =
    QStringLiteral(": [pop3], [smtp] Security=none: пароль передаётся по сети открытым текстом");

// Takes the place of the window: what start-up asks of its host is written down instead of shown.
// Both members add up over calls, so a test that runs start-up more than once assigns a new
// RecordingHost before each run whose errors it compares.
struct RecordingHost final : StartupHost {
    QStringList errors;
    int quitRequests = 0;
    void showError(const QString& text) override { errors << text; }
    void requestQuit() override { ++quitRequests; }
};

// Each test gets its own fixture, and with it an empty program folder, a stopped clock and a fake
// station. The usual path is writeIni, then run, then checks on state, host, station.calls and the
// collected log lines. GoogleTest does not call SetUpLog by itself: a test that looks at lines has
// to call it before run.
class StartupTest : public ::testing::Test {
  protected:
    // The tests write files and make folders under this directory. A fatal failure here keeps the
    // test body from running, so nothing is written when the folder could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // WriteOnly empties an existing file, so a test may call this again in a loop and each pass
    // sees its own text alone. The ASSERT leaves this helper and not the test: after a failed open
    // the test goes on, already marked as failed.
    void writeIni(const QString& text) {
        QFile f(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test_support::systemCp1251(text));
    }

    // Runs start-up; returns the error text it raised, or an empty text.
    QString run(bl::tags::TagAccess* library) {
        // Only StartupError is turned into text, which lets a test compare the message with an
        // expected one. Another exception leaves run and fails the test. Whatever start-up had put
        // into state before the throw stays there and can still be checked.
        try {
            FormCreate(state, library, dir.path(), log, host);
        } catch (const StartupError& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    // Cuts the time stamp by its length and not by its content: the pattern has 19 characters, as
    // has "27.03.2011 14:05:09", so what remains starts with the colon, as in ": Запуск
    // приложения". A line shorter than that would come out empty.
    QStringList logTexts() const {
        QStringList texts;
        for (const QString& line : lines) {
            texts << line.mid(QStringLiteral("dd.mm.yyyy HH:MM:SS").size());
        }
        return texts;
    }

    QTemporaryDir dir;
    // The clock stands still, so every stamp of a run is 27.03.2011 14:05:09 and whole lines can
    // be compared. It must stay declared before log, which is built from it: members are
    // initialised in the order of their declaration.
    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))};
    EventLog log{clock};
    QStringList lines;
    RecordingHost host;
    ProgramState state;
    // Plays the tag library. The tests set values and connectResult before a run; calls collects
    // what start-up asked for, in order, and keeps growing until a test clears it.
    FakeTagAccess station;

    // The sink writes into lines of this fixture, so logTexts stays empty in a test that has not
    // called this.
    void SetUpLog() {
        log.setSink([this](const QString& line) { lines << line; });
    }
};

TEST_F(StartupTest, WithoutConfigurationUsesDefaultsAndCreatesSpoolBesideProgram) {
    SetUpLog();
    // The default configuration names the same tag in all four rows, so this one value must turn
    // up in each of them.
    station.values[QStringLiteral("NewTag")] = 17;
    EXPECT_EQ(run(&station), QString());

    const Settings& s = state.settings;
    EXPECT_EQ(s.Pop3Port, 110);
    EXPECT_EQ(s.SmtpPort, 25);
    EXPECT_EQ(s.CheckTimeMinutes, 10);
    EXPECT_EQ(s.UserLogin, QStringLiteral("User"));
    EXPECT_EQ(s.UserServer, QStringLiteral("User"));
    EXPECT_EQ(s.RequestSubject, QStringLiteral("request"));
    // Of the default password just the length is checked, and of the default host and peer address
    // just that they are not empty, so these defaults can change without touching this test. The
    // other defaults are pinned by value.
    EXPECT_EQ(s.UserPassword.size(), 8);
    EXPECT_FALSE(s.Pop3Host.isEmpty());
    EXPECT_FALSE(s.PeerAddress.isEmpty());
    EXPECT_EQ(s.BaseDir, dir.path());
    // The subfolder is kept as the configuration writes it, with backslashes; SpoolDir() is what
    // turns "\requests\" behind the program folder into "/requests/". Code that needs a path on
    // disk has to go through SpoolDir().
    EXPECT_EQ(s.SpoolSubDir, QStringLiteral("\\requests\\"));
    EXPECT_EQ(s.SpoolDir(), dir.path() + QStringLiteral("/requests/"));
    EXPECT_TRUE(QFileInfo(dir.filePath("requests")).isDir());

    // Rows are numbered from 1 and the heading is not counted, so four tags give rowCount() 4.
    // This is an ASSERT because the loop below reads cells 1 to 4, which have to exist.
    ASSERT_EQ(state.MonitoredTags.rowCount(), 4);
    EXPECT_EQ(state.MonitoredTags.headings()[1], QStringLiteral("Зн."));
    for (int row = 1; row <= 4; ++row) {
        EXPECT_EQ(state.MonitoredTags.cell(row, bl::tags::MonitoredTags::NameColumn),
                  QStringLiteral("NewTag"));
        EXPECT_EQ(state.MonitoredTags.cell(row, bl::tags::MonitoredTags::ValueColumn), QStringLiteral("17"));
        EXPECT_EQ(state.MonitoredTags.cell(row, bl::tags::MonitoredTags::MessageColumn), QStringLiteral("1"));
    }
    EXPECT_TRUE(state.WinCCConnected);
    EXPECT_TRUE(state.settingsShown);
    EXPECT_EQ(state.ArchiveCatalog, QStringLiteral("CC_Test_11_03_27"));
    // The order matters as much as the text: the start line, the project found by connecting, the
    // note on the password, and last the missing file. The path in that last note is in the
    // system's own separators.
    EXPECT_EQ(logTexts(), (QStringList{QStringLiteral(": Запуск приложения"),
                                       QStringLiteral(": WinCC Проект - CC_Test_11_03_27"), kPasswordInClear,
                                       QStringLiteral(": Файл настроек %1 не найден, используются "
                                                      "значения по умолчанию")
                                           .arg(QDir::toNativeSeparators(dir.filePath("Brisklane.ini")))}))
        << "the default password goes in clear, and the operator is told";
    // logTexts cuts the stamp off, so its form (day first, no blank before the colon) is checked
    // here on a whole line.
    EXPECT_EQ(lines.first(), QStringLiteral("27.03.2011 14:05:09: Запуск приложения"));
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_EQ(host.quitRequests, 0);
}

TEST_F(StartupTest, ConfiguredValuesAndTagsInRowOrder) {
    // The quotes around the password are taken off and the blank inside stays. Count=2 ends the
    // tag list, so Tag_3 is neither a row nor read. The empty Address and the empty Port are
    // treated differently: text stays empty, a number falls back to its default.
    writeIni(QStringLiteral(
        "[pop3]\r\nAddress=pop.plant.local\r\nPort=0x6E\r\n[smtp]\r\nAddress=\r\nPort=\r\n"
        "[UserName]\r\nLogin=station7\r\nServer=plant.local\r\n[Password]\r\nValue=\"secret pw\"\r\n"
        "[From_Name]\r\nValue=chief@plant.local\r\n[Subject]\r\nValue=Запрос\r\n[CheckTime]\r\nValue=1\r\n"
        "[TAGS]\r\nCount=2\r\nTag_1=Насос1\r\nMessage_1=101\r\nTag_2=Level\r\nMessage_2=202\r\n"
        "Tag_3=Ignored\r\n"));
    // A negative value and the largest signed 32-bit value must both reach the table as plain
    // decimal text, with no wrap and no digit grouping.
    station.values[QStringLiteral("Насос1")] = -5;
    station.values[QStringLiteral("Level")] = 2147483647;
    EXPECT_EQ(run(&station), QString());

    const Settings& s = state.settings;
    EXPECT_EQ(s.Pop3Host, QStringLiteral("pop.plant.local"));
    EXPECT_EQ(s.Pop3Port, 110) << "hexadecimal 0x6E";
    EXPECT_EQ(s.SmtpHost, QString()) << "present but empty text stays empty";
    EXPECT_EQ(s.SmtpPort, 25) << "empty integer takes the default";
    EXPECT_EQ(s.UserLogin, QStringLiteral("station7"));
    EXPECT_EQ(s.UserServer, QStringLiteral("plant.local"));
    EXPECT_EQ(s.UserPassword, QStringLiteral("secret pw"));
    EXPECT_EQ(s.PeerAddress, QStringLiteral("chief@plant.local"));
    EXPECT_EQ(s.RequestSubject, QStringLiteral("Запрос"));
    EXPECT_EQ(s.CheckTimeMinutes, 1);
    ASSERT_EQ(state.MonitoredTags.rowCount(), 2);
    EXPECT_EQ(state.MonitoredTags.cell(1, bl::tags::MonitoredTags::ValueColumn), QStringLiteral("-5"));
    EXPECT_EQ(state.MonitoredTags.cell(2, bl::tags::MonitoredTags::ValueColumn),
              QStringLiteral("2147483647"));
    EXPECT_EQ(state.MonitoredTags.cell(2, bl::tags::MonitoredTags::MessageColumn), QStringLiteral("202"));
    // The whole list is compared, so it also shows what is not asked: connect comes first, then
    // the data source name, then one read for each row in row order, and none for the tag called
    // Ignored.
    EXPECT_EQ(station.calls, (QStringList{QStringLiteral("connect"), QStringLiteral("dsn"),
                                          QStringLiteral("read Насос1"), QStringLiteral("read Level")}));
}

TEST_F(StartupTest, TagCountZeroOrNegativeLeavesOnlyTheHeadingRow) {
    // A count of 0 or below is a valid way to watch no tags: it gives no rows, whereas a missing
    // Count gives the default four. Tag_1 is present in the file to show that the count decides
    // and not the keys.
    for (const char* count : {"0", "-3"}) {
        SCOPED_TRACE(count);
        writeIni(QStringLiteral("[TAGS]\nCount=%1\nTag_1=A\n").arg(QLatin1String(count)));
        // Both passes share the fixture. Without a new state and an empty call list the second
        // pass would be compared with what the first one left behind.
        state = ProgramState{};
        station.calls.clear();
        EXPECT_EQ(run(&station), QString());
        EXPECT_EQ(state.MonitoredTags.rowCount(), 0);
        EXPECT_EQ(state.MonitoredTags.headings()[0], QStringLiteral("Имя тега"));
        // The connection is made and the project name asked even with no tags; just the reads are
        // missing.
        EXPECT_EQ(station.calls, (QStringList{QStringLiteral("connect"), QStringLiteral("dsn")}));
    }
}

// Results 2 and 3 have messages of their own; the others tried, 1, -1 and 99, share the general
// one, so a code the program does not know still tells the operator something. A failed connection
// is reported through the host and not by an exception, which is why run returns an empty text
// here.
TEST_F(StartupTest, ConnectFailureShowsItsMessageRequestsQuitAndStillReadsEverything) {
    const struct {
        qint32 result;
        const char* message;
    } rows[] = {
        {2, "Библиотека DMClient.DLL не может быть загружена!"},
        {3, "Проект WinCC не найден!"},
        {1, "Соединение с WinCC не может быть установлено!"},
        {-1, "Соединение с WinCC не может быть установлено!"},
        {99, "Соединение с WinCC не может быть установлено!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result);
        state = ProgramState{};
        // With the old host kept, the second pass would find two messages and two quit requests
        // where one of each is expected.
        host = RecordingHost{};
        station.connectResult = row.result;
        station.values[QStringLiteral("NewTag")] = 4;
        EXPECT_EQ(run(&station), QString());
        EXPECT_EQ(host.errors, QStringList{QString::fromUtf8(row.message)});
        EXPECT_EQ(host.quitRequests, 1);
        EXPECT_FALSE(state.WinCCConnected);
        // Asking to quit does not stop start-up: the tags are still read, and the configuration
        // too, so the window has its contents until the request takes effect.
        EXPECT_EQ(state.MonitoredTags.cell(1, bl::tags::MonitoredTags::ValueColumn), QStringLiteral("4"));
        EXPECT_TRUE(state.settingsShown);
        EXPECT_EQ(state.settings.CheckTimeMinutes, 10);
    }
}

// A null library ends start-up right after its first log line, without an exception, an error box
// checked here or a project name. It differs from result 2 of the test above, where the access
// object exists and the run goes on to the end.
TEST_F(StartupTest, LibraryMissingLogsOnlyTheFirstLineAndKeepsEmptySettings) {
    SetUpLog();
    EXPECT_EQ(run(nullptr), QString());
    EXPECT_EQ(logTexts(), QStringList{QStringLiteral(": Запуск приложения")});
    // 0 and not 10: the defaults come from reading the configuration, not from a new Settings. The
    // run stopped before that step, so even the default values are absent, and the spool folder is
    // not made either.
    EXPECT_EQ(state.settings.CheckTimeMinutes, 0);
    EXPECT_EQ(state.settings.Pop3Host, QString());
    EXPECT_EQ(state.ArchiveCatalog, QString());
    EXPECT_FALSE(state.WinCCConnected);
    EXPECT_FALSE(state.settingsShown);
    // The four rows are there without any configuration, but the headings are still empty. The row
    // count alone therefore does not tell that the tag table was filled in.
    EXPECT_EQ(state.MonitoredTags.rowCount(), 4);
    EXPECT_EQ(state.MonitoredTags.headings()[0], QString());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("requests")));
}

TEST_F(StartupTest, SpoolDirectoryPlaces) {
    // The first row of the table needs a spool folder that is already there. The file in it would
    // be lost if start-up removed the folder and made it anew; its presence is checked after all
    // the passes.
    QDir(dir.path()).mkpath("data/existing/requests");
    QFile marker(dir.filePath("data/existing/requests/keep.txt"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QString data = dir.filePath("data");
    // Each row is the body of a [SaveDirectory] section. Without SubDir the folder "requests" is
    // added to the chosen base, so Dir=.../existing leads to data/existing/requests, while
    // External=0 falls back to the program folder and leads to requests beside it.
    const struct {
        QString saveDirectory;
        QString expectedSpool;  // relative to the test folder; empty: the creation must fail
    } rows[] = {
        // External missing and Dir present: Dir is used.
        {QStringLiteral("Dir=%1/existing").arg(data), QStringLiteral("data/existing/requests")},
        // External = 0: Dir is ignored.
        {QStringLiteral("External=0\nDir=%1/existing").arg(data), QStringLiteral("requests")},
        // Backslashes separate folders; a new last level is created.
        {QStringLiteral("External=1\nDir=%1\nSubDir=\\spool\\").arg(data), QStringLiteral("data/spool")},
        // Only one level is created: a missing parent is an error.
        {QStringLiteral("Dir=%1/missing").arg(data), QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.saveDirectory.toStdString());
        writeIni(QStringLiteral("[SaveDirectory]\n") + row.saveDirectory + QStringLiteral("\n"));
        // The last row expects settingsShown to be false. It would still be true from the pass
        // before if the state were not replaced.
        state = ProgramState{};
        const QString error = run(&station);
        if (row.expectedSpool.isEmpty()) {
            EXPECT_EQ(error, QStringLiteral("Невозможно создать каталог \"%1\"")
                                 .arg(QDir::toNativeSeparators(data + QStringLiteral("/missing/requests"))));
            // The throw comes after the configuration was read and before the settings are shown:
            // the check time is already 10, but settingsShown has not been set.
            EXPECT_FALSE(state.settingsShown);
            EXPECT_EQ(state.settings.CheckTimeMinutes, 10) << "values read stay in force";
            EXPECT_EQ(state.MonitoredTags.rowCount(), 4);
            EXPECT_FALSE(QFileInfo::exists(data + "/missing"));
        } else {
            EXPECT_EQ(error, QString());
            EXPECT_TRUE(state.settingsShown);
            EXPECT_TRUE(QFileInfo(dir.filePath(row.expectedSpool)).isDir());
            // SpoolDir() ends in a slash and the expected path does not. Going through QDir drops
            // it, so the two can be compared as text.
            EXPECT_EQ(QDir(state.settings.SpoolDir()).absolutePath(), dir.filePath(row.expectedSpool));
        }
    }
    EXPECT_TRUE(marker.exists()) << "an existing spool directory is left alone";
}

// A mistake in the configuration gives the default as before, and a note in the event log after
// the start-up lines, so that the operator learns why the program does not do what was set.
TEST_F(StartupTest, ConfigurationMistakesAreNotedAfterTheStartUpLines) {
    // Without a [Password] section the default password is set, and with it the note that it goes in
    // clear: it comes after the notes of the sections' values and before those of the file's keys.
    const QString clear = kPasswordInClear;
    // The place %1 takes the name of the section, so a row with both directions on a token expects
    // this note twice, once for pop3 and once for smtp.
    const QString tokenNote = QStringLiteral(
        ": [%1] Auth=oauth2 при Security=none: токен без шифрования не передаётся, вход невозможен; "
        "укажите Security=tls или starttls");
    // The notes are compared in order. In the row with several mistakes the unused key Host is
    // noted before Port=x, although Port stands first in the file. Mistyped numbers fall back to
    // the default; 99999999999 does not fit 32 bits and counts as not a number. Mistyped security
    // and sign-in words go to tls and oauth2 instead, so that a typing error does not send the
    // password in clear.
    const struct {
        const char* name;
        const char* ini;
        // Just what follows the two fixed start-up lines; an empty list means that nothing may be
        // noted. The loop puts the two lines in front.
        QStringList notes;
        // Looks at the value that is really in force, as the note and the setting could differ: a
        // note may say that 110 is used while another number was stored.
        std::function<void(const Settings&)> check;
    } rows[] = {
        {"a clean file",
         "[pop3]\nAddress=a\nPort=0x6E\nSecurity=tls\n[smtp]\nSecurity=starttls\n[TAGS]\nCount=1\nTag_1=T\n",
         {},
         [](const Settings& s) { EXPECT_EQ(s.Pop3Port, 110); }},
        {"a section name with a typo",
         "[pop]\nAddress=mail.plant.local\n",
         {clear, ": Файл настроек: раздел [pop] не используется"},
         [](const Settings& s) { EXPECT_EQ(s.Pop3Host, SettingDefaults::Pop3Host); }},
        {"a key name with a typo",
         "[POP3]\nAdress=mail.plant.local\n",
         {clear, ": Файл настроек: ключ Adress в разделе [POP3] не используется"},
         [](const Settings& s) { EXPECT_EQ(s.Pop3Host, SettingDefaults::Pop3Host); }},
        {"a port that is not a number",
         "[pop3]\nPort=3562O\n",
         {clear,
          ": Файл настроек: значение Port=3562O в разделе [pop3] не является числом, используется 110"},
         [](const Settings& s) { EXPECT_EQ(s.Pop3Port, 110); }},
        {"a check time out of range",
         "[CheckTime]\nValue=99999999999\n",
         {clear,
          ": Файл настроек: значение Value=99999999999 в разделе [CheckTime] не является числом, "
          "используется 10"},
         [](const Settings& s) { EXPECT_EQ(s.CheckTimeMinutes, 10); }},
        {"an empty port takes the default without a note",
         "[pop3]\nPort=\n",
         {clear},
         [](const Settings& s) { EXPECT_EQ(s.Pop3Port, 110); }},
        {"a numbered key beyond the count",
         "[TAGS]\nCount=1\nTag_1=A\nTag_2=B\n",
         {clear, ": Файл настроек: ключ Tag_2 в разделе [TAGS] не используется"},
         [](const Settings&) {}},
        {"a mistyped password key shows no value",
         "[Password]\nValue=s3cret-one\nVaule=s3cret-two\n",
         {clear, ": Файл настроек: ключ Vaule в разделе [Password] не используется"},
         [](const Settings& s) { EXPECT_EQ(s.UserPassword, QStringLiteral("s3cret-one")); }},
        {"an unknown security word",
         "[smtp]\nSecurity=tsl\n",
         {": Неизвестное значение [smtp] Security=tsl, используется tls",
          ": [pop3] Security=none: пароль передаётся по сети открытым текстом"},
         [](const Settings& s) { EXPECT_EQ(s.SmtpSecurity, bl::mail::Security::Tls); }},
        {"an unknown sign-in word",
         "[pop3]\nAuth=oauth\n[OAuth2]\nTokenEndpoint=https://login.example/token\nClientId=c\n",
         {": Неизвестное значение [pop3] Auth=oauth, используется oauth2", tokenNote.arg(u"pop3"),
          ": [smtp] Security=none: пароль передаётся по сети открытым текстом"},
         [](const Settings& s) { EXPECT_EQ(s.Pop3SignIn, bl::mail::SignIn::OAuth2); }},
        {"a token sign-in without its endpoint or client",
         "[smtp]\nAuth=oauth2\n[OAuth2]\nTokenEndpoint=http://login.example/token\n",
         {tokenNote.arg(u"smtp"), ": [pop3] Security=none: пароль передаётся по сети открытым текстом",
          ": В разделе [OAuth2] не задан ключ TokenEndpoint (адрес https://...), ClientId: вход по токену "
          "невозможен"},
         [](const Settings& s) { EXPECT_EQ(s.SmtpSignIn, bl::mail::SignIn::OAuth2); }},
        {"every OAuth2 key is read, also without a token sign-in",
         "[OAuth2]\nTokenEndpoint=a\nDeviceEndpoint=b\nClientId=c\nClientSecret=s3cret-three\nScope=d\n"
         "TokenFile=e\nCAFile=f\nTimeoutSeconds=5\n",
         {clear},
         [](const Settings& s) { EXPECT_EQ(s.OAuth.clientSecret, QStringLiteral("s3cret-three")); }},
        {"several, in file order",
         "[pop]\nPort=1\n[smtp]\nPort=x\nHost=h\n",
         {clear, ": Файл настроек: раздел [pop] не используется",
          ": Файл настроек: ключ Host в разделе [smtp] не используется",
          ": Файл настроек: значение Port=x в разделе [smtp] не является числом, используется 25"},
         [](const Settings& s) { EXPECT_EQ(s.SmtpPort, 25); }},
        // What travels in clear over an unencrypted connection.
        {"both directions in clear with a password",
         "[Password]\nValue=s3cret-four\n[pop3]\nSecurity=none\n",
         {clear},
         [](const Settings& s) { EXPECT_EQ(s.Pop3Security, bl::mail::Security::None); }},
        {"only smtp in clear",
         "[pop3]\nSecurity=tls\n[smtp]\nSecurity=None\n",
         {": [smtp] Security=none: пароль передаётся по сети открытым текстом"},
         [](const Settings& s) { EXPECT_EQ(s.SmtpSecurity, bl::mail::Security::None); }},
        {"TLS both ways: no note",
         "[pop3]\nSecurity=TLS\n[smtp]\nSecurity=tls\n",
         {},
         [](const Settings& s) { EXPECT_EQ(s.SmtpSecurity, bl::mail::Security::Tls); }},
        {"a token over none on both: never sent, said once for each",
         "[pop3]\nAuth=oauth2\n[smtp]\nAuth=OAuth2\nSecurity=none\n"
         "[OAuth2]\nTokenEndpoint=https://login.example/token\nClientId=c\n",
         {tokenNote.arg(u"pop3"), tokenNote.arg(u"smtp")},
         [](const Settings& s) { EXPECT_EQ(s.Pop3SignIn, bl::mail::SignIn::OAuth2); }},
        {"a token over none for pop3, the password for smtp",
         "[pop3]\nAuth=oauth2\n[OAuth2]\nTokenEndpoint=https://login.example/token\nClientId=c\n",
         {tokenNote.arg(u"pop3"), ": [smtp] Security=none: пароль передаётся по сети открытым текстом"},
         [](const Settings& s) { EXPECT_EQ(s.SmtpSignIn, bl::mail::SignIn::Password); }},
        {"no password: nothing goes in clear, no note",
         "[Password]\nValue=\n",
         {},
         [](const Settings& s) { EXPECT_EQ(s.UserPassword, QString()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The lines of all passes go to the same list, so it is emptied before each run; otherwise
        // the expected list would have to grow from row to row.
        lines.clear();
        state = ProgramState();
        SetUpLog();
        writeIni(QString::fromUtf8(row.ini));
        EXPECT_EQ(run(&station), QString());
        const QStringList expected = QStringList{QStringLiteral(": Запуск приложения"),
                                                 QStringLiteral(": WinCC Проект - CC_Test_11_03_27")} +
                                     row.notes;
        EXPECT_EQ(logTexts(), expected);
        // Each password and client secret written in this table contains "s3cret", so one search
        // covers them all, also a value under a mistyped key such as Vaule. A new row with a
        // secret should keep to that spelling, or this check will not see it.
        EXPECT_FALSE(lines.join("\n").contains("s3cret")) << "no value of a text key is ever shown";
        row.check(state.settings);
    }
}

TEST_F(StartupTest, EventLogFileHoldsTheWholeRunInCodePage1251) {
    // A relative file name is taken from the program folder, and its backslash separates folders:
    // the log ends up in logs/run.log there. The folder is made by the test before the run.
    writeIni(QStringLiteral("[EventLog]\nFile=logs\\run.log\n"));
    QDir(dir.path()).mkdir("logs");
    EXPECT_EQ(run(&station), QString());
    // A line added after start-up goes to the same file. The file is read below while log is still
    // alive, so each line has to be on disk when append returns and not just when the log is
    // closed.
    log.append(QStringLiteral(": Проверка почты..."));
    QFile file(dir.filePath("logs/run.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The first line belongs to the file although it is logged before the configuration has named
    // that file: the log keeps earlier lines and writes them once it has one. Lines end in CR LF,
    // and the file is opened without text mode so that the bytes are compared as they are.
    const QByteArray expected = test_support::systemCp1251(
        QStringLiteral("27.03.2011 14:05:09: Запуск приложения\r\n"
                       "27.03.2011 14:05:09: WinCC Проект - CC_Test_11_03_27\r\n"
                       "27.03.2011 14:05:09: [pop3], [smtp] Security=none: пароль передаётся по сети "
                       "открытым текстом\r\n"
                       "27.03.2011 14:05:09: Проверка почты...\r\n"));
    EXPECT_EQ(file.readAll(), expected);
}

// A full disk under the event-log file: the failure is told once, with its cause on a line of its
// own; the lines the file did not take are kept and written, in order, once it takes lines again.
// The file is a link to /dev/full (every write: "No space left on device") until space is back.
TEST(EventLogFile, LinesAFullDiskRefusedAreWrittenInOrderOnceItTakesThemAgain) {
#ifdef _WIN32
    GTEST_SKIP() << "the full disk is a link to /dev/full, which Windows has not (QFile::link makes a "
                    "shell shortcut there, an ordinary file that takes every line)";
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("run.log"));
    // The link has to be in place before useFile, so that the very first write of the log meets
    // the full device.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path));
    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))};
    bl::shell::EventLog log(clock);
    QStringList shown;
    log.setSink([&](const QString& line) { shown << line; });
    // Logged before there is a file. It is shown at once and waits for the file, so it is among
    // the lines that have to be written later.
    log.append(QStringLiteral(": Запуск приложения"));
    // This call tries to write the waiting line and fails, which adds the error and its cause to
    // the log. The append after it fails as well but adds no second report, hence four lines in
    // all and not six.
    log.useFile(path);
    log.append(QStringLiteral(": Проверка почты..."));
    const QStringList expected{
        QStringLiteral("27.03.2011 14:05:09: Запуск приложения"),
        QStringLiteral("27.03.2011 14:05:09: Ошибка записи в файл журнала \"%1\"").arg(path),
        QStringLiteral("27.03.2011 14:05:09: Причина: No space left on device"),
        QStringLiteral("27.03.2011 14:05:09: Проверка почты..."),
    };
    EXPECT_EQ(shown, expected) << "told once, the cause on the line after";

    // This removes the link, not the device behind it. The next append then creates an ordinary
    // file under the same name, which works because the log opens the path again and does not hold
    // on to the old one.
    ASSERT_TRUE(QFile::remove(path));  // space is back
    log.append(QStringLiteral(": Почта с сервера загружена"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Five lines are expected: the four shown so far and the new one. The two lines about the
    // failure are kept and written like the others, in the place where they occurred, so the file
    // reads the same as the window.
    EXPECT_EQ(file.readAll(),
              test_support::systemCp1251(
                  (expected + QStringList{QStringLiteral("27.03.2011 14:05:09: Почта с сервера загружена")})
                      .join(QStringLiteral("\r\n")) +
                  QStringLiteral("\r\n")));
    EXPECT_EQ(shown.size(), 5) << "nothing more to tell";
}

TEST(TimeZoneCaption, FromStandardBias) {
    // The bias is in minutes and counts from local time to UTC, so its sign is the reverse of the
    // caption's: -180 gives +03:00. The caption has whole hours, and a part of an hour goes up:
    // -330 is 5.5 hours and gives +06:00, as does -345. Zero and negative biases are written in
    // brackets, positive ones without them but with a blank before the minus.
    const struct {
        int bias;
        const char* caption;
    } rows[] = {
        {-180, " GMT(+03:00) "}, {0, " GMT(+00:00) "},    {60, " GMT -01:00 "},    {-60, " GMT(+01:00) "},
        {300, " GMT -05:00 "},   {-330, " GMT(+06:00) "}, {-345, " GMT(+06:00) "}, {720, " GMT -12:00 "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(timeZoneCaption(row.bias), QString::fromLatin1(row.caption)) << "bias " << row.bias;
    }
}

TEST(TimeZoneCaption, SystemBiasIsTheStandardOffsetInWinterAndSummer) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the zone from the system, not from TZ in the process; "
                    "system_settings_tests checks the bias in several zones against GetTimeZoneInformation";
#endif
    // Zones with and without summer time, east and west of Greenwich, and one with a half hour.
    // New York is the telling one: in July its clocks are 240 minutes behind UTC, yet 300, the
    // standard offset, is expected on both dates.
    const struct {
        const char* zone;
        int bias;
    } rows[] = {{"Europe/Moscow", -180}, {"America/New_York", 300}, {"Asia/Kolkata", -330}, {"UTC", 0}};
    const QByteArray saved = qgetenv("TZ");
    for (const auto& row : rows) {
        qputenv("TZ", row.zone);
        EXPECT_EQ(systemStandardBias(QDateTime(QDate(2026, 1, 15), QTime(12, 0))), row.bias) << row.zone;
        EXPECT_EQ(systemStandardBias(QDateTime(QDate(2026, 7, 15), QTime(12, 0))), row.bias) << row.zone;
    }
    // qgetenv gives a null array for a variable that is not set and an empty one for a variable
    // set to nothing. The difference is kept here, so later tests in the process find TZ as it
    // was. The checks in the loop are EXPECTs, so a failed one does not skip this line.
    saved.isNull() ? qunsetenv("TZ") : qputenv("TZ", saved);
}

// What the window hands to the mail modules, made from the configuration: one login and password
// for both servers, each server's own host, port, security, certificates and time-out.
TEST(Wiring, MailModulesGetWhatWasConfigured) {
    // The paired settings differ on purpose: 995 and 587, 7 and 9 seconds, Tls and StartTls. A
    // field wired to the wrong server therefore fails. SmtpCAFile is not set, which shows further
    // down that the pop3 certificate file does not slip into the smtp side.
    Settings s;
    s.Pop3Host = QStringLiteral("pop.plant.local");
    s.Pop3Port = 995;
    s.SmtpHost = QStringLiteral("smtp.plant.local");
    s.SmtpPort = 587;
    s.UserLogin = QStringLiteral("station");
    s.UserServer = QStringLiteral("plant.local");
    s.UserPassword = QStringLiteral("pw");
    s.PeerAddress = QStringLiteral("operator@plant.local");
    s.RequestSubject = QStringLiteral("Запрос");
    s.BaseDir = QStringLiteral("/srv/bl");
    s.SpoolSubDir = QStringLiteral("\\requests\\");
    s.Pop3Security = bl::mail::Security::Tls;
    s.Pop3CAFile = QStringLiteral("/etc/ca.pem");
    s.Pop3TimeoutSeconds = 7;
    s.SmtpSecurity = bl::mail::Security::StartTls;
    s.SmtpTimeoutSeconds = 9;
    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))};

    const bl::mail::IntakeEnvironment intake = intakeEnvironment(s, &clock);
    EXPECT_EQ(intake.pop3.host, QStringLiteral("pop.plant.local"));
    EXPECT_EQ(intake.pop3.port, 995);
    EXPECT_EQ(intake.pop3.user, QStringLiteral("station"));
    EXPECT_EQ(intake.pop3.password, QStringLiteral("pw"));
    EXPECT_EQ(intake.pop3.security, bl::mail::Security::Tls);
    EXPECT_EQ(intake.pop3.caFile, QStringLiteral("/etc/ca.pem"));
    EXPECT_EQ(intake.pop3.timeoutSeconds, 7);
    EXPECT_EQ(intake.peerAddress, QStringLiteral("operator@plant.local"));
    EXPECT_EQ(intake.requestSubject, QStringLiteral("Запрос"));
    EXPECT_EQ(intake.spoolDir, QStringLiteral("/srv/bl/requests/"));
    // Compared by address: the environment refers to the caller's clock and makes none of its own,
    // so the clock has to live as long as the environment is used.
    EXPECT_EQ(intake.clock, &clock);

    const bl::mail::DispatchEnvironment dispatch = dispatchEnvironment(s, &clock);
    EXPECT_EQ(dispatch.smtp.host, QStringLiteral("smtp.plant.local"));
    EXPECT_EQ(dispatch.smtp.port, 587);
    EXPECT_EQ(dispatch.smtp.user, QStringLiteral("station"));
    EXPECT_EQ(dispatch.smtp.password, QStringLiteral("pw"));
    EXPECT_EQ(dispatch.smtp.security, bl::mail::Security::StartTls);
    EXPECT_EQ(dispatch.smtp.caFile, QString());
    EXPECT_EQ(dispatch.smtp.timeoutSeconds, 9);
    EXPECT_EQ(dispatch.userLogin, QStringLiteral("station"));
    EXPECT_EQ(dispatch.userServer, QStringLiteral("plant.local"));
    EXPECT_EQ(dispatch.peerAddress, QStringLiteral("operator@plant.local"));
    EXPECT_EQ(dispatch.spoolDir, QStringLiteral("/srv/bl/requests/"));
}

// Both directions share one set of access tokens when either signs in with one; a direction that
// signs in with its password gets none.
TEST(Wiring, TokenSignInGetsTheSharedAccessTokens) {
    // One direction on a token is enough for the set to be made; with passwords both ways there is
    // none, and accessTokens returns null.
    const struct {
        bl::mail::SignIn pop3;
        bl::mail::SignIn smtp;
        bool tokens;
    } rows[] = {
        {bl::mail::SignIn::Password, bl::mail::SignIn::Password, false},
        {bl::mail::SignIn::OAuth2, bl::mail::SignIn::OAuth2, true},
        {bl::mail::SignIn::Password, bl::mail::SignIn::OAuth2, true},
    };
    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))};
    for (const auto& row : rows) {
        Settings s;
        s.Pop3SignIn = row.pop3;
        s.SmtpSignIn = row.smtp;
        const auto tokens = accessTokens(s, &clock, {});
        EXPECT_EQ(tokens != nullptr, row.tokens);
        const bl::mail::IntakeEnvironment intake = intakeEnvironment(s, &clock, tokens);
        const bl::mail::DispatchEnvironment dispatch = dispatchEnvironment(s, &clock, tokens);
        EXPECT_EQ(intake.pop3.signIn, row.pop3);
        EXPECT_EQ(dispatch.smtp.signIn, row.smtp);
        // Compared by address, as an equal but separate set would not do: both directions must
        // hold the very same object. In the mixed row the pop3 side gets null although a set
        // exists and was passed in.
        EXPECT_EQ(intake.pop3.tokens.get(), row.pop3 == bl::mail::SignIn::OAuth2 ? tokens.get() : nullptr);
        EXPECT_EQ(dispatch.smtp.tokens.get(), row.smtp == bl::mail::SignIn::OAuth2 ? tokens.get() : nullptr);
    }
}

TEST(ApplicationTexts, TitleAndErrorBoxText) {
    // The folder goes, and so does everything from the first dot on, not the last: "my.prog.exe"
    // gives "my". A name in capitals keeps just its first one, while "my" is not given a capital.
    EXPECT_EQ(applicationTitle(QStringLiteral("/opt/x/Brisklane")), QStringLiteral("Brisklane"));
    EXPECT_EQ(applicationTitle(QStringLiteral("BRISKLANE.EXE")), QStringLiteral("Brisklane"));
    EXPECT_EQ(applicationTitle(QStringLiteral("my.prog.exe")), QStringLiteral("my"));

    // A full stop is added after a letter or a digit and after nothing else tried here: a stop, an
    // exclamation mark, a closing quote and a blank leave the text as it is, and an empty text
    // stays empty.
    const struct {
        const char* text;
        const char* shown;
    } rows[] = {
        {"Проект WinCC не найден", "Проект WinCC не найден."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Невозможно создать каталог \"/x\"", "Невозможно создать каталог \"/x\""},
        {"Shouted!", "Shouted!"},
        {"trailing blank ", "trailing blank "},
        {"ends with a digit 7", "ends with a digit 7."},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(errorBoxText(QString::fromUtf8(row.text)), QString::fromUtf8(row.shown)) << row.text;
    }
    // The text of a standard exception goes through the same full-stop rule as above. Something
    // thrown that is no std::exception, such as the 42 below, carries no text, so the operator
    // gets a general message.
    EXPECT_EQ(escapedErrorText(std::make_exception_ptr(std::runtime_error("Проект WinCC не найден"))),
              QStringLiteral("Проект WinCC не найден."));
    EXPECT_EQ(escapedErrorText(std::make_exception_ptr(42)), QStringLiteral("Неизвестная ошибка."));
}

}  // namespace

namespace {

TEST(OptionalFeatures, ChartHoldAndSenderCheckAreOffUnlessConfigured) {
    // Chart is on for 1, also written 0x1, and off for 2: it is not a test for non-zero. A
    // negative hold time becomes 0, and $A is read as hexadecimal, so 10. Section and key names
    // match in either case; the trusted name loses the blanks around it but keeps its capitals.
    const struct {
        const char* ini;
        bool chart;
        int holdMinutes;
        const char* trustedId;
    } rows[] = {
        {"", false, 0, ""},
        {"[Report]\nChart=1\n[TAGS]\nHoldMinutes=5\n[From_Name]\nTrustedAuthServId=mx.plant.example\n", true,
         5, "mx.plant.example"},
        {"[Report]\nChart=2\n[TAGS]\nHoldMinutes=-3\n", false, 0, ""},
        {"[report]\nchart=0x1\n[tags]\nholdminutes=$A\n[from_name]\ntrustedauthservid= MX.Plant.Example \n",
         true, 10, "MX.Plant.Example"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ini);
        Settings s;
        const ProfileFile ini = ProfileFile::fromBytes(row.ini);
        readOptionalFeatures(ini, s);
        EXPECT_EQ(s.ReportChart, row.chart);
        EXPECT_EQ(s.HoldMinutes, row.holdMinutes);
        EXPECT_EQ(s.TrustedAuthServId, QString::fromUtf8(row.trustedId));
        // Read during start-up: none of them is reported as a key nothing reads.
        EXPECT_EQ(configurationNotes(ini, QStringLiteral("Brisklane.ini")).filter(QStringLiteral("ключ")),
                  QStringList());
    }
    Settings s;
    s.TrustedAuthServId = QStringLiteral("mx.plant.example");
    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))};
    EXPECT_EQ(intakeEnvironment(s, &clock).trustedAuthServId, QStringLiteral("mx.plant.example"));
}

TEST(MailOptions, SecurityCaFileAndTimeOut) {
    // No Security at all means none, but an unknown word means tls and one entry in problems. A
    // time-out of 0 is not taken as "no waiting" or "no limit": it gives the default of 60
    // seconds.
    const struct {
        const char* ini;
        bl::mail::Security pop3;
        bl::mail::Security smtp;
        int pop3Timeout;
        bool problem;
    } rows[] = {
        {"", bl::mail::Security::None, bl::mail::Security::None, 60, false},
        {"[pop3]\nSecurity=TLS\n[smtp]\nSecurity=starttls\n", bl::mail::Security::Tls,
         bl::mail::Security::StartTls, 60, false},
        {"[pop3]\nSecurity=none\nTimeoutSeconds=5\n", bl::mail::Security::None, bl::mail::Security::None, 5,
         false},
        {"[pop3]\nTimeoutSeconds=0\n", bl::mail::Security::None, bl::mail::Security::None, 60, false},
        // A mistyped value must not fall back to sending the password in clear.
        {"[smtp]\nSecurity=starttsl\n", bl::mail::Security::None, bl::mail::Security::Tls, 60, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ini);
        // New for each row, because problems would otherwise carry the entry of an earlier row
        // into the count.
        Settings s;
        readMailOptions(ProfileFile::fromBytes(row.ini), onDrive("/opt/brisklane"), s);
        EXPECT_EQ(s.Pop3Security, row.pop3);
        EXPECT_EQ(s.SmtpSecurity, row.smtp);
        EXPECT_EQ(s.Pop3TimeoutSeconds, row.pop3Timeout);
        EXPECT_EQ(s.problems.size(), row.problem ? 1 : 0);
    }
    Settings s;
    readMailOptions(ProfileFile::fromBytes("[smtp]\nCAFile=certs\\plant.pem\n"), onDrive("/opt/brisklane"),
                    s);
    // A relative certificate file is looked for in the program folder, not in the working
    // directory, and its backslash becomes a separator. Setting it for smtp leaves pop3 without
    // one.
    EXPECT_EQ(s.SmtpCAFile, onDrive("/opt/brisklane/certs/plant.pem"));
    EXPECT_EQ(s.Pop3CAFile, QString());
}

TEST(MailOptions, SignInAndTheOAuth2Section) {
    // A missing Auth and an empty one are not the same. Without the key the password is used; with
    // "Auth=" and nothing after it, as for pop3 in the last row, the token sign-in is chosen, just
    // as for the mistyped word in the start-up tests.
    const struct {
        const char* ini;
        bl::mail::SignIn pop3;
        bl::mail::SignIn smtp;
    } rows[] = {
        {"", bl::mail::SignIn::Password, bl::mail::SignIn::Password},
        {"[pop3]\nAuth=OAuth2\n[smtp]\nAuth=password\n", bl::mail::SignIn::OAuth2,
         bl::mail::SignIn::Password},
        {"[pop3]\nAuth=\n[smtp]\nAuth=oauth2\n", bl::mail::SignIn::OAuth2, bl::mail::SignIn::OAuth2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ini);
        Settings s;
        readMailOptions(ProfileFile::fromBytes(row.ini), onDrive("/opt/brisklane"), s);
        EXPECT_EQ(s.Pop3SignIn, row.pop3);
        EXPECT_EQ(s.SmtpSignIn, row.smtp);
    }

    const bl::signin::OAuthSettings none =
        readOAuthSettings(ProfileFile::fromBytes(""), onDrive("/opt/brisklane"));
    // The place beside the program holds as long as STATE_DIRECTORY names no absolute folder; the
    // next test goes through those cases.
    EXPECT_EQ(none.tokenFile, onDrive("/opt/brisklane/Brisklane.token")) << "beside the program";
    EXPECT_EQ(none.timeoutSeconds, 30);
    EXPECT_EQ(none.caFile, QString());
    EXPECT_EQ(none.clientSecret, QString());

    // The quoted secret keeps its inner blanks and loses the quotes, and the scope keeps its blank
    // without quotes. The relative token file is resolved against the program folder, while the
    // rooted certificate file keeps its own path.
    const bl::signin::OAuthSettings all = readOAuthSettings(
        ProfileFile::fromBytes(
            "[oauth2]\nTokenEndpoint=https://login.example/oauth2/token\n"
            "DeviceEndpoint=https://login.example/oauth2/devicecode\nClientId=9f1c\n"
            "ClientSecret=\"s e c\"\nScope=https://mail.example/ offline_access\n"
            "TokenFile=state\\station.token\nCAFile=/etc/ssl/login.pem\nTimeoutSeconds=0\n"),
        onDrive("/opt/brisklane"));
    EXPECT_EQ(all.tokenEndpoint, QStringLiteral("https://login.example/oauth2/token"));
    EXPECT_EQ(all.deviceEndpoint, QStringLiteral("https://login.example/oauth2/devicecode"));
    EXPECT_EQ(all.clientId, QStringLiteral("9f1c"));
    EXPECT_EQ(all.clientSecret, QStringLiteral("s e c"));
    EXPECT_EQ(all.scope, QStringLiteral("https://mail.example/ offline_access"));
    EXPECT_EQ(all.tokenFile, onDrive("/opt/brisklane/state/station.token"));
    EXPECT_EQ(all.caFile, onDrive("/etc/ssl/login.pem"));
    EXPECT_EQ(all.timeoutSeconds, 30) << "0 or less: the default";
}

// Without a TokenFile of its own the token lives in the service's state folder when systemd gave
// one (STATE_DIRECTORY: the unit's StateDirectory, writable under its read-only system), otherwise
// beside the program as before; a TokenFile in the configuration is taken as it stands.
TEST(MailOptions, TheDefaultTokenFileFollowsTheServicesStateFolder) {
    // With several folders in the variable, separated by colons, the first is used. An empty
    // TokenFile counts as none. A relative TokenFile belongs to the program folder even when there
    // is a state folder. An empty or relative STATE_DIRECTORY is passed over, so the token goes
    // beside the program.
    const struct {
        const char* stateDirectory;  // nullptr: unset
        const char* ini;
        QString tokenFile;
    } rows[] = {
        {nullptr, "", onDrive("/opt/brisklane/Brisklane.token")},
        {"/var/lib/brisklane", "", "/var/lib/brisklane/Brisklane.token"},
        {"/var/lib/brisklane:/var/lib/other", "", "/var/lib/brisklane/Brisklane.token"},
        {"/var/lib/brisklane", "[OAuth2]\nTokenFile=\n", "/var/lib/brisklane/Brisklane.token"},
        {"/var/lib/brisklane", "[OAuth2]\nTokenFile=/srv/station.token\n", onDrive("/srv/station.token")},
        {"/var/lib/brisklane", "[OAuth2]\nTokenFile=station.token\n",
         onDrive("/opt/brisklane/station.token")},
        {"", "", onDrive("/opt/brisklane/Brisklane.token")},
        {"not/absolute", "", onDrive("/opt/brisklane/Brisklane.token")},
    };
    // The value and whether it was set are kept apart, because set-but-empty and unset are two
    // different cases, and the variable must be left for later tests exactly as it was found.
    const QByteArray saved = qgetenv("STATE_DIRECTORY");
    const bool wasSet = qEnvironmentVariableIsSet("STATE_DIRECTORY");
    for (const auto& row : rows) {
        // A std::string must not be made from a null pointer, so the unset case gets a word of its
        // own, which also tells it apart from the row with an empty value.
        SCOPED_TRACE(std::string(row.stateDirectory ? row.stateDirectory : "(unset)") + " | " + row.ini);
        if (row.stateDirectory != nullptr) {
            qputenv("STATE_DIRECTORY", row.stateDirectory);
        } else {
            qunsetenv("STATE_DIRECTORY");
        }
        EXPECT_EQ(readOAuthSettings(ProfileFile::fromBytes(row.ini), onDrive("/opt/brisklane")).tokenFile,
                  row.tokenFile);
    }
    if (wasSet) {
        qputenv("STATE_DIRECTORY", saved);
    } else {
        qunsetenv("STATE_DIRECTORY");
    }
}

}  // namespace
