#pragma once
// The tag watch: every 2 seconds each monitored tag is read and compared, as text, with the value
// the table last showed. A changed tag gets its new value in the table at once and files an alarm
// request of its own: the alarm messages of the tag's message number from one minute before to
// one minute after the change. After the tags the station is asked whether its project is
// shutting down; if so the watch stops, removes the pending requests of the last 5 seconds and
// asks the program to end.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>

#include "base/Clock.h"
#include "tags/MonitoredTags.h"
#include "tags/TagAccess.h"

namespace bl::tags {

struct TagWatchEnvironment {
    TagAccess* library = nullptr;  // null when the tag library is not bound: the watch does nothing
    MonitoredTags* table = nullptr;
    QString spoolDir;
    const bl::Clock* clock = &bl::Clock::system();
    std::function<void(const QString& eventText)> log;
    std::function<void(int row)> rowChanged;  // the window shows the row anew
    std::function<void()> stopWatch;          // disables the tag timer
    std::function<void()> requestQuit;        // ends the program once the loop runs
};

// One tick. A request that cannot be filed (SpoolError) ends the tick at once and is thrown: the
// table already shows the new value, so that change is not filed again.
void Timer_TagTimer(const TagWatchEnvironment& env);

// The five lines of an alarm request for `messageNumber` around `now`, in code page 1251 with
// CR LF: "AlarmTag", "Rus", now − 1 min and now + 1 min as dd.mm.yyyy HH:MM (seconds dropped),
// and the message number as the table holds it.
QByteArray alarmRequestText(const QString& messageNumber, const QDateTime& now);

}  // namespace bl::tags
