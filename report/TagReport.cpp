#include "report/TagReport.h"

#include "report/ArchiveTime.h"
#include "report/TrendChart.h"

namespace bl::report {

namespace {

constexpr int kTimeStampPosition = 1;
constexpr int kValuePosition = 2;

// dd.MM.yyyy HH:mm:ss.<milliseconds without leading zeros>
void appendTimeWithMilliseconds(QString& out, const QDateTime& wallClock) {
    appendReportTimeText(out, wallClock);
    // Milliseconds without leading zeros; a value carried in UTC gives them without a calendar.
    int ms = 0;
    if (wallClock.timeSpec() == Qt::UTC) {
        const qint64 since = wallClock.toMSecsSinceEpoch() % 1000;
        ms = int(since < 0 ? since + 1000 : since);
    } else {
        ms = wallClock.time().msec();
    }
    char16_t digits[4];
    int n = 0;
    do {
        digits[3 - n++] = char16_t(u'0' + ms % 10);
        ms /= 10;
    } while (ms > 0);
    digits[3 - n++] = u'.';
    out.append(reinterpret_cast<const QChar*>(digits + 4 - n), n);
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

namespace {

// A row's value as a point of the trend chart: a whole or real number is one; null, a text or a
// date is a break in the line.
std::optional<double> chartPoint(const FieldValue& value) {
    if (const double* real = std::get_if<double>(&value))
        return *real;
    if (const qint64* whole = std::get_if<qint64>(&value))
        return double(*whole);
    return std::nullopt;
}

// Appends the line of the current row to `line`, which the caller keeps from row to row so that
// its memory is reused: a report may have millions of rows.
void appendTagRow(QString& line, qint64 rowNumber, const RecordSet& record, const ReportContext& context) {
    const FieldValue stamp = record.field(kTimeStampPosition);
    const QDateTime* time = std::get_if<QDateTime>(&stamp);
    if (time == nullptr || !time->isValid())
        throw ReportError("The time stamp of a tag value is not a date and time");
    const QDateTime utc = time->timeSpec() == Qt::UTC ? *time : time->toUTC();
    char16_t digits[20];
    int n = 0;
    for (qint64 v = rowNumber; n == 0 || v > 0; v /= 10) {
        digits[19 - n++] = char16_t(u'0' + v % 10);
    }
    line.append(reinterpret_cast<const QChar*>(digits + 20 - n), n);
    line += u' ';
    appendTimeWithMilliseconds(line, utc);
    line += u' ';
    appendTimeWithMilliseconds(line, UtcToLocal(utc, context.bias));
    line += u' ';
    const FieldValue value = record.field(kValuePosition);
    line += context.texts.value(value);
    // The chart takes the row where its time stamp and value are at hand: reading the fields a
    // second time would cost more than the chart itself.
    if (context.chart)
        context.chart->add(utc.toMSecsSinceEpoch(), chartPoint(value));
}

}  // namespace

QString formatTagRow(qint64 rowNumber, const RecordSet& record, const ReportContext& context) {
    QString line;
    line.reserve(80);
    appendTagRow(line, rowNumber, record, context);
    return line;
}

void WriteTagReport(RecordSet& records, std::ostream& out, const ReportContext& context) {
    ReportLineWriter writer(out);
    if (records.eof()) {
        writer.line(kNoDataReport);
        return;
    }
    records.moveFirst();
    writer.line(tagReportHeader(context.timeZoneCaption));
    EventPacer pacer(context);
    QString line;
    line.reserve(128);
    for (qint64 row = 1; !records.eof(); ++row) {
        line.resize(0);  // keeps the buffer
        appendTagRow(line, row, records, context);
        writer.line(line);
        records.moveNext();
        pacer.rowWritten();
    }
}

}  // namespace bl::report
