/*
 * Spots the sign-in switch in the raw arguments and runs the sign-in in the terminal: the settings
 * and the callbacks for output and waiting go into one environment, and the outcome of
 * authorizeDevice becomes the exit code.
 */
#include "shell/AuthorizeCommand.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "shell/ProfileFile.h"
#include "shell/Settings.h"
#include "signin/DeviceAuthorization.h"

namespace bl::shell {

namespace {

void printLine(std::FILE* stream, const QString& line) {
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    // At once: the user reads the code while the program waits.
    std::fflush(stream);
}

}  // namespace

bool asksToAuthorize(int argc, char** argv) {
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--authorize") == 0)
            return true;
    }
    return false;
}

int runAuthorizeCommand(int argc, char** argv) {
    // Comes first because applicationDirPath() needs the application object.
    QCoreApplication app(argc, argv);
    const QString programDir = QCoreApplication::applicationDirPath();
    const ProfileFile ini = ProfileFile::load(programDir + QStringLiteral("/Brisklane.ini"));

    signin::AuthorizeEnvironment env;
    env.oauth = readOAuthSettings(ini, programDir);
    env.say = [](const QString& line) { printLine(stdout, line); };
    env.complain = [](const QString& line) { printLine(stderr, line); };
    // Blocks this thread for the whole wait, so it handles no Qt events meanwhile.
    env.wait = [](qint64 seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
    return static_cast<int>(signin::authorizeDevice(env));
}

}  // namespace bl::shell
