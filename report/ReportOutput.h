#pragma once
// What both report makers write with: the settings a report depends on, the line writer that
// turns report lines into the bytes of report.txt, the two fixed one-line reports, and the
// pacing of the window's event processing while rows are written.
#include <QElapsedTimer>
#include <QString>
#include <QStringEncoder>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "report/TextForms.h"

namespace bl::report {

class TrendChart;

// A failure of a report maker: a value that cannot be written, a stream that refuses bytes.
class ReportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "Нет данных за указанное время." — the archive holds nothing for the period.
extern const QString kNoDataReport;
// "Нет данных за указанное время, либо некорректный запрос." — the request could not be answered.
extern const QString kFailedRequestReport;

struct ReportContext {
    int bias = 0;             // standard-time bias in minutes (UTC = local + bias)
    QString timeZoneCaption;  // the zone text of the window's time-zone label, blanks included
    TextForms texts{QLocale::c()};
    std::function<void()> processEvents;  // may be empty
    // Events are processed after a row only when this much time has passed since the last time
    // (0: after every row). Processing with nothing pending costs about 2 µs, a sizeable share of
    // writing a row; every 10 ms keeps the window just as responsive at almost no cost.
    int processEventsIntervalMs = 10;
    // The trend chart the tag report feeds with every row it writes; null when none is drawn.
    TrendChart* chart = nullptr;
};

// Writes report lines as code page 1251 bytes, each ended by CR LF, no byte-order mark.
// Characters the code page lacks are written as "?". Lines are collected and handed to the
// stream in pieces of about a megabyte: a report may have millions of short lines. Throws
// ReportError as soon as the stream fails, so that a report is never silently cut short; what is
// still collected reaches the stream only with finish(), which every report must end with.
class ReportLineWriter {
  public:
    explicit ReportLineWriter(std::ostream& out);

    // A whole line.
    void line(const QString& text);

    // The line being composed, as code page 1251 bytes: append to it, then endLine().
    std::string& bytes() { return buffer_; }
    void endLine();

    // Hands what is collected to the stream and flushes it.
    void finish();

  private:
    void write();

    std::ostream& out_;
    std::string buffer_;
};

// Writes a whole one-line report (the no-data or the failed-request report).
void writeOneLineReport(std::ostream& out, const QString& text);

// Lets the window process its events between rows, at most once per interval.
class EventPacer {
  public:
    explicit EventPacer(const ReportContext& context);
    // Called after every row.
    void rowWritten();

    // With an interval, the clock is read only every this many rows: reading it cost as much as
    // a twentieth of a tag row, and even the slowest rows (alarm messages, about 10 µs each) make
    // this a fraction of a millisecond late against the 10 ms.
    static constexpr int kRowsPerClockRead = 16;

  private:
    const std::function<void()>& processEvents_;
    qint64 intervalMs_;
    int rowsToClockRead_ = kRowsPerClockRead;
    QElapsedTimer sinceLast_;
};

}  // namespace bl::report
