#include "mail/MailIntake.h"

#include "base/LogText.h"
#include "mail/LineEnds.h"
#include "mail/MailHeader.h"
#include "mail/MimeText.h"
#include "mail/NetNames.h"
#include "mail/PocoPop3Session.h"
#include "mail/RequestMail.h"
#include "mail/SenderCheck.h"
#include "spool/Spool.h"

namespace bl::mail {

namespace {

const QString kConnecting = QStringLiteral(": Подключение к почтовому серверу...");
const QString kConnected = QStringLiteral(": Связь c почтовым сервером установлена");
const QString kLoaded = QStringLiteral(": Почта с сервера загружена");
const QString kNoConnection = QStringLiteral(": Нет связи c почтовым сервером");
const QString kChecking = QStringLiteral(": Проверка почты...");
const QString kCause = QStringLiteral(": Причина: ");

// An invalid date stands for the zero date, earlier than any other.
bool isLater(const std::optional<QDateTime>& date, const QDateTime& than) {
    return date && (!than.isValid() || *date > than);
}

}  // namespace

MailIntake::MailIntake(IntakeEnvironment env) : MailIntake(std::move(env), &PocoPop3Session::open) {}

MailIntake::MailIntake(IntakeEnvironment env, Pop3Opener openPop3)
    : env_(std::move(env)), openPop3_(std::move(openPop3)) {
    if (!env_.clock)
        env_.clock = &bl::Clock::system();
}

std::unique_ptr<Pop3Session> MailIntake::connect() {
    // One connection at a time: a tick nested in a running scan must not disturb it.
    if (connected_)
        throw MailError(MailFailure::Busy, "предыдущая проверка почты ещё идёт");
    auto session = openPop3_(env_.pop3);
    if (!session)
        throw MailError(MailFailure::Other, "нет сеанса POP3");
    connected_ = true;
    return session;
}

void MailIntake::InitialFetch() noexcept {
    withSession(kConnecting, [this](Pop3Session& session) {
        appendToLog(env_.log, kConnected);
        GetAllMessages(session);
        appendToLog(env_.log, kLoaded);
    });
}

void MailIntake::Timer_POP3Timer() noexcept {
    withSession(kChecking, [this](Pop3Session& session) {
        const int count = session.messageCount();
        // The count comes first, so that the header asked for is known to exist: before the first
        // scan, in an empty mailbox, and after another client removed messages there is no message
        // numbered by the mark, and the count alone decides.
        std::optional<QDateTime> markedDate;
        const int marked = mark_.LastMessageCount;
        if (marked >= 1 && marked <= count)
            markedDate = MailHeader::parse(session.header(marked)).date();
        if (count >= 1 && (count != marked || isLater(markedDate, mark_.LastMessageDate))) {
            GetAllMessages(session);
            appendToLog(env_.log, kLoaded);
        }
    });
}

void MailIntake::withSession(const QString& firstLine,
                             const std::function<void(Pop3Session&)>& work) noexcept {
    std::unique_ptr<Pop3Session> session;
    bool failed = false;
    QString cause;
    try {
        appendToLog(env_.log, firstLine);
        session = connect();
        work(*session);
    } catch (const MailError& e) {
        failed = true;
        cause = e.cause();
    } catch (const spool::SpoolError& e) {
        // A full or read-only spool is no fault of the mail server, but it ends the scan all the same.
        failed = true;
        cause = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        failed = true;
        cause = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        cause = QStringLiteral("неизвестная ошибка");
    }
    if (session) {
        session->close();
        connected_ = false;
    }
    // The same fixed line whatever the cause, only after the connection is closed, and the cause on
    // the line after it.
    if (failed) {
        appendToLog(env_.log, kNoConnection);
        appendToLog(env_.log, kCause + cause);
    }
}

void MailIntake::GetAllMessages(Pop3Session& session) {
    const int count = session.messageCount();
    mark_.LastMessageCount = count;
    appendToLog(env_.log, QStringLiteral(": Количество сообщений ") + QString::number(count));
    // An empty mailbox has nothing to scan and no newest message for the mark.
    if (count < 1)
        return;

    refusedMet_.clear();
    bool stop = false;
    for (int n = count; n >= 1 && !stop; --n) lookAt(session, n, &stop);
    refused_ = std::exchange(refusedMet_, {});

    const int last = session.messageCount();
    mark_.LastMessageCount = last;
    if (last >= 1)
        mark_.LastMessageDate = MailHeader::parse(session.header(last)).date().value_or(QDateTime());
}

void MailIntake::lookAt(Pop3Session& session, int n, bool* stop) {
    if (env_.processEvents)
        env_.processEvents();
    const QString number = QString::number(n);
    appendToLog(env_.log, QStringLiteral(": Заголовок №") + number);
    const MailHeader header = MailHeader::parse(session.header(n));
    const std::optional<QDateTime> date = header.date();
    if (!date) {
        // Without a date there is no folder name, and no telling whether the scan window ends here:
        // pass it over and go on, or one such mail would hide every older request behind it.
        appendToLog(env_.log,
                    QStringLiteral(": Сообщение №") + number + QStringLiteral(" без даты пропущено"));
        return;
    }
    if (isRequestMail(header.senderAddress(), header.subject(), env_.peerAddress, env_.requestSubject) &&
        senderVouched(header, n, *date)) {
        const QByteArray whole = session.message(n);
        appendToLog(env_.log, QStringLiteral(": Сообщение №") + number);
        if (!spool::MailRequestExists(env_.spoolDir, *date)) {
            const std::optional<QByteArray> text = firstTextPart(whole);
            if (text) {
                // Built under a hidden name and renamed into place: a failure leaves no folder
                // without its file, and the next scan files the mail again.
                const QString name = spool::MailRequestName(spool::RequestState::Pending, *date);
                // A failure (a full or read-only spool) ends the scan; its text is the cause logged.
                spool::fileRequest(env_.spoolDir, name, crlfLines(*text));
                appendToLog(env_.log, QStringLiteral(": Сообщение сохранено в ") +
                                          spool::shownFolderPath(env_.spoolDir, name));
            } else {
                appendToLog(env_.log, QStringLiteral(": Сообщение №") + number +
                                          QStringLiteral(" без текста пропущено"));
            }
        }
    }
    *stop = *date < env_.clock->now().addDays(-ScanWindow);
}

bool MailIntake::senderVouched(const MailHeader& header, int number, const QDateTime& date) {
    if (env_.trustedAuthServId.isEmpty())
        return true;
    const SenderVerdict verdict =
        checkSender(header.fields(), header.senderAddress(), env_.trustedAuthServId);
    if (verdict.vouched)
        return true;
    const QString key = QString::number(number) + u'|' + QString::number(date.toMSecsSinceEpoch());
    refusedMet_.insert(key);
    if (!refused_.contains(key)) {
        refused_.insert(key);
        appendToLog(env_.log, QStringLiteral(": Сообщение №") + QString::number(number) +
                                  QStringLiteral(" отклонено: ") + bl::printableLine(verdict.reason, 300));
    }
    return false;
}

}  // namespace bl::mail
