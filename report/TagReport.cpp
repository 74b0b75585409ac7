#include "report/TagReport.h"

#include <charconv>

#include "base/Cp1251Text.h"
#include "report/ArchiveTime.h"
#include "report/TrendChart.h"

namespace bl::report {

namespace {

constexpr int kTimeStampPosition = 1;
constexpr int kValuePosition = 2;

// The milliseconds of a wall clock value's second, 0 to 999.
int millisecondOf(qint64 ms) {
    const qint64 m = ms % 1000;
    return int(m < 0 ? m + 1000 : m);
}

// "." and the milliseconds without leading zeros, at `at`; returns the end.
char* putMilliseconds(char* at, qint64 wallClockMs) {
    const int ms = millisecondOf(wallClockMs);
    *at++ = '.';
    if (ms >= 100)
        *at++ = char('0' + ms / 100);
    if (ms >= 10)
        *at++ = char('0' + ms / 10 % 10);
    *at++ = char('0' + ms % 10);
    return at;
}

// dd.MM.yyyy HH:mm:ss.<milliseconds without leading zeros> of a wall clock value carried in
// Qt::UTC, through QDateTime: only for times beyond the years 1 to 9999.
QString timeWithMilliseconds(const QDateTime& wallClock) {
    return reportTimeText(wallClock) + u'.' + QString::number(millisecondOf(wallClock.toMSecsSinceEpoch()));
}

// A row's value as a point of the trend chart: a whole or real number is one; null, a text or a
// date is a break in the line.
std::optional<double> chartPoint(const FieldView& value) {
    switch (value.kind) {
        case FieldView::Kind::Real:
            return value.real;
        case FieldView::Kind::Integer:
            return double(value.integer);
        default:
            return std::nullopt;
    }
}

}  // namespace

bool tagNameAccepted(const QString& tagName) {
    return !tagName.contains(u'\'');
}

QString TagArchiveQuery(const QString& tagName, const QString& startUtc, const QString& endUtc) {
    return QStringLiteral("TAG:R,'") + tagName + QStringLiteral("',") + startUtc + QStringLiteral(".000,") +
           endUtc + QStringLiteral(".000");
}

QString tagReportHeader(const QString& timeZoneCaption) {
    return QStringLiteral("\"Номер\"  \"UTC время\"  \"Локальное время(") + timeZoneCaption +
           QStringLiteral(")\"  \"Значение\"");
}

TagRowWriter::TagRowWriter(const ReportContext& context) : context_(context), toLocal_(context.bias) {}

qint64 TagRowWriter::timeStamp(const RecordSet& record) {
    const FieldView stamp = record.fieldView(kTimeStampPosition);
    if (stamp.kind != FieldView::Kind::DateTime)
        throw ReportError("The time stamp of a tag value is not a date and time");
    return stamp.integer;
}

FieldView TagRowWriter::value(const RecordSet& record) {
    return record.fieldView(kValuePosition);
}

void TagRowWriter::append(std::string& out, qint64 rowNumber, qint64 utcMs, const FieldView& value) {
    // Number, times and a number value composed in one small buffer and appended at once.
    char line[80 + TextForms::kNumberBytes];
    char* const times = std::to_chars(line, line + 20, rowNumber).ptr + 1;
    times[-1] = ' ';
    const std::optional<qint64> localMs = toLocal_(utcMs);
    char* p = localMs ? utcTime_.put(times, utcMs) : nullptr;
    if (p != nullptr) {
        p = putMilliseconds(p, utcMs);
        *p++ = ' ';
        p = localTime_.put(p, *localMs);
    }
    if (p != nullptr) {
        p = putMilliseconds(p, *localMs);
        *p++ = ' ';
        if (char* end = context_.texts.putNumber(p, value)) {
            out.append(line, end);
            return;
        }
        out.append(line, p);
    } else {
        // Beyond the years 1 to 9999: as the times came through QDateTime.
        out.append(line, times);
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
        appendCp1251(out,
                     timeWithMilliseconds(utc) + u' ' + timeWithMilliseconds(UtcToLocal(utc, context_.bias)));
        out += ' ';
    }
    context_.texts.appendValue(out, value);
}

void WriteTagReport(RecordSet& records, std::ostream& out, const ReportContext& context) {
    ReportLineWriter writer(out);
    if (records.eof()) {
        writer.line(kNoDataReport);
        writer.finish();
        return;
    }
    records.moveFirst();
    writer.line(tagReportHeader(context.timeZoneCaption));
    EventPacer pacer(context);
    TagRowWriter rows(context);
    for (qint64 row = 1; !records.eof(); ++row) {
        // The row as read: its instant (milliseconds since 1970, UTC) and its value (null, a
        // number, or whatever else the archive holds).
        const qint64 utcMs = TagRowWriter::timeStamp(records);
        const FieldView value = TagRowWriter::value(records);
        rows.append(writer.bytes(), row, utcMs, value);
        if (context.chart)
            context.chart->add(utcMs, chartPoint(value));
        writer.endLine();
        records.moveNext();
        pacer.rowWritten();
    }
    writer.finish();
}

}  // namespace bl::report
