#pragma once
// What the intake remembers of the mailbox between ticks, for the cheap change test of a tick.
#include <QDateTime>

namespace bl::mail {

struct MailboxMark {
    // The message count read at the start of the last scan, and again at its end when the scan
    // completed. 0 until the first scan starts.
    int LastMessageCount = 0;
    // The Date of the newest message at the end of the last completed scan. Invalid until then,
    // and invalid stands for "earlier than any date".
    QDateTime LastMessageDate;
};

}  // namespace bl::mail
