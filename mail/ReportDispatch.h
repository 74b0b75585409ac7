#pragma once
// Report dispatch: on every tick of the window's SMTP timer the first Reported request of the spool
// goes back to the correspondent as the reply mail with its two files, and becomes Sent once the
// server has accepted the mail. One mail per tick at most; the spool is the only memory.
#include <QString>
#include <functional>

#include "base/Clock.h"
#include "mail/NetNames.h"
#include "mail/SmtpSession.h"

namespace bl::mail {

struct DispatchEnvironment {
    MailServerSettings smtp;
    QString userLogin;  // with userServer: the reply's sender, userLogin@userServer
    QString userServer;
    QString peerAddress;  // the correspondent, the reply's one recipient
    QString spoolDir;
    const bl::Clock* clock = nullptr;  // the system clock when null
    // Appends one event text (beginning with ": ") to the event log.
    EventLogFn log;
};

class ReportDispatch {
  public:
    explicit ReportDispatch(DispatchEnvironment env);
    // With another way to reach the server than POCO's; for tests.
    ReportDispatch(DispatchEnvironment env, SmtpOpener openSmtp);
    ~ReportDispatch() = default;
    ReportDispatch(const ReportDispatch&) = delete;
    ReportDispatch& operator=(const ReportDispatch&) = delete;
    ReportDispatch(ReportDispatch&&) = delete;
    ReportDispatch& operator=(ReportDispatch&&) = delete;

    // The handler of the SMTP timer. Takes the first Reported folder; when it lacks request.txt or
    // report.txt it logs that once and takes the next complete one instead, so one broken folder
    // cannot hold back the others for ever. Connects, sends, advances the folder to Sent, and logs
    // each step; any failure from the connection on closes the connection and logs
    // ": Нет связи c почтовым сервером (SMTP)" followed by ": Причина: " and the cause (see
    // MailError), and the folder stays Reported for the next tick.
    // After a failed tick the next tick takes another complete folder when there is one, so that a
    // mail the server will never take cannot hold back the reports behind it.
    // A folder that was mailed but cannot be advanced (a read-only spool, say) is logged as such
    // and is not mailed again by this run: each later tick only tries the rename again.
    // Never throws.
    void Timer_SMTPTimer() noexcept;

  private:
    // The folder this tick serves, after logging the incomplete ones passed over; empty for none.
    QString chooseFolder();
    // Tries again to advance the folders mailed earlier whose rename failed.
    void advanceMailed();

    DispatchEnvironment env_;
    SmtpOpener openSmtp_;
    // Reported folders already mailed whose rename to Sent failed; the spool does not show it.
    QStringList mailedNotAdvanced_;
    // The folder whose mailing failed at the last tick; empty after a tick that did not fail.
    QString failedLast_;
};

}  // namespace bl::mail
