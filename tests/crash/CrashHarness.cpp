// The program's window, built as main.cpp builds it (the tag library beside the program, our
// archive provider, the configuration beside the program, the real mail servers it names), with its
// four handlers driven in a tight loop instead of by timers that run in minutes. The crash test runs
// it as a child process and kills it at random moments; the disk-full explorer runs it with a disk
// that fails under it.
//
//   crash_harness PROGRAM_DIR TRACE_FILE [--until-idle SECONDS [--idle-after FILE]] [--echo-log]
//
// Every run appends "start <pid>" to TRACE_FILE, and around each SMTP tick "smtp <folder>" (the
// folder the dispatch is about to mail) and "done", each line written straight through, so that
// after a kill the file tells whether the run died while a reply was on its way. With --until-idle
// the harness ends (exit code 0) once the spool has held nothing Pending or Reported, and nothing
// has failed, for a while, or fails (exit code 2) when that has not happened within SECONDS; with
// --idle-after, not before FILE exists (the disk-full explorer's "space is back": work the program
// keeps in memory meanwhile, a tag change whose request the disk refused, is not in the spool). Errors are
// handled as the program without a screen handles them: each becomes an event-log line (and "error box:
// <text>" on the standard error). With --echo-log every event-log line goes to the standard error as well, as
// the program without a screen sends it to the service's journal: the whole log, also when its
// file cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "shell/EventLogPresenter.h"
#include "shell/MainForm.h"
#include "spool/Spool.h"
#include "station/ArchiveStandIn.h"
#include "tags/IoTags.h"
#include "tests/support/WindowTimers.h"

namespace {

int gTrace = -1;
// Failures told so far (error boxes and cause lines): a run that still fails is not idle.
int gTrouble = 0;

void trace(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    if (gTrace >= 0 && ::write(gTrace, bytes.constData(), size_t(bytes.size())) < 0)
        std::perror("trace");
}

// No modal boxes in an unattended run: what a box would show becomes an event-log line, as in the
// program without a screen, and goes to the standard error marked as a box.
class UnattendedPresenter final : public bl::shell::ErrorPresenter {
  public:
    explicit UnattendedPresenter(bl::shell::EventLog& log) : log_(log) {}
    void showError(QWidget* parent, const QString& title, const QString& text,
                   std::function<void()> closed) override {
        std::fprintf(stderr, "error box: %s\n", qUtf8Printable(text));
        ++gTrouble;
        log_.showError(parent, title, text, std::move(closed));
    }

  private:
    bl::shell::EventLogPresenter log_;
};

// The folder the dispatch takes next: the first Reported folder holding both files.
QString nextToMail(const QString& spoolDir) {
    for (const QString& name : bl::spool::listRequests(spoolDir, bl::spool::RequestState::Reported)) {
        if (QFileInfo(bl::spool::filePath(spoolDir, name, bl::spool::kRequestFileName)).isFile() &&
            QFileInfo(bl::spool::filePath(spoolDir, name, bl::spool::kReportFileName)).isFile())
            return name;
    }
    return {};
}

bool idle(const QString& spoolDir) {
    return !bl::spool::FindFirstRequest(spoolDir, bl::spool::RequestState::Pending) &&
           !bl::spool::FindFirstRequest(spoolDir, bl::spool::RequestState::Reported);
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    app.setApplicationName(QStringLiteral("Brisklane"));
    app.setQuitOnLastWindowClosed(false);
    qint64 untilIdleMs = -1;
    QString idleAfter;
    bool echoLog = false;
    bool usage = argc < 3;
    for (int i = 3; i < argc && !usage; ++i) {
        if (std::strcmp(argv[i], "--until-idle") == 0 && i + 1 < argc)
            untilIdleMs = QByteArray(argv[++i]).toLongLong() * 1000;
        else if (std::strcmp(argv[i], "--idle-after") == 0 && i + 1 < argc)
            idleAfter = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--echo-log") == 0)
            echoLog = true;
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: crash_harness PROGRAM_DIR TRACE_FILE [--until-idle SECONDS [--idle-after FILE]] "
                     "[--echo-log]\n");
        return 64;
    }
    const QString programDir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    gTrace = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
    trace(QStringLiteral("start %1").arg(::getpid()));

    bl::tags::IoTags library;
    const auto bound = library.bind(bl::tags::IoTags::defaultCandidates(programDir));
    if (bound.outcome != bl::tags::IoTags::Outcome::Bound) {
        std::fprintf(stderr, "Vantorel.Dll: %s\n", qUtf8Printable(bound.detail));
        return 3;
    }
    bl::report::ProviderRegistry providers;
    bl::station::registerArchiveStandIn(providers,
                                        [programDir] { return bl::station::defaultStationDir(programDir); });

    int exitCode = 0;
    {
        bl::shell::EventLog log;
        log.setEcho([echoLog](const QString& line) {
            if (line.contains(QStringLiteral(": Причина: ")))
                ++gTrouble;
            if (echoLog)
                std::fprintf(stderr, "%s\n", qUtf8Printable(line));
        });
        UnattendedPresenter errors(log);
        bl::shell::TMainForm::Environment env;
        env.library = &library;
        env.programDir = programDir;
        env.providers = &providers;
        env.errors = &errors;
        bl::shell::TMainForm form(log, env);
        form.start();  // the start-up fetch
        // The test's configuration keeps the spool beside the program ([SaveDirectory] External=0).
        const QString spoolDir = programDir + QStringLiteral("/requests/");

        QElapsedTimer running;
        running.start();
        int idleRounds = 0;
        int troubleSeen = 0;
        for (int round = 0;; ++round) {
            if (round % 4 == 0)
                test_support::fire(form, "Timer_POP3");
            test_support::fire(form, "Timer_Tag");
            test_support::fire(form, "Timer_Report");
            const QString toMail = nextToMail(spoolDir);
            if (!toMail.isEmpty())
                trace(QStringLiteral("smtp ") + toMail);
            test_support::fire(form, "Timer_SMTP");
            if (!toMail.isEmpty())
                trace(QStringLiteral("done"));
            QCoreApplication::processEvents();
            QThread::msleep(2);

            if (untilIdleMs >= 0) {
                // Idle: nothing Pending or Reported, and nothing failed this round (a mail the disk
                // would not take is in no folder yet).
                const bool mayEnd = idleAfter.isEmpty() || QFileInfo::exists(idleAfter);
                idleRounds = mayEnd && idle(spoolDir) && gTrouble == troubleSeen ? idleRounds + 1 : 0;
                troubleSeen = gTrouble;
                // Idle through two mail checks at least: nothing is left in the mailbox either.
                if (idleRounds >= 12)
                    break;
                if (running.elapsed() > untilIdleMs) {
                    std::fprintf(stderr, "still busy after %lld s\n", untilIdleMs / 1000);
                    exitCode = 2;
                    break;
                }
            }
        }
    }
    library.release();
    return exitCode;
}
