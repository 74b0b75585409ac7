#include "report/RequestLanguage.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include "base/Cp1251Text.h"
#include "report/ArchiveTime.h"

namespace bl::report {

namespace {

QString foldAsciiLetters(QString text) {
    for (QChar& c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return text;
}

// Adds `characters` looked at to `work`, when someone counts.
void tally(DateReadingWork* work, qsizetype characters) {
    if (work)
        work->charactersRead += characters;
}

// Blanks (spaces only) removed from both ends.
QString withoutOuterBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ') ++first;
    while (last > first && text[last - 1] == u' ') --last;
    return text.mid(first, last - first);
}

std::optional<QDateTime> ownForm(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{4})(?: +([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2}))?)?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    QTime time(0, 0);
    if (m.hasCaptured(4))
        time =
            QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.hasCaptured(6) ? m.captured(6).toInt() : 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return wallClock(date, time);
}

QDate localeDate(const QString& text, const QLocale& locale, DateReadingWork* work) {
    tally(work, text.size());
    QDate date = locale.toDate(text, QLocale::ShortFormat);
    // Qt reads a two-digit year as 1900 to 1999; the regional convention is 1930 to 2029.
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    if (date.isValid() && !format.contains(QStringLiteral("yyyy")) && date.year() < 1930)
        date = date.addYears(100);
    return date;
}

QTime localeTime(const QString& text, const QLocale& locale, DateReadingWork* work) {
    tally(work, text.size());
    const QTime time = locale.toTime(text, QLocale::ShortFormat);
    if (time.isValid())
        return time;
    tally(work, text.size());
    return locale.toTime(text, QLocale::LongFormat);
}

// No regional short date is anywhere near this long. Only blanks within it are tried as the end
// of the date: trying every blank of a long line would cost time growing with the square of its
// length (a 1 MB line of blanks held the report cycle for most of a minute).
constexpr qsizetype kMaxLocaleDateLength = 64;

std::optional<QDateTime> localeForm(const QString& text, const QLocale& locale, DateReadingWork* work) {
    if (const QDate date = localeDate(text, locale, work); date.isValid())
        return wallClock(date, QTime(0, 0));
    // Date and time are read apart, so that the machine's zone never judges the time.
    for (qsizetype blank = text.indexOf(u' '); blank > 0 && blank <= kMaxLocaleDateLength;
         blank = text.indexOf(u' ', blank + 1)) {
        const QDate date = localeDate(text.left(blank), locale, work);
        if (!date.isValid())
            continue;
        tally(work, text.size() - blank - 1);
        const QTime time = localeTime(withoutOuterBlanks(text.mid(blank + 1)), locale, work);
        if (time.isValid())
            return wallClock(date, time);
    }
    return std::nullopt;
}

}  // namespace

RequestKind requestKindOf(const QString& kindLine) {
    const QString word = foldAsciiLetters(kindLine);
    if (word == QLatin1String("tlg"))
        return RequestKind::TagArchive;
    if (word == QLatin1String("alg"))
        return RequestKind::AlarmArchive;
    if (word == QLatin1String("alarmtag"))
        return RequestKind::AlarmArchiveForMessage;
    return RequestKind::None;
}

QString decodeRequestText(const QByteArray& bytes) {
    // Stateless, so that a sequence cut off at the end counts as an error too.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return bl::fromCp1251(bytes);
}

QStringList splitRequestLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

QString requestLine(const QStringList& lines, int n) {
    return lines.value(n);
}

std::optional<QDateTime> parseRequestDateTime(const QString& text, const QLocale& locale,
                                              DateReadingWork* work) {
    tally(work, text.size());
    const QString value = withoutOuterBlanks(text);
    if (value.isEmpty())
        return std::nullopt;
    tally(work, value.size());
    if (auto own = ownForm(value))
        return own;
    return localeForm(value, locale, work);
}

}  // namespace bl::report
