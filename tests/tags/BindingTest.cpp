// Binding of the tag library, each case in a process of its own (see BindProbe.cpp): the stand-in
// station's library, one that lacks the last entry point, and none at all.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tags/IoTags.h"

namespace {

QString buildDir() {
    return QString::fromLocal8Bit(qgetenv("BL_BUILD_DIR"));
}

// A program of the build by its name ("station"), with the platform's suffix.
QString program(const QString& name) {
#ifdef _WIN32
    return buildDir() + u'/' + name + QStringLiteral(".exe");
#else
    return buildDir() + u'/' + name;
#endif
}

// Where the system's library search looks besides the program's folder and its own folders: the
// loader's path on Linux, PATH on Windows.
void setLibrarySearchPath(QProcessEnvironment& env, const QString& folder) {
#ifdef _WIN32
    env.insert(QStringLiteral("PATH"),
               QDir::toNativeSeparators(folder) + u';' + env.value(QStringLiteral("PATH")));
#else
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), folder);
#endif
}

struct Probe {
    int exitCode = -1;
    QStringList lines;
};

Probe runProbe(const QString& programDir, const QString& libraryPath, const QString& stationDir) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    setLibrarySearchPath(env, libraryPath);
    env.insert(QStringLiteral("STATION_DIR"), stationDir);
    process.setProcessEnvironment(env);
    process.start(program(QStringLiteral("tests/bind_probe")), {programDir});
    EXPECT_TRUE(process.waitForFinished(30000));
    Probe probe;
    probe.exitCode = process.exitCode();
    // Text-mode lines: CR LF on Windows.
    probe.lines =
        QString::fromUtf8(process.readAllStandardOutput()).remove(u'\r').split('\n', Qt::SkipEmptyParts);
    return probe;
}

int runStation(const QStringList& args) {
    return QProcess::execute(program(QStringLiteral("station")), args);
}

class BindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(empty.isValid());
        ASSERT_TRUE(station.isValid());
        stationDir = station.filePath("plant");
        ASSERT_EQ(runStation({"init", stationDir, "--dsn", "CC_Plant_11_03_27"}), 0);
    }

    QTemporaryDir empty;
    QTemporaryDir station;
    QString stationDir;
    const QString partialDir = buildDir() + QStringLiteral("/tests/partial");
};

TEST_F(BindingTest, StandInBesideTheProgramIsBoundConnectsAndIsReleased) {
    const Probe probe = runProbe(buildDir(), QString(), stationDir);
    EXPECT_EQ(probe.lines, (QStringList{"bound " + buildDir() + "/Vantorel.Dll", "connect 0",
                                        "dsn CC_Plant_11_03_27", "loaded 1", "released 0"}));
}

TEST_F(BindingTest, ProgramDirectoryComesBeforeTheSystemSearchOrder) {
    const Probe probe = runProbe(buildDir(), partialDir, stationDir);
    ASSERT_FALSE(probe.lines.isEmpty());
    EXPECT_EQ(probe.lines.first(), "bound " + buildDir() + "/Vantorel.Dll");
}

TEST_F(BindingTest, SystemSearchOrderIsUsedWhenTheProgramDirectoryHasNoLibrary) {
    // The only library found by the search lacks WriteTag_RealArray, which the program never
    // calls: it is refused all the same.
    const Probe probe = runProbe(empty.path(), partialDir, stationDir);
    EXPECT_EQ(probe.lines, (QStringList{"missing WriteTag_RealArray", "loaded 1", "released 0"}));
}

TEST_F(BindingTest, NoLibraryAnywhereIsALoadFailure) {
    const Probe probe = runProbe(empty.path(), empty.path(), stationDir);
    EXPECT_EQ(probe.lines, (QStringList{"load-failed", "loaded 0", "released 0"}));
}

TEST_F(BindingTest, MissingStationConnectsWithResult3) {
    const Probe probe = runProbe(buildDir(), QString(), station.filePath("no-such-station"));
    ASSERT_GE(probe.lines.size(), 2);
    EXPECT_EQ(probe.lines.at(1), "connect 3");
}

TEST(EntryPoints, AllTwentyNineInLookupOrder) {
    const char* const expected[] = {
        "WinCC_Connect",        "WinCC_Disconnect",       "ProjectStatus",       "GetDSN",
        "WriteTag_Integer",     "WriteTag_Word",          "WriteTag_Word64",     "WriteTag_Real",
        "WriteTag_Text",        "ReadTag_Boolean",        "ReadTag_Byte",        "ReadTag_Word",
        "ReadTag_Integer",      "ReadTag_Integer64",      "ReadTag_Real32",      "ReadTag_Real64",
        "ReadTag_Text",         "ReadTag_BoolArray",      "ReadTag_ByteArray",   "ReadTag_WordArray",
        "ReadTag_IntegerArray", "ReadTag_Integer64Array", "ReadTag_Real32Array", "ReadTag_Real64Array",
        "WriteTag_BoolArray",   "WriteTag_IntegerArray",  "WriteTag_WordArray",  "WriteTag_Word64Array",
        "WriteTag_RealArray"};
    for (int i = 0; i < 29; ++i) {
        EXPECT_STREQ(bl::tags::kEntryPointNames[i], expected[i]) << i;
    }
}

}  // namespace
