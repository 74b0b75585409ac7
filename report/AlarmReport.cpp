#include "report/AlarmReport.h"

#include "report/ArchiveTime.h"

namespace bl::report {

namespace {

constexpr int kStatePosition = 1;
constexpr int kTimeStampPosition = 2;
constexpr int kMillisecondsPosition = 3;
constexpr int kValueBase = 6;   // PValue n at 6 + n
constexpr int kTextBase = 16;   // PText n at 16 + n
constexpr int kBlockBase = 36;  // text block n at 36 + n
constexpr int kListLength = 10;

// The states with columns of their own: the position of the state text (0: the text
// "Ack-system") and of the background colour, the text colour standing right after it.
struct StateRow {
    int code;
    int textPosition;
    int backgroundPosition;
};
constexpr StateRow kStateRows[] = {{1, 61, 49}, {2, 62, 51}, {3, 64, 53}, {4, 63, 51}, {16, 0, 53}};

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isLatinLetterOrDigit(QChar c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A whole number in decimal: an optional sign, then digits only.
std::optional<int> wholeNumber(const QString& text) {
    const qsizetype start = (text.startsWith(u'-') || text.startsWith(u'+')) ? 1 : 0;
    if (text.size() == start)
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (!isAsciiDigit(text[i]))
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString fieldText(const RecordSet& record, int position, const TextForms& texts) {
    return texts.value(record.field(position));
}

void replaceFirst(QString& text, const QString& placeholder, const QString& replacement) {
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), replacement);
}

QString placeholder(int n, char kind) {
    return u'@' + QString::number(n) + u'%' + QChar::fromLatin1(kind) + u'@';
}

const QString kBetween = QStringLiteral("; ");

}  // namespace

bool viewSuffixAccepted(const QString& suffix) {
    qsizetype end = suffix.size();
    while (end > 0 && suffix[end - 1] == u' ') --end;
    for (qsizetype i = 0; i < end; ++i) {
        if (!isLatinLetterOrDigit(suffix[i]))
            return false;
    }
    return true;
}

bool messageNumberAccepted(const QString& number) {
    qsizetype first = 0;
    qsizetype end = number.size();
    while (first < end && number[first] == u' ') ++first;
    while (end > first && number[end - 1] == u' ') --end;
    if (first == end)
        return false;
    for (qsizetype i = first; i < end; ++i) {
        if (!isAsciiDigit(number[i]))
            return false;
    }
    return true;
}

QString AlarmArchiveQuery(const QString& viewSuffix, const QString& startUtc, const QString& endUtc,
                          const std::optional<QString>& messageNumber) {
    QString query = QStringLiteral("ALARMVIEW:Select * FROM AlgView") + viewSuffix;
    if (messageNumber)
        query += QStringLiteral(" WHERE  MsgNr =") + *messageNumber + QStringLiteral(" AND DateTime<'");
    else
        query += QStringLiteral(" WHERE DateTime<'");
    return query + endUtc + QStringLiteral("'") + QStringLiteral(" AND DateTime>'") + startUtc +
           QStringLiteral("'") + QStringLiteral(" ORDER By DateTime ASC");
}

AlarmStateColumns AlarmStateTable::columns(int stateCode, const QString& stateCodeText,
                                           const RecordSet& record, const TextForms& texts) {
    for (const StateRow& row : kStateRows) {
        if (row.code != stateCode)
            continue;
        backgroundColour_ = fieldText(record, row.backgroundPosition, texts);
        textColour_ = fieldText(record, row.backgroundPosition + 1, texts);
        const QString stateText =
            row.textPosition != 0 ? fieldText(record, row.textPosition, texts) : QStringLiteral("Ack-system");
        return {stateText, backgroundColour_, textColour_};
    }
    return {stateCodeText, backgroundColour_, textColour_};
}

QString ComposeAlarmText(const RecordSet& record, const TextForms& texts) {
    QString text;
    for (int n = 1; n <= kListLength; ++n) {
        const FieldValue block = record.field(kBlockBase + n);
        if (!std::holds_alternative<std::monostate>(block))
            text += texts.value(block) + u' ';
    }
    for (int n = 1; n <= kListLength; ++n)
        replaceFirst(text, placeholder(n, 's'), fieldText(record, kTextBase + n, texts));
    for (int n = 1; n <= kListLength; ++n)
        replaceFirst(text, placeholder(n, 'd'), fieldText(record, kValueBase + n, texts));
    return text;
}

QString alarmReportHeader(const QString& timeZoneCaption) {
    QString header = QStringLiteral("Номер \"UTC Время\"  \"Локальное время( ") + timeZoneCaption +
                     QStringLiteral(")\"; Статус; Текст сообщения; Цвет фона; Цвет Текста;");
    for (int n = 1; n <= kListLength; ++n) header += QStringLiteral("PValue%1;").arg(n);
    for (int n = 1; n <= kListLength; ++n) header += QStringLiteral("PText%1;").arg(n);
    return header;
}

QString FormatAlarmRow(qint64 rowNumber, const RecordSet& record, AlarmStateTable& states,
                       const ReportContext& context) {
    const TextForms& texts = context.texts;

    const FieldValue stamp = record.field(kTimeStampPosition);
    const QDateTime* time = std::get_if<QDateTime>(&stamp);
    if (time == nullptr || !time->isValid())
        throw ReportError("The time stamp of an alarm message is not a date and time");
    const QDateTime utc = time->toUTC();
    const QString utcText = reportTimeText(utc);
    const QString localText = reportTimeText(UtcToLocal(utc, context.bias)) + u'.' +
                              fieldText(record, kMillisecondsPosition, texts);

    const QString message = ComposeAlarmText(record, texts);

    const QString stateCodeText = fieldText(record, kStatePosition, texts);
    const std::optional<int> stateCode = wholeNumber(stateCodeText);
    if (!stateCode)
        throw ReportError("The state of an alarm message is not a whole number");
    const AlarmStateColumns state = states.columns(*stateCode, stateCodeText, record, texts);

    QString line = QString::number(rowNumber) + u' ' + utcText + u' ' + localText + QStringLiteral(";  ") +
                   state.stateText + kBetween + message + kBetween + state.backgroundColour + kBetween +
                   state.textColour + u';';
    for (int n = 1; n <= kListLength; ++n) line += fieldText(record, kValueBase + n, texts) + u';';
    for (int n = 1; n <= kListLength; ++n) line += fieldText(record, kTextBase + n, texts) + u';';
    return line;
}

void WriteAlarmReport(RecordSet& records, std::ostream& out, const ReportContext& context) {
    ReportLineWriter writer(out);
    // The reported count decides, not the position of the set.
    if (records.recordCount() < 1) {
        writer.line(kNoDataReport);
        return;
    }
    records.moveFirst();
    writer.line(alarmReportHeader(context.timeZoneCaption));
    AlarmStateTable states;
    EventPacer pacer(context);
    for (qint64 row = 1; !records.eof(); ++row) {
        writer.line(FormatAlarmRow(row, records, states, context));
        records.moveNext();
        pacer.rowWritten();
    }
}

}  // namespace bl::report
