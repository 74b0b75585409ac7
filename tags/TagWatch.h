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
#include <exception>
#include <functional>
#include <vector>

#include "base/Clock.h"
#include "tags/MonitoredTags.h"
#include "tags/TagAccess.h"

namespace bl::tags {

// A tag's hold: after it has filed a request, a tag files no new one for a while (HoldMinutes),
// so that a tag that flaps every few seconds does not send a report mail every few seconds. The
// changes seen meanwhile are counted; when the hold ends they are filed as one request, from one
// minute before the first of them to one minute after the end, and a new hold begins.
struct TagHold {
    QDateTime until;        // no request before this time; invalid: the tag is not held
    int changes = 0;        // changes seen during the hold and not filed yet
    QDateTime firstChange;  // the first of them
    // The changes are ones whose request could not be filed (a full disk, say): they are filed at
    // the next tick that can, with the changes seen meanwhile, held or not.
    bool unfiled = false;
};

struct TagWatchEnvironment {
    TagAccess* library = nullptr;  // null when the tag library is not bound: the watch does nothing
    MonitoredTags* table = nullptr;
    QString spoolDir;
    const bl::Clock* clock = &bl::Clock::system();
    std::function<void(const QString& eventText)> log;
    std::function<void(int row)> rowChanged;  // the window shows the row anew
    std::function<void()> stopWatch;          // disables the tag timer
    std::function<void()> requestQuit;        // ends the program once the loop runs
    // Minutes a tag is held after it filed a request; 0 or less: every change files at once.
    int holdMinutes = 0;
    // The holds by row (index row - 1), kept by the caller from tick to tick; the watch sizes it.
    // Without it the watch holds nothing back, and keeps no change whose request failed.
    std::vector<TagHold>* holds = nullptr;
};

// One tick. A request that cannot be filed (SpoolError) ends the tick at once and is thrown: the
// table already shows the new value, so the change is not seen again. With `holds` the change is
// kept all the same (the changes of a hold that had just ended with it): its request is tried again
// at every later tick, quietly (no log line, nothing thrown, the tick goes on) until it is filed,
// from a minute before the first change kept to a minute after then, covering the changes seen
// meanwhile; the usual two log lines say so when it is. A request that got into place although an
// error was thrown (the spool not forced to disk after it) is filed and not kept.
// With holds, the table still shows every new value at once; the first change held back in a hold
// is logged with the time the hold ends, and the request filed at its end says in the log how many
// changes it covers. The project's shutdown is asked for on every tick, holds or not; at the
// shutdown the changes still held are forgotten, not filed: their requests would be among the
// fresh ones the shutdown removes.
void Timer_TagTimer(const TagWatchEnvironment& env);

// At the program's end: the changes each tag still holds back (or keeps after a failed filing)
// are filed as the end of its hold would file them, one request per tag from one minute before the first of
// them to one minute after now, with the same log lines; then no tag holds anything. A request that cannot be
// filed does not keep the next tag's from being filed: its error goes to `failed`, and the watch goes on.
// Without holds nothing is filed. `env.library` is not used.
void fileHeldChanges(const TagWatchEnvironment& env,
                     const std::function<void(const std::exception_ptr& error)>& failed);

// The five lines of an alarm request for `messageNumber` around `now`, in code page 1251 with
// CR LF: "AlarmTag", "Rus", now − 1 min and now + 1 min as dd.mm.yyyy HH:MM (seconds dropped),
// and the message number as the table holds it.
QByteArray alarmRequestText(const QString& messageNumber, const QDateTime& now);
// The same for the period from `start` to `end` (seconds dropped).
QByteArray alarmRequestText(const QString& messageNumber, const QDateTime& start, const QDateTime& end);

}  // namespace bl::tags
