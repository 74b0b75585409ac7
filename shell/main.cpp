// Brisklane: links a process-control station with e-mail.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <memory>

#include "base/LogText.h"
#include "report/ArchiveProviders.h"
#include "shell/AppTitle.h"
#include "shell/AuthorizeCommand.h"
#include "shell/CommandLine.h"
#include "shell/EventLogPresenter.h"
#include "shell/MainForm.h"
#include "shell/ServiceProcess.h"
#include "shell/StopSignals.h"
#include "tags/IoTags.h"

#ifndef BL_VERSION
#define BL_VERSION "unknown"
#endif

namespace {

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

void printTo(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

bool withoutScreen(const bl::shell::CommandLine& line) {
    const QString platform = QGuiApplication::platformName();
    return line.noWindow || platform == u"offscreen" || platform == u"minimal";
}

}  // namespace

int main(int argc, char* argv[]) {
    using bl::shell::CommandLine;
    const CommandLine early = bl::shell::parseCommandLine(argumentsOf(argc, argv));
    if (early.action == CommandLine::Action::Help) {
        printTo(stdout, bl::shell::helpText(QStringLiteral(BL_VERSION), bl::shell::programFolder()));
        return bl::shell::kExitNormal;
    }
    if (early.action == CommandLine::Action::Version) {
        printTo(stdout, bl::shell::versionText(QStringLiteral(BL_VERSION)) + u'\n');
        return bl::shell::kExitNormal;
    }
    // From here on the configuration is read, with the mail password and the client secret, and
    // tokens come and go: no core file and no other process of this user may see this memory.
    bl::shell::keepMemoryPrivate();
    // The mail account's one-time sign-in runs in the terminal, before any window exists.
    if (bl::shell::asksToAuthorize(argc, argv))
        return bl::shell::runAuthorizeCommand(argc, argv);
    if (early.noWindow) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication app(argc, argv);
    // Qt has taken its own options (-platform, -style, ...) out; anything left is a mistake.
    const CommandLine line = bl::shell::parseCommandLine(QCoreApplication::arguments().mid(1));
    if (!line.unknown.isEmpty()) {
        printTo(
            stderr,
            QStringLiteral("Brisklane: unknown option %1; see Brisklane --help\n").arg(line.unknown.first()));
        return bl::shell::kExitBadCommandLine;
    }
    // Qt sets the C library's locale from the environment; numbers written by the C library
    // must keep the full stop whatever the regional settings say.
    std::setlocale(LC_NUMERIC, "C");
    app.setApplicationName(bl::shell::applicationTitle(QCoreApplication::applicationFilePath()));
    // Error boxes shown before the window must not end the program when closed.
    app.setQuitOnLastWindowClosed(false);

    // Without a screen nothing waits for a click: every error becomes an event-log line, and every
    // event-log line goes to the standard error too, where a service's journal takes it.
    const bool headless = withoutScreen(line);
    bl::shell::EventLog log;
    std::unique_ptr<bl::shell::ErrorPresenter> errors;
    if (headless) {
        log.setEcho([](const QString& eventLine) { printTo(stderr, eventLine + u'\n'); });
        errors = std::make_unique<bl::shell::EventLogPresenter>(log);
    } else {
        errors = std::make_unique<bl::shell::MessageBoxPresenter>();
    }
    // The error of a step before the window: a box waited for, or a line of the event log.
    const auto preWindowError = [&](const QString& text) {
        if (headless) {
            log.append(bl::shell::EventLogPresenter::eventText(text));
        } else {
            bl::shell::MessageBoxPresenter::showAndWait(app.applicationName(), text);
        }
    };

    // Requests to stop from outside (SIGTERM and SIGINT; on Windows the end of the session and the
    // console's control events) close the window, as the user would; installed before anything
    // starts, so that a stop asked for during start-up is carried out as soon as the program can.
    bl::shell::StopSignals stopSignals;

    bl::tags::IoTags library;
    const auto bound =
        library.bind(bl::tags::IoTags::defaultCandidates(QCoreApplication::applicationDirPath()));
    switch (bound.outcome) {
        case bl::tags::IoTags::Outcome::Bound:
            break;
        case bl::tags::IoTags::Outcome::LoadFailed:
            if (headless) {
                preWindowError(QStringLiteral("Библиотека Vantorel.Dll не может быть загружена!"));
                log.append(QStringLiteral(": Причина: ") + bl::printableLine(bound.detail, 300));
            } else {
                std::fprintf(stderr, "Vantorel.Dll: %s\n", qUtf8Printable(bound.detail));
                preWindowError(QStringLiteral("Библиотека Vantorel.Dll не может быть загружена!"));
            }
            break;
        case bl::tags::IoTags::Outcome::EntryPointMissing: {
            const QString text =
                QStringLiteral(
                    "Assertion failure: в библиотеке %1 нет функции %2 (IO_Tags). Программа завершается.")
                    .arg(bound.loadedFrom, bound.missingEntry);
            if (!headless) {
                std::fprintf(stderr, "%s\n", qUtf8Printable(text));
            }
            preWindowError(text);
            return bl::shell::kExitLibraryIncomplete;
        }
    }

    // A stop asked for while a box before the window waited for its click: nothing more starts.
    if (!stopSignals.stopAsked().isEmpty()) {
        library.release();
        return bl::shell::kExitNormal;
    }

    // The station's archive provider, reached when the first report opens the archive: on Linux
    // its library (WinCCOLEDBProvider.1.so beside the program, or through the system's search
    // order), on Windows the OLE DB provider COM finds for its ProgID.
    bl::report::ProviderRegistry providers;
    const QString programDir = QCoreApplication::applicationDirPath();
    bl::report::registerArchiveProviders(providers, programDir);

    int exitCode = bl::shell::kExitNormal;
    {
        bl::shell::TMainForm::Environment env;
        env.library = bound.outcome == bl::tags::IoTags::Outcome::Bound ? &library : nullptr;
        env.programDir = programDir;
        env.providers = &providers;
        env.errors = errors.get();
        env.minuteMs = bl::shell::minuteLength(qEnvironmentVariable(bl::shell::kMinuteVariable));
        env.failedStartExitCode = bl::shell::kExitNoStation;
        bl::shell::ServiceStatus service;
        env.service = &service;
        bl::shell::TMainForm form(log, env);
        QObject::connect(&stopSignals, &bl::shell::StopSignals::received, &form, [&](const QString& name) {
            log.append(QStringLiteral(": Остановка по сигналу ") + name);
            form.close();
        });
        stopSignals.setEndNow([&form] { form.endNow(); });
        exitCode = form.run();
        stopSignals.setEndNow({});
    }
    // The window has disconnected from the station; only now may the library go.
    library.release();
    return exitCode;
}
