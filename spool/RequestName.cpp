/*
 * Builds and parses request folder names by fixed positions: a state digit and "__" in front, a
 * 20-character stamp at the end, and a tag name between them for tag requests. SpoolTimestamp
 * writes the stamp that both name builders append, and parseSpoolTimestamp checks its shape before
 * reading any number from it. parseRequestName measures from both ends, so the length constants,
 * kStampShape and the format string must change together. Nothing here touches the disk.
 */
#include "spool/RequestName.h"

namespace bl::spool {

const QString kRequestFileName = QStringLiteral("request.txt");
const QString kReportFileName = QStringLiteral("report.txt");
const QString kChartFileName = QStringLiteral("chart.png");

namespace {

// The stamp's layout, '#' standing for one ASCII digit.
constexpr char16_t kStampShape[] = u"####_##_##__##_##_##";
// Must equal the length of kStampShape without its terminator, as it bounds the loop that indexes
// it.
constexpr qsizetype kStampLength = 20;
// "<state digit>__" in front of every name; "__" between a tag name and the stamp.
constexpr qsizetype kPrefixLength = 3;
constexpr qsizetype kSeparatorLength = 2;

// Lets through only digits that have an enumerator, which makes the cast to RequestState in
// parseRequestName valid. A new state has to be added here too.
bool isStateDigit(QChar c) {
    return c == QChar(stateDigit(RequestState::Pending)) || c == QChar(stateDigit(RequestState::Reported)) ||
           c == QChar(stateDigit(RequestState::Sent));
}

// The value of a run of ASCII digits already checked against kStampShape.
int numberAt(QStringView text, qsizetype from, qsizetype count) {
    int value = 0;
    // No check for non-digits or overflow: callers pass at most four characters that have matched
    // '#'.
    for (QChar c : text.mid(from, count)) value = value * 10 + (c.unicode() - u'0');
    return value;
}

bool isSeparatorAt(QStringView text, qsizetype at) {
    return text.mid(at, kSeparatorLength) == u"__";
}

}  // namespace

QString SpoolTimestamp(const QDateTime& local) {
    if (!local.isValid())
        return {};
    const QDateTime t = local.toLocalTime();
    const QDate d = t.date();
    const QTime tm = t.time();
    // Zero padding makes text order equal time order, so the first mail request in a sorted
    // listing of one state is the oldest.
    return QString::asprintf("%04d_%02d_%02d__%02d_%02d_%02d", d.year(), d.month(), d.day(), tm.hour(),
                             tm.minute(), tm.second());
}

std::optional<QDateTime> parseSpoolTimestamp(const QString& text) {
    if (text.size() != kStampLength)
        return std::nullopt;
    for (qsizetype i = 0; i < kStampLength; ++i) {
        const char16_t c = text[i].unicode();
        const bool ok = kStampShape[i] == u'#' ? (c >= u'0' && c <= u'9') : c == kStampShape[i];
        if (!ok)
            return std::nullopt;
    }
    // The offsets follow kStampShape: year at 0, month 5, day 8, hour 12, minute 15, second 18.
    const QDate date(numberAt(text, 0, 4), numberAt(text, 5, 2), numberAt(text, 8, 2));
    const QTime time(numberAt(text, 12, 2), numberAt(text, 15, 2), numberAt(text, 18, 2));
    // The shape check alone would let month 13 or hour 25 through.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime stamp(date, time, Qt::LocalTime);
    if (!stamp.isValid())
        return std::nullopt;
    return stamp;
}

QString MailRequestName(RequestState state, const QDateTime& mailDate) {
    return QChar(stateDigit(state)) + QStringLiteral("__") + SpoolTimestamp(mailDate);
}

QString TagRequestName(const QString& tagName, const QDateTime& now) {
    return QChar(stateDigit(RequestState::Pending)) + QStringLiteral("__") + tagName + QStringLiteral("__") +
           SpoolTimestamp(now);
}

bool isSafeTagName(const QString& tagName) {
    if (tagName.isEmpty() || tagName == u"." || tagName == u"..")
        return false;
    for (QChar c : tagName) {
        // The backslash is refused on every platform, though only Windows treats it as a
        // separator. Dots inside a longer name are fine.
        if (c == u'/' || c == u'\\' || c.unicode() == 0)
            return false;
    }
    return true;
}

std::optional<ParsedRequestName> parseRequestName(const QString& name) {
    // Shortest mail name: "0__" + stamp; shortest tag name: "0__" + one character + "__" + stamp.
    const qsizetype mailLength = kPrefixLength + kStampLength;
    const qsizetype size = name.size();
    // A mail name has exactly 23 characters and a tag name at least 26, so 24 and 25 fit neither.
    // Shorter names, the empty one included, end here, before name[0] is read.
    if (size != mailLength && size < mailLength + kSeparatorLength + 1)
        return std::nullopt;
    if (!isStateDigit(name[0]) || !isSeparatorAt(name, 1))
        return std::nullopt;

    const auto stamp = parseSpoolTimestamp(name.right(kStampLength));
    if (!stamp)
        return std::nullopt;

    ParsedRequestName parsed{static_cast<RequestState>(name[0].toLatin1()), QString(), *stamp};
    if (size > mailLength) {
        // The stamp is the tail, so the tag is everything between the prefix and "__" + stamp,
        // however many underscores it holds itself.
        if (!isSeparatorAt(name, size - kStampLength - kSeparatorLength))
            return std::nullopt;
        // For "0__Pump1_Fault__2011_03_27__14_05_09" (36 characters) the second separator is at 14
        // and the tag is the 11 characters from 3.
        parsed.tagName = name.mid(kPrefixLength, size - mailLength - kSeparatorLength);
    }
    return parsed;
}

QString withState(const QString& name, RequestState state) {
    if (name.isEmpty())
        return name;
    QString renamed = name;
    // The old first character is not checked, so the caller must pass a request name. Only the
    // copy changes.
    renamed[0] = QChar(stateDigit(state));
    return renamed;
}

}  // namespace bl::spool
