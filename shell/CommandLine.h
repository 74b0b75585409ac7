#pragma once
// The program's command line. It takes no arguments to do its work (everything comes from the
// configuration beside it); the options only say how it runs and what it is.
#include <QString>
#include <QStringList>

namespace bl::shell {

// How the program ends. A service manager restarts it on a code other than 0; the codes say
// which start-up problem ended it.
enum ExitCode : int {
    kExitNormal = 0,             // the window closed, a stop signal, the station shut down
    kExitBadCommandLine = 2,     // an option the program does not know
    kExitLibraryIncomplete = 3,  // the tag library lacks an entry point
    kExitNoStation = 4,          // the station connection could not be made at start-up
};

struct CommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    // Run without a screen: Qt's offscreen platform, and no error box waits for a click.
    bool noWindow = false;
    // Arguments that are not options of the program, in their order.
    QStringList unknown;
};

// Reads the arguments after the program's name. --help and --version win over everything else,
// so that they work whatever else the line holds.
CommandLine parseCommandLine(const QStringList& arguments);

// "Brisklane <version>".
QString versionText(const QString& version);

// What the program is, the files it reads and writes (in `programDir`, where it lies), the
// options, the environment it heeds and its exit codes.
QString helpText(const QString& version, const QString& programDir);

// The environment variable that shortens a CheckTime minute to the given number of milliseconds,
// so that a test can watch the installed program answer a mail in seconds.
inline constexpr const char* kMinuteVariable = "BL_MINUTE_MS";

// The length of a CheckTime minute: `configured` when it is a whole number from 1 to 60000,
// otherwise 60000.
qint64 minuteLength(const QString& configured);

}  // namespace bl::shell
