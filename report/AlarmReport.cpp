#include "report/AlarmReport.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Cp1251Text.h"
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
constexpr int kAlarmPositions = kBlockBase + kListLength + 1;  // the positions a message uses: 0 to 46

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

QString fieldText(const RecordSet& record, int position, const TextForms& texts) {
    return texts.value(record.field(position));
}

// "@<n>%<kind>@", the placeholders of PText n (kind s) and PValue n (kind d), n = 1..10, made once.
struct Placeholders {
    std::array<std::string, kListLength> texts;
    std::array<std::string, kListLength> values;

    Placeholders() {
        for (int n = 1; n <= kListLength; ++n) {
            texts[std::size_t(n - 1)] = "@" + std::to_string(n) + "%s@";
            values[std::size_t(n - 1)] = "@" + std::to_string(n) + "%d@";
        }
    }
};

const Placeholders& placeholders() {
    static const Placeholders made;
    return made;
}

// The few text operations the message needs, on QString and on code page bytes alike.
bool holdsPlaceholderSign(const QString& text) {
    return text.contains(u'@');
}
bool holdsPlaceholderSign(const std::string& text) {
    return text.find('@') != std::string::npos;
}
qsizetype find(const QString& text, const std::string& what) {
    return text.indexOf(QLatin1String(what.data(), qsizetype(what.size())));
}
qsizetype find(const std::string& text, const std::string& what) {
    const std::size_t at = text.find(what);
    return at == std::string::npos ? -1 : qsizetype(at);
}
void replaceAt(QString& text, qsizetype at, qsizetype size, const QString& with) {
    text.replace(at, size, with);
}
void replaceAt(std::string& text, qsizetype at, qsizetype size, const std::string& with) {
    text.replace(std::size_t(at), std::size_t(size), with);
}

// The message text on either kind of text, QString or code page bytes: the blocks that are not
// null, each followed by a blank, then the first occurrence of each placeholder replaced, texts
// before numbers. `fields` reads the record: isNull(position) and append(text, position), which
// appends the position's text form. A text without "@" holds no placeholder, and no replacement
// could bring one in: then nothing is searched.
template <class Text, class Fields>
void composeMessage(Text& text, const Fields& fields) {
    for (int n = 1; n <= kListLength; ++n) {
        if (!fields.isNull(kBlockBase + n)) {
            fields.append(text, kBlockBase + n);
            text += ' ';
        }
    }
    if (!holdsPlaceholderSign(text))
        return;
    Text replacement;
    const Placeholders& names = placeholders();
    for (const auto& [list, base] :
         {std::pair{&names.texts, kTextBase}, std::pair{&names.values, kValueBase}}) {
        for (int n = 1; n <= kListLength; ++n) {
            const std::string& name = (*list)[std::size_t(n - 1)];
            const qsizetype at = find(text, name);
            if (at < 0)
                continue;
            replacement.clear();
            fields.append(replacement, base + n);
            replaceAt(text, at, qsizetype(name.size()), replacement);
        }
    }
}

// The record read through field(), for ComposeAlarmText.
struct ValueFields {
    const RecordSet& record;
    const TextForms& texts;
    bool isNull(int position) const { return std::holds_alternative<std::monostate>(record.field(position)); }
    void append(QString& text, int position) const { text += fieldText(record, position, texts); }
};

// The fields of one record that a row line uses, each read once, in the order the line needs
// them, and kept by position while the line is composed.
struct RowFields {
    const TextForms& texts;
    std::vector<FieldView>& at;

    void read(const RecordSet& record, int position) {
        at[std::size_t(position)] = record.fieldView(position);
    }
    bool isNull(int position) const { return at[std::size_t(position)].kind == FieldView::Kind::Null; }
    void append(std::string& text, int position) const { texts.appendValue(text, at[std::size_t(position)]); }
};

// A whole number in decimal: an optional sign, then digits only, within int.
std::optional<int> wholeNumber(std::string_view text) {
    const std::size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == start)
        return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    int value = 0;
    const char* from = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(from, text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? std::optional<int>(value)
                                                                    : std::nullopt;
}

const char kBetween[] = "; ";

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

void AlarmStateTable::select(int stateCode, const std::string& stateCodeText, const RecordSet& record,
                             const TextForms& texts) {
    for (const StateRow& row : kStateRows) {
        if (row.code != stateCode)
            continue;
        backgroundColour_.clear();
        texts.appendValue(backgroundColour_, record.fieldView(row.backgroundPosition));
        textColour_.clear();
        texts.appendValue(textColour_, record.fieldView(row.backgroundPosition + 1));
        stateText_.clear();
        if (row.textPosition != 0)
            texts.appendValue(stateText_, record.fieldView(row.textPosition));
        else
            stateText_ = "Ack-system";
        return;
    }
    stateText_ = stateCodeText;
}

QString ComposeAlarmText(const RecordSet& record, const TextForms& texts) {
    QString text;
    composeMessage(text, ValueFields{record, texts});
    return text;
}

QString alarmReportHeader(const QString& timeZoneCaption) {
    QString header = QStringLiteral("Номер \"UTC Время\"  \"Локальное время( ") + timeZoneCaption +
                     QStringLiteral(")\"; Статус; Текст сообщения; Цвет фона; Цвет Текста;");
    for (int n = 1; n <= kListLength; ++n) header += QStringLiteral("PValue%1;").arg(n);
    for (int n = 1; n <= kListLength; ++n) header += QStringLiteral("PText%1;").arg(n);
    return header;
}

AlarmRowWriter::AlarmRowWriter(const ReportContext& context)
    : context_(context), toLocal_(context.bias), fields_(kAlarmPositions) {}

void AlarmRowWriter::FormatAlarmRow(std::string& out, qint64 rowNumber, const RecordSet& record) {
    const TextForms& texts = context_.texts;
    RowFields fields{texts, fields_};
    const FieldView stamp = record.fieldView(kTimeStampPosition);
    if (stamp.kind != FieldView::Kind::DateTime)
        throw ReportError("The time stamp of an alarm message is not a date and time");
    fields.read(record, kMillisecondsPosition);
    for (int n = 1; n <= kListLength; ++n) fields.read(record, kBlockBase + n);
    for (int n = 1; n <= kListLength; ++n) fields.read(record, kTextBase + n);
    for (int n = 1; n <= kListLength; ++n) fields.read(record, kValueBase + n);

    message_.clear();
    composeMessage(message_, fields);

    stateCode_.clear();
    texts.appendValue(stateCode_, record.fieldView(kStatePosition));
    const std::optional<int> stateCode = wholeNumber(stateCode_);
    if (!stateCode)
        throw ReportError("The state of an alarm message is not a whole number");
    states_.select(*stateCode, stateCode_, record, texts);

    char number[24];
    out.append(number, std::to_chars(number, number + sizeof number, rowNumber).ptr);
    out += ' ';
    if (const std::optional<qint64> localMs = toLocal_(stamp.integer)) {
        utcTime_.append(out, stamp.integer);
        out += ' ';
        localTime_.append(out, *localMs);
    } else {
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(stamp.integer, Qt::UTC);
        appendCp1251(out, reportTimeText(utc) + u' ' + reportTimeText(UtcToLocal(utc, context_.bias)));
    }
    out += '.';
    fields.append(out, kMillisecondsPosition);
    out += ";  ";
    out += states_.stateText();
    out += kBetween;
    out += message_;
    out += kBetween;
    out += states_.backgroundColour();
    out += kBetween;
    out += states_.textColour();
    out += ';';
    for (int n = 1; n <= kListLength; ++n) {
        fields.append(out, kValueBase + n);
        out += ';';
    }
    for (int n = 1; n <= kListLength; ++n) {
        fields.append(out, kTextBase + n);
        out += ';';
    }
}

void WriteAlarmReport(RecordSet& records, std::ostream& out, const ReportContext& context) {
    ReportLineWriter writer(out);
    // The reported count decides, not the position of the set.
    if (records.recordCount() < 1) {
        writer.line(kNoDataReport);
        writer.finish();
        return;
    }
    records.moveFirst();
    writer.line(alarmReportHeader(context.timeZoneCaption));
    AlarmRowWriter rows(context);
    EventPacer pacer(context);
    for (qint64 row = 1; !records.eof(); ++row) {
        rows.FormatAlarmRow(writer.bytes(), row, records);
        writer.endLine();
        records.moveNext();
        pacer.rowWritten();
    }
    writer.finish();
}

}  // namespace bl::report
