#include "report/TextForms.h"

#include <QVarLengthArray>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace bl::report {

namespace {

constexpr int kSignificantDigits = 15;
constexpr int kLowestFixedExponent = -5;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

QString generalNumberText(double value, const QString& decimalPoint) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");

    // d.dddddddddddddde±x: the value rounded to 15 significant digits, exactly, without locale.
    char buf[64];
    const auto done =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, kSignificantDigits - 1);
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[kSignificantDigits];
    int count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            digits[count++] = *p;
    }
    int exponent = 0;
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, done.ptr, exponent);
    while (count > 1 && digits[count - 1] == '0') --count;

    // Composed in a small buffer and made a text once: a report may hold millions of values.
    QVarLengthArray<char16_t, 64> out;
    const auto put = [&out](char16_t c) { out.append(c); };
    const auto putPoint = [&out, &decimalPoint] {
        out.append(reinterpret_cast<const char16_t*>(decimalPoint.utf16()), decimalPoint.size());
    };
    if (negative)
        put(u'-');
    const auto appendMantissa = [&](int from, int to) {
        for (int i = from; i < to; ++i) put(char16_t(digits[i]));
    };
    if (exponent >= kLowestFixedExponent && exponent < kSignificantDigits) {
        if (exponent >= 0) {
            const int whole = exponent + 1;
            appendMantissa(0, std::min(count, whole));
            for (int i = count; i < whole; ++i) put(u'0');
            if (count > whole) {
                putPoint();
                appendMantissa(whole, count);
            }
        } else {
            put(u'0');
            putPoint();
            for (int i = 1; i < -exponent; ++i) put(u'0');
            appendMantissa(0, count);
        }
    } else {
        appendMantissa(0, 1);
        if (count > 1) {
            putPoint();
            appendMantissa(1, count);
        }
        put(u'E');
        char e[8];
        const auto end = std::to_chars(e, e + sizeof e, exponent).ptr;
        for (const char* c = e; c != end; ++c) put(char16_t(*c));
    }
    return QString(reinterpret_cast<const QChar*>(out.data()), out.size());
}

TextForms::TextForms(const QLocale& locale) : decimalPoint_(locale.decimalPoint()) {}

QString TextForms::number(double v) const {
    return generalNumberText(v, decimalPoint_);
}

QString TextForms::value(const FieldValue& v) const {
    return std::visit(Overloaded{
                          [](std::monostate) { return QString(); },
                          [](qint64 n) { return QString::number(n); },
                          [this](double d) { return number(d); },
                          [](const QString& s) { return s; },
                          [](const QDateTime& t) { return reportTimeText(t.toUTC()); },
                      },
                      v);
}

namespace {

// Calendar date of a count of days since 1970-01-01 (proleptic Gregorian), without going through
// QDate: cheaper by far for the millions of stamps of a long report.
void civilFromDays(qint64 days, int& year, int& month, int& day) {
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// The two time forms are written field by field: a report may hold millions of them, and a
// format string would be parsed again for every one.
void appendTimeText(QString& out, const QDateTime& t, bool reportOrder) {
    if (!t.isValid())
        return;
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    if (t.timeSpec() == Qt::UTC) {
        const qint64 ms = t.toMSecsSinceEpoch();
        const qint64 days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
        const qint64 secondOfDay = (ms - days * 86400000) / 1000;
        civilFromDays(days, year, month, day);
        hour = int(secondOfDay / 3600);
        minute = int(secondOfDay / 60 % 60);
        second = int(secondOfDay % 60);
    } else {
        const QDate date = t.date();
        const QTime time = t.time();
        if (!date.isValid() || !time.isValid())
            return;
        date.getDate(&year, &month, &day);
        hour = time.hour();
        minute = time.minute();
        second = time.second();
    }
    if (year < 0 || year > 9999) {
        out += t.toString(reportOrder ? QStringLiteral("dd.MM.yyyy HH:mm:ss")
                                      : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return;
    }
    // Composed in a small buffer and appended once: one append per field costs more than the
    // digits themselves, and a report may hold millions of stamps.
    char16_t text[19];
    const auto put = [&text](int at, int value, int width) {
        for (int i = at + width - 1; i >= at; --i) {
            text[i] = char16_t(u'0' + value % 10);
            value /= 10;
        }
    };
    if (reportOrder) {
        put(0, day, 2);
        text[2] = u'.';
        put(3, month, 2);
        text[5] = u'.';
        put(6, year, 4);
    } else {
        put(0, year, 4);
        text[4] = u'-';
        put(5, month, 2);
        text[7] = u'-';
        put(8, day, 2);
    }
    text[10] = u' ';
    put(11, hour, 2);
    text[13] = u':';
    put(14, minute, 2);
    text[16] = u':';
    put(17, second, 2);
    out.append(reinterpret_cast<const QChar*>(text), 19);
}

}  // namespace

void appendReportTimeText(QString& out, const QDateTime& wallClock) {
    appendTimeText(out, wallClock, true);
}

QString reportTimeText(const QDateTime& wallClock) {
    QString out;
    appendTimeText(out, wallClock, true);
    return out;
}

QString queryTimeText(const QDateTime& wallClock) {
    QString out;
    appendTimeText(out, wallClock, false);
    return out;
}

}  // namespace bl::report
