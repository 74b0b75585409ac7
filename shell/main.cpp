// Brisklane: links a process-control station with e-mail.
#include <QApplication>
#include <clocale>
#include <cstdio>

#include "shell/AppTitle.h"
#include "shell/MainForm.h"
#include "station/ArchiveStandIn.h"
#include "tags/IoTags.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Qt sets the C library's locale from the environment; numbers written by the C library
    // must keep the full stop whatever the regional settings say.
    std::setlocale(LC_NUMERIC, "C");
    app.setApplicationName(shell::applicationTitle(QCoreApplication::applicationFilePath()));
    // Error boxes shown before the window must not end the program when closed.
    app.setQuitOnLastWindowClosed(false);

    shell::MessageBoxPresenter errors;
    tags::IoTags library;
    const auto bound = library.bind(tags::IoTags::defaultCandidates(QCoreApplication::applicationDirPath()));
    switch (bound.outcome) {
        case tags::IoTags::Outcome::Bound:
            break;
        case tags::IoTags::Outcome::LoadFailed:
            std::fprintf(stderr, "Vantorel.Dll: %s\n", qUtf8Printable(bound.detail));
            shell::MessageBoxPresenter::showAndWait(
                app.applicationName(), QStringLiteral("Библиотека Vantorel.Dll не может быть загружена!"));
            break;
        case tags::IoTags::Outcome::EntryPointMissing: {
            const QString text =
                QStringLiteral(
                    "Assertion failure: в библиотеке %1 нет функции %2 (IO_Tags). Программа завершается.")
                    .arg(bound.loadedFrom, bound.missingEntry);
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
            shell::MessageBoxPresenter::showAndWait(app.applicationName(), text);
            return 3;
        }
    }

    // The archive provider installed beside the station: here, our stand-in, reading the station
    // the tag library reads.
    report::ProviderRegistry providers;
    const QString programDir = QCoreApplication::applicationDirPath();
    bl::station::registerArchiveStandIn(providers,
                                        [programDir] { return bl::station::defaultStationDir(programDir); });

    int exitCode = 0;
    {
        shell::EventLog log;
        shell::TMainForm::Environment env;
        env.library = bound.outcome == tags::IoTags::Outcome::Bound ? &library : nullptr;
        env.programDir = programDir;
        env.providers = &providers;
        env.errors = &errors;
        shell::TMainForm form(log, env);
        exitCode = form.run();
    }
    // The window has disconnected from the station; only now may the library go.
    library.release();
    return exitCode;
}
