// The archive provider as the program finds it: the library WinCCOLEDBProvider.1.so, beside the
// program or through the system's search order. Each case that loads it runs the probe in a
// process of its own (see ProviderProbe.cpp): the stand-in's real library, one that lacks the
// entry point, a file that is no library, and none at all.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "report/ArchiveChannel.h"
#include "report/ArchiveProviderLibrary.h"

namespace {

// The same name serves the real library, its copies and the junk file below, since the search goes
// by file name alone.
const QString kLibrary = QStringLiteral("WinCCOLEDBProvider.1.so");
// The two hours asked for enclose both logged values, at 10:00 and 10:30, so a query that works
// gives exactly the two rows of kTagRows.
const QString kTagQuery = QStringLiteral("TAG:R,'Level',2011-03-27 09:00:00.000,2011-03-27 11:00:00.000");
// Written in the probe's notation: i: for an integer, d: with Z for a UTC time, r: for a real,
// null for an empty value. 1.5 has an exact binary form, so printing it with 17 digits still gives
// "1.5".
const QStringList kTagRows = {"row i:1|d:2011-03-27 10:00:00.000Z|r:1.5",
                              "row i:2|d:2011-03-27 10:30:00.000Z|null"};

// Comes from the environment, so the tests must be started with BL_BUILD_DIR set; unset, it gives
// an empty string and the paths built on it start at the root.
QString buildDir() {
    return QString::fromLocal8Bit(qgetenv("BL_BUILD_DIR"));
}

// Blocks until the tool ends. QProcess gives a negative code when the tool cannot be started or
// crashes, so comparing with 0 covers those cases too.
int runStation(const QStringList& args) {
    return QProcess::execute(buildDir() + QStringLiteral("/station"), args);
}

struct Probe {
    int exitCode = -1;
    QStringList lines;
};

// Runs `probe` (the built one unless given) for programDir. An empty stationDir leaves STATION_DIR
// unset, so that the library looks beside the program.
Probe runProbe(const QString& programDir, const QString& libraryPath, const QString& stationDir,
               const QString& connection, const QString& query = QString(), QString probe = QString()) {
    if (probe.isEmpty()) {
        probe = buildDir() + QStringLiteral("/tests/provider_probe");
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The dynamic loader reads this when a process starts, so it has to be in the child's
    // environment; setting it in the test process would not change the search there.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPath);
    if (stationDir.isEmpty()) {
        // The child inherits the test process's environment, so a STATION_DIR set there has to be
        // taken out, not merely left unset here.
        env.remove(QStringLiteral("STATION_DIR"));
    } else {
        env.insert(QStringLiteral("STATION_DIR"), stationDir);
    }
    process.setProcessEnvironment(env);
    QStringList args{programDir, connection};
    // Without the argument the probe stops after its "mapped" lines, so cases about opening alone
    // leave the query out.
    if (!query.isEmpty()) {
        args << query;
    }
    process.start(probe, args);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(process.waitForFinished(30000));
    Probe result;
    result.exitCode = process.exitCode();
    // The piece after the last line end is dropped, so the size of the list is the number of lines
    // printed.
    result.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return result;
}

class ProviderLibraryTest : public ::testing::Test {
  protected:
    // Runs before each case, which therefore has a station and an empty folder of its own and sees
    // nothing another case left.
    void SetUp() override {
        ASSERT_TRUE(empty.isValid());
        ASSERT_TRUE(station.isValid());
        stationDir = station.filePath("plant");
        makeStation(stationDir);
    }

    // A station of data source CC_Probe whose archive holds two values of the tag Level.
    static void makeStation(const QString& dir) {
        ASSERT_EQ(runStation({"init", dir, "--dsn", "CC_Probe"}), 0);
        ASSERT_EQ(runStation({"log-tag", dir, "Level", "2011-03-27 10:00:00.000", "1.5"}), 0);
        ASSERT_EQ(runStation({"log-tag", dir, "Level", "2011-03-27 10:30:00.000", "null"}), 0);
    }

    // The source is named without the suffix, but the archive opened is the catalog with an R
    // added: CC_Probe leads to CC_ProbeR, as the error texts below show.
    const QString connection = bl::report::ArchiveConnectionString(QStringLiteral("CC_Probe"));
    // Holds a library with the right file name that exports only another function, so it loads but
    // cannot serve as a provider.
    const QString partialDir = buildDir() + QStringLiteral("/tests/provider-partial");
    // Given as program directory or search path where no library is to be found; the case with the
    // junk file puts that file here.
    QTemporaryDir empty;
    QTemporaryDir station;
    QString stationDir;
};

TEST_F(ProviderLibraryTest, LibraryBesideTheProgramReadsTheStationBesideIt) {
    // The program (here the probe) copied with the library into a folder of its own, the station
    // in station-data beside them, no STATION_DIR and nothing on the search path.
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    ASSERT_TRUE(QFile::copy(buildDir() + "/tests/provider_probe", program.filePath("provider_probe")));
    ASSERT_TRUE(QFile::copy(buildDir() + "/" + kLibrary, program.filePath(kLibrary)));
    makeStation(program.filePath("station-data"));

    const Probe probe = runProbe(program.path(), empty.path(), QString(), connection, kTagQuery,
                                 program.filePath("provider_probe"));
    // The probe also ends with 0 after a failed open or query, so this only shows that it ran to
    // its end; the lines tell what happened.
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.lines,
              QStringList({"opened", "mapped " + program.filePath(kLibrary), "count 2"}) + kTagRows);
}

TEST_F(ProviderLibraryTest, ProgramDirectoryComesBeforeTheSystemSearchOrder) {
    // The partial library lies on the search path. Were it tried first, the open would fail for
    // want of the entry point, so "opened" and the mapped path together prove the order.
    const Probe probe = runProbe(buildDir(), partialDir, stationDir, connection, kTagQuery);
    EXPECT_EQ(probe.lines,
              QStringList({"opened", "mapped " + buildDir() + "/" + kLibrary, "count 2"}) + kTagRows);
}

TEST_F(ProviderLibraryTest, SystemSearchOrderIsUsedWhenTheProgramDirectoryHasNoLibrary) {
    const Probe probe = runProbe(empty.path(), buildDir(), stationDir, connection, kTagQuery);
    EXPECT_EQ(probe.lines,
              QStringList({"opened", "mapped " + buildDir() + "/" + kLibrary, "count 2"}) + kTagRows);
}

TEST_F(ProviderLibraryTest, NoLibraryAnywhereFailsTheOpenNamingTheFileAndWhy) {
    const Probe probe = runProbe(empty.path(), empty.path(), stationDir, connection, kTagQuery);
    // Two lines only: with nothing loaded there is no "mapped" line between the failed open and
    // the query.
    ASSERT_EQ(probe.lines.size(), 2) << probe.lines.join('\n').toStdString();
    // Each place tried adds its own reason, in the order of the search: first the full path, found
    // missing, then the bare name with the loader's own text.
    EXPECT_EQ(probe.lines.at(0),
              "open-failed The archive provider library WinCCOLEDBProvider.1.so cannot be loaded: " +
                  empty.filePath(kLibrary) +
                  ": no such file; WinCCOLEDBProvider.1.so: cannot open shared object file: No such file or "
                  "directory");
    // The probe runs the query even after a failed open, which shows that the channel then reports
    // a closed object instead of crashing.
    EXPECT_EQ(probe.lines.at(1), "query-failed Operation is not allowed when the object is closed.");
}

TEST_F(ProviderLibraryTest, LibraryWithoutTheEntryPointFailsTheOpen) {
    // Also when a good library could be found further on: the first that loads is the provider.
    const Probe probe = runProbe(partialDir, buildDir(), stationDir, connection);
    ASSERT_FALSE(probe.lines.isEmpty());
    EXPECT_EQ(probe.lines.at(0), "open-failed The archive provider library " + partialDir + "/" + kLibrary +
                                     " has no function OpenArchiveConnection");
    // The probe lists its mapped files after the open has failed, so a handle left open would
    // still show here.
    EXPECT_FALSE(probe.lines.contains("mapped " + partialDir + "/" + kLibrary))
        << "released after the failure";
}

TEST_F(ProviderLibraryTest, FileThatIsNoLibraryFailsTheOpenWithTheLoadersReason) {
    QFile junk(empty.filePath(kLibrary));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Long enough to hold a whole ELF header; a file shorter than that would get a different
    // reason from the loader.
    junk.write(QByteArray(512, 'x'));
    junk.close();
    const Probe probe = runProbe(empty.path(), empty.path(), stationDir, connection);
    ASSERT_FALSE(probe.lines.isEmpty());
    // Only the start is compared, up to the semicolon, after which the reason for the second place
    // follows.
    EXPECT_TRUE(probe.lines.at(0).startsWith(
        "open-failed The archive provider library WinCCOLEDBProvider.1.so cannot be loaded: " +
        empty.filePath(kLibrary) + ": invalid ELF header;"))
        << probe.lines.at(0).toStdString();
}

TEST_F(ProviderLibraryTest, ProviderReasonForNoConnectionReachesTheProgram) {
    // The library loads, but the station has only the archive of CC_Probe, so the failure comes
    // from the provider itself and must arrive with its text unchanged.
    const Probe probe = runProbe(buildDir(), QString(), stationDir,
                                 bl::report::ArchiveConnectionString(QStringLiteral("CC_Other")));
    ASSERT_FALSE(probe.lines.isEmpty());
    EXPECT_EQ(probe.lines.at(0),
              "open-failed Cannot open the archive catalog 'CC_OtherR': there is no archive "
              "database " +
                  stationDir + "/CC_OtherR.db");
}

TEST_F(ProviderLibraryTest, QueryErrorsOfTheLibraryAreArchiveErrors) {
    struct Row {
        QString query;
        QString line;
    };
    const Row rows[] = {
        {"ALARMVIEW:SELECT * FROM AlgViewXyz WHERE DateTime < '2011-03-28 00:00:00' AND DateTime > "
         "'2011-03-27 00:00:00' ORDER BY DateTime",
         "query-failed Invalid object name 'AlgViewXyz': the archive catalog 'CC_ProbeR' has no such alarm "
         "view"},
        {"TAG:R,'Level'", "query-failed Syntax error in query: "},
    };
    for (const Row& row : rows) {
        const Probe probe = runProbe(buildDir(), QString(), stationDir, connection, row.query);
        // "opened", one "mapped" line and the error: the connection stands and only the query
        // fails.
        ASSERT_EQ(probe.lines.size(), 3) << probe.lines.join('\n').toStdString();
        EXPECT_EQ(probe.lines.at(0), "opened");
        EXPECT_TRUE(probe.lines.at(2).startsWith(row.line)) << probe.lines.at(2).toStdString();
    }
}

// In this process: a fresh dlopen of the library by its full path only.
TEST_F(ProviderLibraryTest, LibraryInstalledAfterAFailedOpenIsFoundAtTheNextOpen) {
    // Set in this process, because here the library is loaded into the test itself and not into a
    // probe.
    qputenv("STATION_DIR", QFile::encodeName(stationDir));
    // Declared before the library object, so that on leaving the test the record set, the archive
    // and the library go first and the folder last.
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    // A single candidate, so no copy elsewhere on the search path can answer for the missing file.
    bl::report::ProviderLibrary library({program.filePath(kLibrary)});
    try {
        library.open(connection);
        FAIL() << "opened without a library";
    } catch (const bl::report::ArchiveError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The archive provider library WinCCOLEDBProvider.1.so cannot be loaded: " +
                      program.filePath(kLibrary).toStdString() + ": no such file");
    }
    EXPECT_TRUE(library.loadedFrom().isEmpty());

    ASSERT_TRUE(QFile::copy(buildDir() + "/" + kLibrary, program.filePath(kLibrary)));
    // The same object is asked again: a failed attempt must not be remembered, or a library
    // installed later would need a restart of the program.
    auto archive = library.open(connection);
    ASSERT_TRUE(archive);
    EXPECT_EQ(library.loadedFrom(), program.filePath(kLibrary));
    auto set = archive->execute(kTagQuery);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->recordCount(), 2);
    EXPECT_FALSE(set->eof());
    EXPECT_EQ(std::get<double>(set->field(2)), 1.5);
    // The record has the fields 0 to 2, and an index past them must throw rather than give an
    // empty value.
    EXPECT_THROW(set->field(3), bl::report::ArchiveError);
    qunsetenv("STATION_DIR");
}

// Needs no station, so it stays outside the fixture. The order of the list is the order of the
// search.
TEST(ProviderLibraryFile, IsTheProgIdFollowedBySoBesideTheProgramThenByBareName) {
    EXPECT_EQ(bl::report::providerLibraryFileName(bl::report::kArchiveProviderProgId),
              QStringLiteral("WinCCOLEDBProvider.1.so"));
    EXPECT_EQ(bl::report::providerLibraryCandidates(QStringLiteral("/opt/brisklane"),
                                                    QStringLiteral("Acme.Provider.2")),
              (QStringList{"/opt/brisklane/Acme.Provider.2.so", "Acme.Provider.2.so"}));
}

}  // namespace
