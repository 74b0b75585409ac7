#pragma once
// The request processing cycle: on every report tick the first pending request of the spool is
// shown, recognised, answered with a report from the archive (or with the failed-request report)
// and moved to Reported. The window calls Timer_ReportTimer; everything it needs comes in the
// environment, so the cycle runs without a window.
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

#include "report/ArchiveChannel.h"

namespace report {

struct CycleEnvironment {
    QString spoolDir;
    QString archiveCatalog;       // the project's data source name; the catalog is this + "R"
    int bias = 0;                 // standard-time bias in minutes (UTC = local + bias)
    QString timeZoneCaption;      // the zone text of report headings, e.g. " GMT(+03:00) "
    QLocale locale = QLocale::system();  // regional settings: dates in requests, decimal separator
    ArchiveChannel* channel = nullptr;
    std::function<void(const QString& eventText)> log;     // text beginning with ": "
    std::function<void()> clearRequestBox;
    std::function<void(const QString& requestText)> showRequest;
    std::function<void()> processEvents;  // lets the window handle what is waiting (timers too)
};

class ReportCycle {
public:
    // One cycle. A tick that arrives while a report is being written (from inside processEvents)
    // is skipped. Errors the cycle cannot answer with a report (the archive channel cannot be
    // opened, the failed-request report cannot be written) are thrown; the request stays Pending.
    void Timer_ReportTimer(const CycleEnvironment& env);
    bool busy() const { return busy_; }

private:
    bool busy_ = false;
};

}  // namespace report
