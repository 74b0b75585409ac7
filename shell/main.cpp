// Brisklane: links a process-control station with e-mail.
#include <QApplication>
#include <clocale>
#include <cstdio>

#include "report/ArchiveProviderLibrary.h"
#include "shell/AppTitle.h"
#include "shell/AuthorizeCommand.h"
#include "shell/MainForm.h"
#include "tags/IoTags.h"

int main(int argc, char* argv[]) {
    // The mail account's one-time sign-in runs in the terminal, before any window exists.
    if (bl::shell::asksToAuthorize(argc, argv))
        return bl::shell::runAuthorizeCommand(argc, argv);
    QApplication app(argc, argv);
    // Qt sets the C library's locale from the environment; numbers written by the C library
    // must keep the full stop whatever the regional settings say.
    std::setlocale(LC_NUMERIC, "C");
    app.setApplicationName(bl::shell::applicationTitle(QCoreApplication::applicationFilePath()));
    // Error boxes shown before the window must not end the program when closed.
    app.setQuitOnLastWindowClosed(false);

    bl::shell::MessageBoxPresenter errors;
    bl::tags::IoTags library;
    const auto bound =
        library.bind(bl::tags::IoTags::defaultCandidates(QCoreApplication::applicationDirPath()));
    switch (bound.outcome) {
        case bl::tags::IoTags::Outcome::Bound:
            break;
        case bl::tags::IoTags::Outcome::LoadFailed:
            std::fprintf(stderr, "Vantorel.Dll: %s\n", qUtf8Printable(bound.detail));
            bl::shell::MessageBoxPresenter::showAndWait(
                app.applicationName(), QStringLiteral("Библиотека Vantorel.Dll не может быть загружена!"));
            break;
        case bl::tags::IoTags::Outcome::EntryPointMissing: {
            const QString text =
                QStringLiteral(
                    "Assertion failure: в библиотеке %1 нет функции %2 (IO_Tags). Программа завершается.")
                    .arg(bound.loadedFrom, bound.missingEntry);
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
            bl::shell::MessageBoxPresenter::showAndWait(app.applicationName(), text);
            return 3;
        }
    }

    // The station's archive provider, loaded from its library (WinCCOLEDBProvider.1.so beside the
    // program, or through the system's search order) when the first report opens the archive.
    bl::report::ProviderRegistry providers;
    const QString programDir = QCoreApplication::applicationDirPath();
    bl::report::registerProviderLibrary(providers, bl::report::kArchiveProviderProgId, programDir);

    int exitCode = 0;
    {
        bl::shell::EventLog log;
        bl::shell::TMainForm::Environment env;
        env.library = bound.outcome == bl::tags::IoTags::Outcome::Bound ? &library : nullptr;
        env.programDir = programDir;
        env.providers = &providers;
        env.errors = &errors;
        bl::shell::TMainForm form(log, env);
        exitCode = form.run();
    }
    // The window has disconnected from the station; only now may the library go.
    library.release();
    return exitCode;
}
