#pragma once
// The request processing cycle: on every report tick the first pending request of the spool is
// shown, recognised, answered with a report from the archive (or with the failed-request report)
// and moved to Reported. The window calls Timer_ReportTimer; everything it needs comes in the
// environment, so the cycle runs without a window.
//
// One tick, in order:
//  1. the request box is emptied;
//  2. the first pending entry of the spool is selected (none: the tick ends);
//  3. its request.txt is read (UTF-8 when valid, else code page 1251) and shown in the request box;
//  4. ": обработка запроса <request path>" is logged;
//  5. the kind decides the report: "tlg" the tag report, "alg"/"alarmtag" the alarm report;
//  6. the entry is moved to Reported (a rename the spool cannot make is logged with its cause; a
//     request still pending is simply answered again at the next tick);
//  7. the archive channel is closed, however the tick ended: nothing of the archive (no connection,
//     no result set and so no read transaction) is held between ticks.
// The report itself: the start and end are read and turned into UTC, the request lines are checked,
// the archive channel is reopened, then, protected, the query runs and report.txt is written. Any
// failure in the protected part, and any request that can never be answered, gets the failed-request
// report "Нет данных за указанное время, либо некорректный запрос." and the log line
// ": Нет данных за указанное время, либо некорректный запрос"; report.txt then holds that line alone.
// Not so a report.txt (or chart.png) the disk will not take (full, failing): that is thrown with the
// disk's own words ("Cannot write file \"<path>\": No space left on device") and the request stays
// Pending, to be answered in full once the disk takes it.
//
// Requests that can never be answered are answered that way and moved to Reported, so that they
// do not hold back the requests behind them: request.txt empty, no kind, a start or end that is
// not a date and time, a refused tag name, view suffix or message number. The failure line is
// followed by ": Причина: " and why (the provider's own text when the query failed).
// An entry that cannot take a report or could never be mailed (a plain file named like a
// request, a folder without a readable request.txt) is logged like a request, with the failure
// line and its cause, and moved straight to Sent, where nothing looks at it again (Reported
// would only have the dispatch complain about it at every tick, since it needs both files).
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

#include "report/ArchiveChannel.h"

namespace bl::report {

struct CycleEnvironment {
    QString spoolDir;
    QString archiveCatalog;              // the project's data source name; the catalog is this + "R"
    int bias = 0;                        // standard-time bias in minutes (UTC = local + bias)
    QString timeZoneCaption;             // the zone text of report headings, e.g. " GMT(+03:00) "
    QLocale locale = QLocale::system();  // regional settings: dates in requests, decimal separator
    ArchiveChannel* channel = nullptr;
    std::function<void(const QString& eventText)> log;  // text beginning with ": "
    std::function<void()> clearRequestBox;
    std::function<void(const QString& requestText)> showRequest;
    std::function<void()> processEvents;  // lets the window handle what is waiting (timers too)
    // While rows are written, processEvents runs when at least this many milliseconds have passed
    // since it last ran (0: after every row). See ReportContext.
    int processEventsIntervalMs = 10;
    // A tag report also draws its values as chart.png in the request's folder (TrendChart.h), from
    // the same rows in the same pass, forced to disk before the folder moves to Reported. A chart
    // that cannot be drawn is logged and left out; the report goes on without it. One the disk
    // does not take keeps the request Pending, as its report would.
    bool chart = false;
};

class ReportCycle {
  public:
    // One cycle. A tick that arrives while a report is being written (from inside processEvents)
    // is skipped. Errors the cycle cannot answer with a report (the archive channel cannot be
    // opened, report.txt, chart.png or the failed-request report cannot be written) are thrown;
    // the request stays Pending.
    void Timer_ReportTimer(const CycleEnvironment& env);
    bool busy() const { return busy_; }

  private:
    bool busy_ = false;
};

}  // namespace bl::report
