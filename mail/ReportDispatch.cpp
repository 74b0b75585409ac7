#include "mail/ReportDispatch.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "mail/NetNames.h"
#include "mail/PocoSmtpSession.h"
#include "mail/ReplyMail.h"
#include "spool/Spool.h"

namespace bl::mail {

namespace {

// The name of the file a Reported folder lacks, or empty when it has both.
QString missingFile(const QString& spoolDir, const QString& folderName) {
    for (const QString& file : {spool::kRequestFileName, spool::kReportFileName}) {
        if (!QFileInfo(spool::filePath(spoolDir, folderName, file)).isFile())
            return file;
    }
    return {};
}

}  // namespace

ReportDispatch::ReportDispatch(DispatchEnvironment env)
    : ReportDispatch(std::move(env), &PocoSmtpSession::open) {}

ReportDispatch::ReportDispatch(DispatchEnvironment env, SmtpOpener openSmtp)
    : env_(std::move(env)), openSmtp_(std::move(openSmtp)) {
    if (!env_.clock)
        env_.clock = &bl::Clock::system();
}

void ReportDispatch::advanceMailed() {
    QStringList still;
    for (const QString& name : mailedNotAdvanced_) {
        if (QFileInfo::exists(spool::folderPath(env_.spoolDir, name)) &&
            !spool::AdvanceRequest(env_.spoolDir, name, spool::RequestState::Sent))
            still << name;
    }
    mailedNotAdvanced_ = still;
}

QString ReportDispatch::chooseFolder() {
    const auto first = spool::FindFirstRequest(env_.spoolDir, spool::RequestState::Reported);
    if (!first)
        return {};
    QString missing = missingFile(env_.spoolDir, *first);
    if (missing.isEmpty() && !mailedNotAdvanced_.contains(*first) && *first != failedLast_)
        return *first;
    // The first folder cannot be mailed as it stands; retrying it alone would hold back every later
    // report until someone repairs it. The same goes for a mail the server refused for good at the
    // last tick (one too large for it, say): the next waiting folder goes first, and the refused
    // one is tried again at the tick after that (so, while others wait, every other tick).
    QString retry;
    for (const QString& name : spool::listRequests(env_.spoolDir, spool::RequestState::Reported)) {
        if (mailedNotAdvanced_.contains(name))
            continue;
        missing = missingFile(env_.spoolDir, name);
        if (missing.isEmpty() && name == failedLast_) {
            retry = name;
            continue;
        }
        if (missing.isEmpty())
            return name;
        appendToLog(env_.log, QStringLiteral(": Нет файла ") + missing +
                                  QStringLiteral(", отчет не отправлен: ") +
                                  spool::shownFolderPath(env_.spoolDir, name));
    }
    return retry;
}

void ReportDispatch::Timer_SMTPTimer() noexcept {
    QString folder;
    try {
        advanceMailed();
        folder = chooseFolder();
    } catch (...) {
        return;
    }
    if (folder.isEmpty())
        return;

    const ReplyMail mail =
        ReplyMail::compose(env_.userLogin, env_.userServer, env_.peerAddress, env_.spoolDir, folder);
    std::unique_ptr<SmtpSession> session;
    bool failed = false;
    bool refused = false;
    QString cause;
    try {
        appendToLog(env_.log, QStringLiteral(": Подключение к почтовому серверу (SMTP)..."));
        session = openSmtp_(env_.smtp);
        appendToLog(env_.log, QStringLiteral(": Отправка отчета..."));
        const QByteArray message = renderReplyMail(mail, env_.clock->now());
        session->send(mail.from.toUtf8(), mail.to.toUtf8(), message);
        appendToLog(env_.log,
                    QStringLiteral(": Отчет отправлен. ") + spool::shownFolderPath(env_.spoolDir, folder));
        QString failure;
        if (!spool::AdvanceRequest(env_.spoolDir, folder, spool::RequestState::Sent, &failure)) {
            // Left Reported, it would be mailed again at every tick for as long as the rename fails.
            mailedNotAdvanced_ << folder;
            appendToLog(env_.log, QStringLiteral(": Невозможно переименовать каталог ") +
                                      spool::shownFolderPath(env_.spoolDir, folder));
            appendToLog(env_.log, QStringLiteral(": Причина: ") + failure);
        } else if (!failure.isEmpty()) {
            appendToLog(env_.log,
                        QStringLiteral(": Каталог запросов не записан на диск после переименования ") +
                            spool::shownFolderPath(env_.spoolDir,
                                                   spool::withState(folder, spool::RequestState::Sent)));
            appendToLog(env_.log, QStringLiteral(": Причина: ") + failure);
        }
    } catch (const MailError& e) {
        failed = true;
        refused = e.permanentRefusal();
        cause = e.cause();
    } catch (const std::exception& e) {
        failed = true;
        cause = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        cause = QStringLiteral("неизвестная ошибка");
    }
    if (session)
        session->close();
    // Only a mail the server refused for good steps aside for the others; when the server cannot
    // be reached, the first folder stays first, so reports go out in their order once it is back.
    failedLast_ = refused ? folder : QString();
    // The fixed line whatever the cause, then the cause on a line of its own.
    if (failed) {
        appendToLog(env_.log, QStringLiteral(": Нет связи c почтовым сервером (SMTP)"));
        appendToLog(env_.log, QStringLiteral(": Причина: ") + cause);
    }
}

}  // namespace bl::mail
