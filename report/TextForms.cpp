#include "report/TextForms.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace report {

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
    const auto done = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                    kSignificantDigits - 1);
    const std::string text(buf, done.ptr);
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (text[i] != '.')
            digits += text[i];
    }
    const int exponent = std::atoi(text.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    QString out = negative ? QStringLiteral("-") : QString();
    const int count = int(digits.size());
    if (exponent >= kLowestFixedExponent && exponent < kSignificantDigits) {
        if (exponent >= 0) {
            const int whole = exponent + 1;
            out += QString::fromLatin1(digits.substr(0, std::min(count, whole)));
            if (count < whole)
                out += QString(whole - count, u'0');
            if (count > whole)
                out += decimalPoint + QString::fromLatin1(digits.substr(whole));
        } else {
            out += u'0' + decimalPoint + QString(-exponent - 1, u'0') + QString::fromLatin1(digits);
        }
    } else {
        out += QChar::fromLatin1(digits[0]);
        if (count > 1)
            out += decimalPoint + QString::fromLatin1(digits.substr(1));
        out += u'E' + QString::number(exponent);
    }
    return out;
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

QString reportTimeText(const QDateTime& wallClock) {
    return wallClock.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString queryTimeText(const QDateTime& wallClock) {
    return wallClock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace report
