#include "report/TagReport.h"

#include "report/ArchiveTime.h"

namespace report {

namespace {

constexpr int kTimeStampPosition = 1;
constexpr int kValuePosition = 2;

// dd.MM.yyyy HH:mm:ss.<milliseconds without leading zeros>
void appendTimeWithMilliseconds(QString& out, const QDateTime& wallClock) {
    appendReportTimeText(out, wallClock);
    out += u'.';
    // Milliseconds without leading zeros; a value carried in UTC gives them without a calendar.
    int ms = 0;
    if (wallClock.timeSpec() == Qt::UTC) {
        const qint64 since = wallClock.toMSecsSinceEpoch() % 1000;
        ms = int(since < 0 ? since + 1000 : since);
    } else {
        ms = wallClock.time().msec();
    }
    char16_t digits[3];
    int n = 0;
    do {
        digits[2 - n++] = char16_t(u'0' + ms % 10);
        ms /= 10;
    } while (ms > 0);
    out.append(reinterpret_cast<const QChar*>(digits + 3 - n), n);
}

}  // namespace

bool TagNameAccepted(const QString& tagName) {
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

QString formatTagRow(qint64 rowNumber, const RecordSet& record, const ReportContext& context) {
    const FieldValue stamp = record.field(kTimeStampPosition);
    const QDateTime* time = std::get_if<QDateTime>(&stamp);
    if (time == nullptr || !time->isValid())
        throw ReportError("The time stamp of a tag value is not a date and time");
    const QDateTime utc = time->timeSpec() == Qt::UTC ? *time : time->toUTC();
    QString line;
    line.reserve(80);
    line += QString::number(rowNumber);
    line += u' ';
    appendTimeWithMilliseconds(line, utc);
    line += u' ';
    appendTimeWithMilliseconds(line, UtcToLocal(utc, context.bias));
    line += u' ';
    line += context.texts.value(record.field(kValuePosition));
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
    for (qint64 row = 1; !records.eof(); ++row) {
        writer.line(formatTagRow(row, records, context));
        records.moveNext();
        pacer.rowWritten();
    }
}

}  // namespace report
