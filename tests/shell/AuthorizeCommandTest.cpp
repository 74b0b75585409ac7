// `Brisklane --authorize` as the user runs it: the built program beside its Brisklane.ini, against
// the local authorization server (HTTPS, a certificate from a throw-away CA given as CAFile). It
// prints where to go and what to enter, polls until the provider answers, saves the refresh token
// and says how it ended in its exit code, with no window: it runs where no screen can be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/OAuthServer.h"

namespace {

QString buildDir() {
    return QString::fromLocal8Bit(qgetenv("BL_BUILD_DIR"));
}

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

class AuthorizeCommand : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(serverDir().isValid());
        ASSERT_EQ(server().start(serverDir().path()), QString());
    }
    static void TearDownTestSuite() { server().stop(); }
    static OAuthServer& server() {
        static OAuthServer s;
        return s;
    }
    static QTemporaryDir& serverDir() {
        static QTemporaryDir d;
        return d;
    }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(buildDir() + "/Brisklane", dir.filePath("Brisklane")));
    }

    void writeIni(const QByteArray& text) {
        QFile ini(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text);
    }
    QByteArray oauthSection(const QString& deviceEndpoint) const {
        return QStringLiteral(
                   "[OAuth2]\r\nTokenEndpoint=%1\r\nDeviceEndpoint=%2\r\nClientId=%3\r\n"
                   "Scope=mail offline_access\r\nCAFile=%4\r\nTimeoutSeconds=5\r\n")
            .arg(server().tokenEndpoint(), deviceEndpoint, QString::fromLatin1(OAuthServer::kClientId),
                 server().caFile())
            .toUtf8();
    }

    Outcome authorize() {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A station without a screen: a window would fail to open and end the program.
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        p.setProcessEnvironment(env);
        p.start(dir.filePath("Brisklane"), {"--authorize"});
        Outcome run;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "still running";
        }
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }

    QString tokenFile() const { return dir.filePath("Brisklane.token"); }

    QTemporaryDir dir;
};

TEST_F(AuthorizeCommand, ShowsTheCodeWaitsForTheUserAndSavesTheRefreshToken) {
    writeIni(oauthSection(server().deviceEndpoint()));
    // The provider asks to wait, then to slow down, then says yes: polls after 1, 1 and 6 seconds.
    server().planDevice("station", {"authorization_pending", "slow_down"}, 1, 600);
    const int pollsBefore = server().devicePolls();
    const Outcome run = authorize();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(
        run.out.startsWith("Откройте на любом компьютере или телефоне адрес\n"
                           "    https://localhost/device\n"
                           "войдите в почтовый ящик и введите код\n"
                           "    WDJB-MJHT\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith("Вход подтверждён. Токен обновления сохранён в " + tokenFile() + ".\n"))
        << run.out.toStdString();
    EXPECT_EQ(server().devicePolls() - pollsBefore, 3);

    QFile saved(tokenFile());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray token = saved.readAll().trimmed();
    EXPECT_TRUE(token.startsWith("rt-"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tokenFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(run.out.contains(QString::fromLatin1(token)) ||
                 run.err.contains(QString::fromLatin1(token)));
    EXPECT_FALSE(run.out.contains("dc-") || run.out.contains("at-")) << "no device code, no access token";
}

TEST_F(AuthorizeCommand, AnIntervalLongerThanTheCodesLifeWaitsOnlyUntilItExpires) {
    // The provider asks for a poll every billion seconds on a code that lives 3: the program waits
    // the 3 seconds, finds the code expired and says so, instead of sleeping for ever.
    writeIni(oauthSection(server().deviceEndpoint()));
    server().planDevice("station", {}, 1000000000, 3);
    const int pollsBefore = server().devicePolls();
    const Outcome run = authorize();
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_EQ(run.err,
              "Код устарел: вход не подтверждён вовремя. Запустите Brisklane --authorize ещё раз.\n");
    EXPECT_EQ(server().devicePolls() - pollsBefore, 0);
}

TEST_F(AuthorizeCommand, EndsWithAClearMessageAndItsExitCode) {
    const QString closed = QStringLiteral("https://localhost:1/device");
    const struct {
        const char* name;
        QStringList answers;
        QString deviceEndpoint;  // empty: none configured
        int exitCode;
        QString message;
        QStringList omit = {};  // fields the endpoint leaves out of its answer
    } rows[] = {
        {"the user says no",
         {"access_denied"},
         server().deviceEndpoint(),
         2,
         "Вход отклонён: доступ не предоставлен (access_denied).\n"},
        {"the code expired",
         {"authorization_pending", "expired_token"},
         server().deviceEndpoint(),
         3,
         "Код устарел: вход не подтверждён вовремя (expired_token). Запустите Brisklane --authorize ещё "
         "раз.\n"},
        {"the provider cannot be reached",
         {},
         closed,
         4,
         "Нет связи с сервером авторизации: сервер localhost:1 не принимает соединения (Connection "
         "refused)\n"},
        {"not configured",
         {},
         QString(),
         1,
         "В файле настроек в разделе [OAuth2] не задан ключ DeviceEndpoint (адрес https://...)\n"},
        // The provider did answer: not a connection problem.
        {"an answer without device_code",
         {},
         server().deviceEndpoint(),
         1,
         "Код для входа не получен: сервер авторизации прислал неполный ответ: нет device_code, user_code, "
         "verification_uri или expires_in\n",
         {"device_code"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeIni(row.deviceEndpoint.isEmpty() ? QByteArray("[pop3]\r\nAuth=oauth2\r\n")
                                              : oauthSection(row.deviceEndpoint));
        server().planDevice("station", row.answers, 1, 600, row.omit);
        const Outcome run = authorize();
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.err, row.message);
        EXPECT_FALSE(QFile::exists(tokenFile()));
    }
}

}  // namespace
