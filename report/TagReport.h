#pragma once
// The tag archive report: the values that the archive holds for one tag within a period.
//
// Query text (the tag name in apostrophes, the UTC bounds bare, each followed by ".000"):
//   TAG:R,'<tag name>',<start UTC>.000,<end UTC>.000
// Result set: position 1 the time stamp (UTC), position 2 the value; nothing else is read.
//
// report.txt is the no-data report when the result set stands at its end at once, otherwise
//   "Номер"  "UTC время"  "Локальное время(<zone caption>)"  "Значение"
//   <n> <UTC time> <local time> <value>
// with both times as dd.MM.yyyy HH:mm:ss, a full stop and the milliseconds without leading
// zeros (…:09.5 for 5 ms), and the value in its text form (TextForms.h).
#include <QString>
#include <ostream>
#include <string>

#include "report/ArchiveChannel.h"
#include "report/ArchiveTime.h"
#include "report/ReportOutput.h"

namespace bl::report {

// False for a tag name that must not enter the query text: one holding an apostrophe.
bool tagNameAccepted(const QString& tagName);

// The query text; the bounds in the form "yyyy-MM-dd HH:mm:ss" (UTC).
QString TagArchiveQuery(const QString& tagName, const QString& startUtc, const QString& endUtc);

// Writes the report from a fresh result set, row by row as they are read. Throws on any failure
// (the provider's ArchiveError, ReportError for a time stamp that is not a date and time or a
// stream that fails); what was written by then is to be discarded. Each row goes to
// context.chart too, when there is one, from the same reading of its fields.
void WriteTagReport(RecordSet& records, std::ostream& out, const ReportContext& context);

// The header line, as WriteTagReport writes it.
QString tagReportHeader(const QString& timeZoneCaption);

// Composes the row lines of one report as code page 1251 bytes. It keeps what row after row
// shares: the summer offset of the local time and the dates of the last row.
class TagRowWriter {
  public:
    explicit TagRowWriter(const ReportContext& context);

    // The two fields of the current row: the time stamp as milliseconds since 1970, UTC (throws
    // ReportError when it is not a date and time), and the value.
    static qint64 timeStamp(const RecordSet& record);
    static FieldView value(const RecordSet& record);

    // Appends the row line, without its line end.
    void append(std::string& out, qint64 rowNumber, qint64 utcMs, const FieldView& value);

  private:
    const ReportContext& context_;
    UtcToLocalMs toLocal_;
    ReportTimeBytes utcTime_;
    ReportTimeBytes localTime_;
};

}  // namespace bl::report
