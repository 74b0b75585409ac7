/*
 * Sorts the program's arguments into an action, a window switch and a list of unknown words, and
 * supplies the version and help texts and the length of a minute. Parsing only records what was
 * asked: it prints nothing and ends nothing, so acting on the result is left to the caller. The
 * functions share no state beyond one constant and can be called in any order.
 */
#include "shell/CommandLine.h"

namespace bl::shell {

namespace {

// Both the longest length minuteLength accepts and its fallback. The help text spells out the same
// 60000, so the two must change together.
constexpr qint64 kMinuteMs = 60000;

}  // namespace

// The list must come without the program's name: no element is skipped, so the name would end up
// in unknown. Matches are exact, so "--Help" is unknown as well.
CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    // Both are noted here and weighed after the loop, so the order of the options does not matter
    // and the words after them are still read.
    bool help = false;
    bool version = false;
    for (const QString& argument : arguments) {
        if (argument == u"--help" || argument == u"-h") {
            help = true;
        } else if (argument == u"--version") {
            version = true;
        } else if (argument == u"--no-window") {
            // Independent of the action: "--no-window --version" sets both.
            line.noWindow = true;
        } else {
            // Keeps the order given, repeats included. "--authorize" lands here too, since
            // asksToAuthorize looks for it separately in argv.
            line.unknown << argument;
        }
    }
    // Help wins over version: "--version --help" gives Action::Help. With neither, the action
    // keeps its initial value.
    if (help) {
        line.action = CommandLine::Action::Help;
    } else if (version) {
        line.action = CommandLine::Action::Version;
    }
    return line;
}

QString versionText(const QString& version) {
    return QStringLiteral("Brisklane ") + version;
}

QString helpText(const QString& version, const QString& programDir) {
    // The call to arg() binds tighter than the plus, so it fills %1 in the literal alone, and a
    // percent sign in the version text stays as it is. Any further percent sign followed by a
    // digit in the literal would count as a place marker.
    return versionText(version) +
           QStringLiteral(
               ": links a process-control station with e-mail.\n"
               "\n"
               "Usage: Brisklane [--no-window]\n"
               "       Brisklane --authorize | --help | --version\n"
               "\n"
               "It reads request mails from one correspondent over POP3, files each one in its\n"
               "spool folder, answers it with a report from the station's archives over SMTP, and\n"
               "files an alarm request of its own when a watched tag changes. Its one window shows\n"
               "the settings, the watched tags, the request being worked on and the event log.\n"
               "\n"
               "It reads, beside the program in %1:\n"
               "  Brisklane.ini            the configuration, read once at start-up, never written\n"
               "  Vantorel.Dll             the station's tag-access library\n"
               "  WinCCOLEDBProvider.1.so  the station's archive provider, loaded when a report\n"
               "                           first needs it\n"
               "It writes:\n"
               "  the spool folder         [SaveDirectory] Dir and SubDir (default: requests\n"
               "                           beside the program)\n"
               "  the event-log file       [EventLog] File, when set (code page 1251, CR LF)\n"
               "  the token file           [OAuth2] TokenFile, when a mail server is signed in\n"
               "                           to with OAuth 2.0 (default: Brisklane.token, in\n"
               "                           $STATE_DIRECTORY when set)\n"
               "\n"
               "Options:\n"
               "  --no-window  run without a screen, on Qt's offscreen platform: every event-log\n"
               "               line also goes to standard error, and each error goes to the\n"
               "               event log instead of an error box that would wait for a click\n"
               "  --authorize  sign the mail account in with OAuth 2.0 once ([OAuth2] in the\n"
               "               configuration): shows an address and a code to enter there,\n"
               "               waits, saves the refresh token and ends\n"
               "  --help       show this text and end\n"
               "  --version    show the version and end\n"
               "\n"
               "Environment:\n"
               "  QT_QPA_PLATFORM=offscreen  the same as --no-window\n"
               "  STATION_DIR                the stand-in station's data folder, read by the\n"
               "                             stand-in libraries (default: station-data beside\n"
               "                             the program)\n"
               "  STATE_DIRECTORY            set by systemd: the service's state folder, where\n"
               "                             the token file is by default\n"
               "  NOTIFY_SOCKET, WATCHDOG_USEC\n"
               "                             set by systemd: where to say that start-up is\n"
               "                             done and that it stops, and how often to ping the\n"
               "                             watchdog from the event loop\n"
               "  BL_MINUTE_MS               for tests only: the length of a CheckTime minute in\n"
               "                             milliseconds, 1 to 60000 (default 60000)\n"
               "\n"
               "SIGTERM and SIGINT end it as closing its window does: the running step\n"
               "finishes, then the station is disconnected.\n"
               "\n"
               "Exit codes: 0 ended normally; 2 an unknown option; 3 the tag library lacks an\n"
               "entry point; 4 no connection to the station at start-up.\n")
               .arg(programDir);
}

qint64 minuteLength(const QString& configured) {
    bool ok = false;
    // ok becomes false for empty text, for letters and for a number beyond 64 bits, so all of
    // these take the fallback below.
    const qint64 ms = configured.toLongLong(&ok);
    // Out-of-range values are replaced, not clamped: "250" gives 250, while "0", "-5" and "60001"
    // all give 60000. The result is therefore at least 1, never zero or negative.
    return ok && ms >= 1 && ms <= kMinuteMs ? ms : kMinuteMs;
}

}  // namespace bl::shell
