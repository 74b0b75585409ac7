#include "report/TextForms.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/Cp1251Text.h"

namespace bl::report {

namespace {

constexpr int kSignificantDigits = 15;
constexpr int kLowestFixedExponent = -5;
// Room for any general number form with a one-byte separator: "-0.0000" and 15 digits.
constexpr int kNumberRoom = 32;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The decimal digits of a positive finite value rounded to 15 significant digits, trailing zeros
// dropped, and the decimal exponent of the first digit. Returns the number of digits.
int roundedDigits(double magnitude, char (&digits)[kSignificantDigits + 2], int& exponent) {
    char buf[64];
    // The shortest digits that read back as the same double. When they are at most 15, they are
    // the value rounded to 15 digits as well: any decimal of 15 significant digits survives the
    // way to the nearest double and back (DBL_DIG), and these digits lead to this very double.
    // That holds for normal numbers; subnormal ones, and longer digit strings, are rounded
    // explicitly. The shortest form is several times quicker to find.
    std::to_chars_result done{};
    if (magnitude >= DBL_MIN)
        done = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    const auto parse = [&](const char* end) {
        int count = 0;
        const char* p = buf;
        for (; *p != 'e'; ++p) {
            if (*p != '.')
                digits[count++] = *p;
            if (count > kSignificantDigits)
                return count;
        }
        std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, end, exponent);
        return count;
    };
    int count = magnitude >= DBL_MIN ? parse(done.ptr) : kSignificantDigits + 1;
    if (count > kSignificantDigits) {
        done = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific,
                             kSignificantDigits - 1);
        count = parse(done.ptr);
    }
    while (count > 1 && digits[count - 1] == '0') --count;
    return count;
}

// The general number form of a positive value with at most four decimals and at most 15 digits
// in all, such as 12.25 or 100, the usual archived reading: its digits are those of the whole
// number magnitude × 10^d for the least such d. When that product comes out a whole number N
// below 10^15, the value lies within 2^-53 of N / 10^d, relatively, and the 15-digit grid
// around it is ten times coarser at least: N / 10^d is the value rounded to 15 digits. These
// values also stand in full (their exponent lies within -4 and 14). Writes at `out` and returns
// the end, or nullptr for any other value.
char* fewDecimals(double magnitude, char* out) {
    constexpr int kMostDecimals = 4;
    constexpr double kDigitsLimit = 1e15;
    double scale = 1;
    for (int decimals = 0; decimals <= kMostDecimals; ++decimals, scale *= 10) {
        const double scaled = magnitude * scale;
        if (scaled >= kDigitsLimit)
            return nullptr;
        // Below 10^15 the whole part is exact in 64 bits: a whole number is one that comes back.
        const auto number = static_cast<qint64>(scaled);
        if (static_cast<double>(number) != scaled)
            continue;
        char digits[24];
        char* last = std::to_chars(digits, digits + sizeof digits, number).ptr;
        const int count = int(last - digits);
        int kept = count;  // the digits up to the last one that is not a zero after the point
        while (kept > count - decimals && kept > 0 && digits[kept - 1] == '0') --kept;
        char* p = out;
        if (count > decimals) {
            const int whole = count - decimals;
            std::memcpy(p, digits, std::size_t(whole));
            p += whole;
            if (kept > whole) {
                *p++ = '.';
                std::memcpy(p, digits + whole, std::size_t(kept - whole));
                p += kept - whole;
            }
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = count; i < decimals; ++i) *p++ = '0';
            std::memcpy(p, digits, std::size_t(kept));
            p += kept;
        }
        return p;
    }
    return nullptr;
}

// The general number form of `value` in ASCII, with '.' standing for the decimal separator.
// Returns the end of the text in `out`, which has room for kNumberRoom characters.
char* generalNumberChars(double value, char* out) {
    const auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    };
    if (std::isnan(value))
        return put("NAN");
    if (std::isinf(value))
        return put(value > 0 ? "INF" : "-INF");
    if (value == 0)
        return put("0");
    char* p = out;
    if (value < 0)
        *p++ = '-';
    if (char* end = fewDecimals(std::fabs(value), p))
        return end;
    char digits[kSignificantDigits + 2];
    int exponent = 0;
    const int count = roundedDigits(std::fabs(value), digits, exponent);
    const auto mantissa = [&](int from, int to) {
        for (int i = from; i < to; ++i) *p++ = digits[i];
    };
    if (exponent >= kLowestFixedExponent && exponent < kSignificantDigits) {
        if (exponent >= 0) {
            const int whole = exponent + 1;
            mantissa(0, std::min(count, whole));
            for (int i = count; i < whole; ++i) *p++ = '0';
            if (count > whole) {
                *p++ = '.';
                mantissa(whole, count);
            }
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = 1; i < -exponent; ++i) *p++ = '0';
            mantissa(0, count);
        }
    } else {
        mantissa(0, 1);
        if (count > 1) {
            *p++ = '.';
            mantissa(1, count);
        }
        *p++ = 'E';
        p = std::to_chars(p, out + kNumberRoom, exponent).ptr;
    }
    return p;
}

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

constexpr qint64 kDayMs = 86400000;

// `ms` divided by `unit`, rounded down.
qint64 floorDivide(qint64 ms, qint64 unit) {
    return ms / unit - (ms % unit < 0 ? 1 : 0);
}

// `value` in `width` decimal digits at `at`, zero-padded.
template <class Char>
void putDigits(Char* at, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = Char('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

QString generalNumberText(double value, const QString& decimalPoint) {
    char text[kNumberRoom];
    const char* const begin = text;
    const char* end = generalNumberChars(value, text);
    const auto size = static_cast<qsizetype>(end - begin);
    const char* point = std::find(begin, end, '.');
    if (point == end || decimalPoint == QLatin1String("."))
        return QString::fromLatin1(text, size);
    const auto before = static_cast<qsizetype>(point - begin);
    return QString::fromLatin1(text, before) + decimalPoint +
           QString::fromLatin1(point + 1, size - before - 1);
}

TextForms::TextForms(const QLocale& locale) : decimalPoint_(locale.decimalPoint()) {
    appendCp1251(decimalPointBytes_, decimalPoint_);
}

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

char* TextForms::putReal(char* at, double v) const {
    if (decimalPointBytes_ == ".")
        return generalNumberChars(v, at);
    // The separator of the regional settings in place of the point.
    char text[kNumberRoom];
    const char* const begin = text;
    const char* end = generalNumberChars(v, text);
    const char* point = std::find(begin, end, '.');
    at = std::copy(begin, point, at);
    if (point != end) {
        at = std::copy(decimalPointBytes_.begin(), decimalPointBytes_.end(), at);
        at = std::copy(point + 1, end, at);
    }
    return at;
}

void TextForms::appendNumber(std::string& out, double v) const {
    const std::size_t at = out.size();
    out.resize(at + std::size_t(kNumberRoom) + decimalPointBytes_.size());
    char* const end = putReal(out.data() + at, v);
    out.resize(std::size_t(end - out.data()));
}

char* TextForms::putNumber(char* at, const FieldView& v) const {
    switch (v.kind) {
        case FieldView::Kind::Null:
            return at;
        case FieldView::Kind::Integer:
            return std::to_chars(at, at + kNumberBytes, v.integer).ptr;
        case FieldView::Kind::Real:
            // A separator longer than any locale has does not fit: appendValue writes it.
            if (decimalPointBytes_.size() > std::size_t(kNumberBytes - kNumberRoom))
                return nullptr;
            return putReal(at, v.real);
        default:
            return nullptr;
    }
}

void TextForms::appendValue(std::string& out, const FieldView& v) const {
    switch (v.kind) {
        case FieldView::Kind::Null:
            break;
        case FieldView::Kind::Integer: {
            char text[24];
            out.append(text, std::to_chars(text, text + sizeof text, v.integer).ptr);
            break;
        }
        case FieldView::Kind::Real:
            appendNumber(out, v.real);
            break;
        case FieldView::Kind::Text:
            appendCp1251FromUtf8(out, v.text);
            break;
        case FieldView::Kind::DateTime:
            ReportTimeBytes().append(out, v.integer);
            break;
    }
}

bool ReportTimeBytes::fourDigitYear(qint64 wallClockMs) {
    if (wallClockMs >= dayStart_ && wallClockMs < dayEnd_)
        return true;
    const qint64 day = floorDivide(wallClockMs, kDayMs);
    int year = 0, month = 0, dayOfMonth = 0;
    civilFromDays(day, year, month, dayOfMonth);
    if (year < 0 || year > 9999)
        return false;
    putDigits(date_, dayOfMonth, 2);
    date_[2] = '.';
    putDigits(date_ + 3, month, 2);
    date_[5] = '.';
    putDigits(date_ + 6, year, 4);
    date_[10] = ' ';
    dayStart_ = day * kDayMs;
    dayEnd_ = dayStart_ + kDayMs;
    return true;
}

char* ReportTimeBytes::put(char* at, qint64 wallClockMs) {
    const qint64 second = floorDivide(wallClockMs, 1000);
    if (second != second_) {
        if (!fourDigitYear(wallClockMs))
            return nullptr;
        const int ofDay = int((wallClockMs - dayStart_) / 1000);
        std::memcpy(text_, date_, sizeof date_);
        putDigits(text_ + 11, ofDay / 3600, 2);
        text_[13] = ':';
        putDigits(text_ + 14, ofDay / 60 % 60, 2);
        text_[16] = ':';
        putDigits(text_ + 17, ofDay % 60, 2);
        second_ = second;
    }
    std::memcpy(at, text_, sizeof text_);
    return at + sizeof text_;
}

void ReportTimeBytes::append(std::string& out, qint64 wallClockMs) {
    char text[19];
    if (put(text, wallClockMs) != nullptr) {
        out.append(text, sizeof text);
    } else {
        // Outside four-digit years: as the text form gives it.
        appendCp1251(out, reportTimeText(QDateTime::fromMSecsSinceEpoch(wallClockMs, Qt::UTC)));
    }
}

namespace {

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
