// The built program itself, copied with its library into a folder of its own: it binds the
// library beside it, finds the station in station-data beside it, reads Brisklane.ini beside it,
// creates the spool and logs its start to the configured file.
#include <gtest/gtest.h>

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

TEST(ProgramRun, StartsOnTheStationBesideItAndLogsToTheConfiguredFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath("Brisklane");
    ASSERT_TRUE(QFile::copy(buildDir() + "/Brisklane", program));
    ASSERT_TRUE(QFile::copy(buildDir() + "/Vantorel.Dll", dir.filePath("Vantorel.Dll")));
    ASSERT_EQ(QProcess::execute(buildDir() + "/station", {"demo", dir.filePath("station-data")}), 0);
    QFile ini(dir.filePath("Brisklane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        "[TAGS]\r\nCount=1\r\nTag_1=Pump1_Fault\r\n[SaveDirectory]\r\nExternal=0\r\n"
        "[EventLog]\r\nFile=run.log\r\n");
    ini.close();

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("STATION_DIR");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(env);
    run.start(program, {});
    ASSERT_TRUE(run.waitForStarted(10000));

    const QString logPath = dir.filePath("run.log");
    QString log;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000 && log.count('\n') < 2) {
        QThread::msleep(50);
        QFile file(logPath);
        if (file.open(QIODevice::ReadOnly)) {
            QStringDecoder decode("windows-1251");
            log = decode(file.readAll());
        }
    }
    run.kill();
    run.waitForFinished(10000);

    const QStringList lines = log.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << qPrintable(log) << qPrintable(run.readAllStandardError());
    EXPECT_TRUE(lines.at(0).endsWith(": Запуск приложения"));
    EXPECT_TRUE(lines.at(1).endsWith(": WinCC Проект - CC_Demo_26_12_17_09_00_00"));
    EXPECT_TRUE(QFileInfo(dir.filePath("requests")).isDir());
}

}  // namespace
