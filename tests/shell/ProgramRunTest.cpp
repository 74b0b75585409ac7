// The built program itself, copied with its libraries into a folder of its own: it binds the
// library beside it, finds the station in station-data beside it, reads Brisklane.ini beside it,
// creates the spool, logs to the configured file, and ends at project shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>

namespace {

QString buildDir() {
    return QString::fromLocal8Bit(qgetenv("BL_BUILD_DIR"));
}

int station(const QStringList& args) {
    return QProcess::execute(buildDir() + "/station", args);
}

QString stationOutput(const QStringList& args) {
    QProcess p;
    p.start(buildDir() + "/station", args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The program with its libraries, a demo station in station-data beside it and a configuration that
// checks no mail (CheckTime 0) and logs to run.log.
class ProgramRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(buildDir() + "/Brisklane", dir.filePath("Brisklane")));
        ASSERT_TRUE(QFile::copy(buildDir() + "/Vantorel.Dll", dir.filePath("Vantorel.Dll")));
        ASSERT_TRUE(
            QFile::copy(buildDir() + "/WinCCOLEDBProvider.1.so", dir.filePath("WinCCOLEDBProvider.1.so")));
        ASSERT_EQ(station({"demo", stationDir()}), 0);
        QFile ini(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            "[pop3]\r\nAddress=127.0.0.1\r\nPort=1\r\n[CheckTime]\r\nValue=0\r\n"
            "[TAGS]\r\nCount=1\r\nTag_1=Pump1_Fault\r\nMessage_1=101\r\n"
            "[SaveDirectory]\r\nExternal=0\r\n[EventLog]\r\nFile=run.log\r\n");
    }
    void TearDown() override {
        if (run.state() != QProcess::NotRunning) {
            run.kill();
            run.waitForFinished(10000);
        }
    }

    QString stationDir() const { return dir.filePath("station-data"); }

    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("STATION_DIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        run.setProcessEnvironment(env);
        run.start(dir.filePath("Brisklane"), {});
        ASSERT_TRUE(run.waitForStarted(10000));
    }

    QString log() const {
        QFile file(dir.filePath("run.log"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringDecoder decode("windows-1251");
        return decode(file.readAll());
    }

    // Waits until the log holds `text`; returns the log as it is then.
    QString waitForLog(const QString& text, int ms = 20000) const {
        QElapsedTimer waited;
        waited.start();
        QString now = log();
        while (!now.contains(text) && waited.elapsed() < ms) {
            QThread::msleep(50);
            now = log();
        }
        return now;
    }

    QTemporaryDir dir;
    QProcess run;
};

TEST_F(ProgramRun, StartsOnTheStationBesideItAndLogsToTheConfiguredFile) {
    start();
    const QString text = waitForLog(": WinCC Проект - ");
    const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << qPrintable(text) << qPrintable(run.readAllStandardError());
    EXPECT_TRUE(lines.at(0).endsWith(": Запуск приложения"));
    EXPECT_TRUE(lines.at(1).endsWith(": WinCC Проект - CC_Demo_26_12_17_09_00_00"));
    EXPECT_TRUE(QFileInfo(dir.filePath("requests")).isDir());
    EXPECT_EQ(stationOutput({"clients", stationDir()}), "1");
}

TEST_F(ProgramRun, ProjectShutdownRemovesTheFreshRequestKeepsTheOlderAndEndsDisconnected) {
    // An older pending request, written a minute before the shutdown.
    const QString older = dir.filePath("requests/0__2011_03_27__14_05_09");
    ASSERT_TRUE(QDir().mkpath(older));
    QFile request(older + "/request.txt");
    ASSERT_TRUE(request.open(QIODevice::WriteOnly));
    request.write("tlg\r\n");
    request.close();
    const time_t minuteAgo = QDateTime::currentSecsSinceEpoch() - 60;
    const timespec times[2] = {{minuteAgo, 0}, {minuteAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(older).constData(), times, 0), 0);

    start();
    waitForLog(": WinCC Проект - ");
    ASSERT_EQ(station({"set-tag", stationDir(), "Pump1_Fault", "1"}), 0);
    const QString filed = waitForLog(": Запрос сформирован");
    ASSERT_TRUE(filed.contains(": Формирование запроса по тегу Pump1_Fault")) << qPrintable(filed);
    ASSERT_EQ(station({"status", stationDir(), "shutdown"}), 0);

    ASSERT_TRUE(run.waitForFinished(20000)) << "the program ends at project shutdown";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(
        QDir(dir.filePath("requests")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"0__2011_03_27__14_05_09"})
        << "the request the change filed is removed, the older one stays";
    EXPECT_EQ(stationOutput({"clients", stationDir()}), "0") << "the window disconnected on its way out";
}

}  // namespace
