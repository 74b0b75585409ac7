#pragma once
// One report cycle over a spool that holds the bench's request, as a child process of a benchmark
// runs it: no window, the station's time zone UTC, every line of the event log but the processing
// line counted as a failure.
#include <QCoreApplication>
#include <cstdio>

#include "report/ReportCycle.h"

namespace bench {

// Returns 0 when the request was answered, 1 (the failure printed) otherwise.
inline int runReportCycle(bl::report::ArchiveChannel& channel, const QString& catalog,
                          const QString& spoolDir, bool chart) {
    bl::report::CycleEnvironment env;
    env.spoolDir = spoolDir;
    env.archiveCatalog = catalog;
    env.bias = 0;
    env.timeZoneCaption = QStringLiteral(" GMT(+00:00) ");
    env.locale = QLocale::c();
    env.channel = &channel;
    env.chart = chart;
    env.processEvents = [] { QCoreApplication::processEvents(); };
    QString failure;
    env.log = [&failure](const QString& text) {
        if (!text.startsWith(QStringLiteral(": обработка")))
            failure += text;
    };
    bl::report::ReportCycle cycle;
    cycle.Timer_ReportTimer(env);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "report failed: %s\n", qUtf8Printable(failure));
        return 1;
    }
    return 0;
}

}  // namespace bench
