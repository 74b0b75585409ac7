#pragma once
// Mail intake: request mails in the POP3 mailbox become Pending folders in the spool. It runs once
// when the window is first shown (InitialFetch) and on every tick of the window's POP3 timer
// (Timer_POP3Timer), which scans only when the mailbox has changed. The mailbox is only read:
// nothing is ever deleted or marked there.
#include <QDateTime>
#include <QSet>
#include <QString>
#include <functional>

#include "base/Clock.h"
#include "mail/MailHeader.h"
#include "mail/MailboxMark.h"
#include "mail/NetNames.h"
#include "mail/Pop3Session.h"

namespace bl::mail {

// How far back a scan looks: it stops after the first message dated earlier than now minus this
// many days.
inline constexpr int ScanWindow = 1;

struct IntakeEnvironment {
    MailServerSettings pop3;
    QString peerAddress;     // the correspondent: requests come only from this address
    QString requestSubject;  // the subject of request mails
    QString spoolDir;
    // When set, a request mail is filed only when our own mail server, under this authserv-id,
    // vouched for its sender in an Authentication-Results field (SenderCheck.h). A refused mail is
    // logged once, with its number and why, and passed over; the scan goes on.
    QString trustedAuthServId;
    const bl::Clock* clock = nullptr;  // the system clock when null
    // Appends one event text (beginning with ": ") to the event log.
    EventLogFn log;
    // Lets the window's message loop handle what is waiting, once; called before each message of a
    // scan. Other timers' handlers may run inside it, this intake's own tick too.
    std::function<void()> processEvents;
};

class MailIntake {
  public:
    explicit MailIntake(IntakeEnvironment env);
    // With another way to reach the server than POCO's; for tests.
    MailIntake(IntakeEnvironment env, Pop3Opener openPop3);
    ~MailIntake() = default;
    MailIntake(const MailIntake&) = delete;
    MailIntake& operator=(const MailIntake&) = delete;
    MailIntake(MailIntake&&) = delete;
    MailIntake& operator=(MailIntake&&) = delete;

    // The fetch at start-up: connect, scan the whole mailbox back to the scan window, disconnect.
    // Any failure is logged as ": Нет связи c почтовым сервером" after the connection is closed,
    // followed by the line ": Причина: " and the cause (see MailError; for a request that cannot be
    // filed, a full or read-only spool, the spool's own text). Never throws.
    void InitialFetch() noexcept;

    // The handler of the POP3 timer: scans only when the message count differs from the mark or the
    // newest message of the mark is dated later than it; otherwise it costs one login, one STAT and
    // one TOP. A tick that falls due while a scan of this intake is running fails at once (the
    // no-connection line and its cause) and leaves the scan alone. Never throws.
    void Timer_POP3Timer() noexcept;

    const MailboxMark& mark() const { return mark_; }
    // How many refused mails the intake remembers as logged: those the last completed scan met
    // (and any met since), never more than a scan window's mail, however long the program runs.
    qsizetype refusalsHeld() const { return refused_.size(); }

  private:
    // The frame of the start-up fetch and of a tick: logs `firstLine`, connects, does the work,
    // closes the connection, and logs the no-connection line and the cause when anything failed.
    void withSession(const QString& firstLine, const std::function<void(Pop3Session&)>& work) noexcept;
    // Connects and logs in; throws when a connection of this intake is open already.
    std::unique_ptr<Pop3Session> connect();
    // The full scan, newest message first; sets the mark; files the request mails. Throws.
    void GetAllMessages(Pop3Session& session);
    void lookAt(Pop3Session& session, int number, bool* stop);
    // True when no sender check is configured or the server vouched for the sender of message
    // `number`; otherwise logs the refusal (the first time only) and returns false.
    bool senderVouched(const MailHeader& header, int number, const QDateTime& date);

    IntakeEnvironment env_;
    Pop3Opener openPop3_;
    MailboxMark mark_;
    bool connected_ = false;
    // The request mails refused by the sender check and logged, by number and date: each is logged
    // once, not at every scan that passes it. A completed scan keeps only those it met again: a
    // mail it did not reach has left the scan window, and no later scan reaches it either (the
    // window only moves on), so months of refused mails are not remembered for ever.
    QSet<QString> refused_;
    // The refused mails the running scan has met so far.
    QSet<QString> refusedMet_;
};

}  // namespace bl::mail
