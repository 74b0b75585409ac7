/*
 * Pins down how report values become text and checks that the byte writers agree with that text. A
 * table of expected strings fixes what TextForms::value gives under a locale with a decimal point
 * and one with a comma. The byte tests then take the text forms as the yardstick: they encode them
 * with bl::toCp1251 and compare the result with what appendValue, putNumber and ReportTimeBytes
 * write. Numbers are also held against a second formatter built here on snprintf, over
 * pseudo-random doubles. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "base/Cp1251Text.h"
#include "report/TextForms.h"
#include "tests/report/ReportTestSupport.h"

namespace {

using report_test::utc;

// The locale changes the decimal separator and nothing else: 1234567 gets no grouping under the
// Russian locale, and the exponent form keeps its E.
TEST(TextForms, ValueTable) {
    const QLocale c = QLocale::c();
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const struct {
        const char* name;
        QLocale locale;
        bl::report::FieldValue value;
        QString expected;
    } cases[] = {
        {"null", russian, std::monostate{}, ""},
        {"whole number", russian, qint64(1234567), "1234567"},
        {"negative whole number", russian, qint64(-42), "-42"},
        {"zero", russian, qint64(0), "0"},
        {"text unchanged", russian, QStringLiteral(" a;b "), " a;b "},
        {"empty text", russian, QString(), ""},
        {"12.5, point", c, 12.5, "12.5"},
        {"12.5, comma", russian, 12.5, "12,5"},
        {"one and a half, comma", russian, 1.5, "1,5"},
        {"negative real", russian, -2.5, "-2,5"},
        {"real that is whole", c, 100.0, "100"},
        {"real zero", c, 0.0, "0"},
        {"negative zero", c, -0.0, "0"},
        {"0.1 + 0.2 at 15 digits", c, 0.1 + 0.2, "0.3"},
        {"one third", c, 1.0 / 3, "0.333333333333333"},
        {"two thirds rounds", c, 2.0 / 3, "0.666666666666667"},
        {"15 digits in full", c, 123456789012345.0, "123456789012345"},
        {"rounds to 15 digits", c, 999999999999999.4, "999999999999999"},
        {"1E15 is scientific", c, 1e15, "1E15"},
        {"rounding up into scientific", c, 9999999999999999.0, "1E16"},
        {"large", c, 123456789012345678.0, "1.23456789012346E17"},
        {"large, comma", russian, 123456789012345678.0, "1,23456789012346E17"},
        {"1E20", c, 1e20, "1E20"},
        {"0.00001 in full", c, 0.00001, "0.00001"},
        {"0.000012345 in full", c, 0.000012345, "0.000012345"},
        {"below 0.00001 scientific", c, 0.0000099, "9.9E-6"},
        {"1E-7", c, 1e-7, "1E-7"},
        {"1.5E-7, comma", russian, 1.5e-7, "1,5E-7"},
        {"negative scientific", c, -2.5e-300, "-2.5E-300"},
        {"not a number", c, std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {"infinity", c, -std::numeric_limits<double>::infinity(), "-INF"},
        {"date and time", c, utc(2011, 7, 15, 14, 7, 9, 5), "15.07.2011 14:07:09"},
    };
    // Here c is the table row and hides the QLocale of the same name. A TextForms is made for each
    // row because the locale is fixed when it is constructed.
    for (const auto& c : cases)
        EXPECT_EQ(bl::report::TextForms(c.locale).value(c.value), c.expected) << c.name;
}

// Single-digit days, months and hours are padded with a zero, and the 5 milliseconds are dropped
// from both forms.
TEST(TextForms, TimeTexts) {
    const QDateTime t = utc(2011, 7, 5, 4, 7, 9, 5);
    EXPECT_EQ(bl::report::reportTimeText(t), QStringLiteral("05.07.2011 04:07:09"));
    EXPECT_EQ(bl::report::queryTimeText(t), QStringLiteral("2011-07-05 04:07:09"));
}

// Reports write the text forms as code page 1251 bytes straight from the provider's values: the
// bytes are those of the text forms above, encoded, whichever way a number is formed.
TEST(TextForms, BytesAreTheTextFormsEncoded) {
    const QLocale c = QLocale::c();
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // A high surrogate without its low half is no valid character, so the direct byte writer and
    // the encoder have to agree on how to replace it.
    QString loneHalf = QStringLiteral("a");
    loneHalf.append(QChar(0xD83D));
    loneHalf.append(u'b');
    // The numbers sit on both sides of the switches between plain and E form, with the smallest
    // and largest positive doubles as extremes. The lowest qint64 is written as a subtraction
    // because 9223372036854775808 does not fit a signed literal.
    const bl::report::FieldValue values[] = {
        std::monostate{},
        qint64(0),
        qint64(-9223372036854775807LL - 1),
        12.25,
        -12.25,
        100.0,
        0.05,
        0.0001,
        0.00001,
        250000.75,
        123456789012345.0,
        999999999999999.4,
        1e15,
        0.1 + 0.2,
        2.0 / 3,
        5e-324,
        1.7976931348623157e308,
        -0.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        QStringLiteral("Насос «3» 😀"),
        QStringLiteral("\uFEFFa mark first"),
        loneHalf,
        QString(),
        utc(2011, 7, 15, 14, 7, 9, 5),
        utc(1969, 12, 31, 23, 59, 59, 999),
        QDateTime(QDate(12000, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(),
    };
    for (const QLocale& locale : {c, russian}) {
        // One object formats the whole list, so a result that depended on the value before it
        // would show up.
        const bl::report::TextForms texts(locale);
        for (const bl::report::FieldValue& value : values) {
            // Through the record set's own conversion, as a provider without views of its own has it.
            report_test::FakeRecordSet record({{{value}}, {}});
            std::string bytes;
            const bl::report::FieldView view = record.fieldView(0);
            texts.appendValue(bytes, view);
            const QString text = texts.value(value);
            EXPECT_EQ(QByteArray::fromStdString(bytes), bl::toCp1251(text)) << text.toStdString();
            // Nulls and numbers may also be written straight into a line.
            char line[bl::report::TextForms::kNumberBytes];
            // putNumber returns the end of what it wrote, or a null pointer when the value is not
            // its business. A null value must still return line itself, meaning zero bytes; only
            // texts and times may be declined.
            if (const char* end = texts.putNumber(line, view))
                EXPECT_EQ(QByteArray(line, end - line), bl::toCp1251(text)) << text.toStdString();
            else
                EXPECT_TRUE(std::holds_alternative<QString>(value) ||
                            std::holds_alternative<QDateTime>(value))
                    << text.toStdString();
        }
    }
}

// The general number form for many doubles against the same form made from glibc's rounding to 15
// digits: the digits of a value come by three ways (a few decimals, the shortest digits, rounding).
TEST(TextForms, NumbersAgreeWithPrintfRounding) {
    // Rebuilds the expected text from printf's digits and exponent. For 1234.5 printf gives
    // 1.23450000000000e+03: the digits shrink to 12345, the exponent is 3, so four digits go
    // before the point and the rest after it.
    const auto reference = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.14e", v);  // -d.dddddddddddddde-xx
        const char* p = text;
        std::string sign;
        if (*p == '-')
            sign = "-", ++p;
        std::string digits;
        // Needs a finite v: the loop stops at the e, which printf's texts for infinity and NaN do
        // not have.
        for (; *p != 'e'; ++p)
            if (*p != '.')
                digits += *p;
        const int exponent = std::atoi(p + 1);
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        const int count = int(digits.size());
        std::string out = sign;
        // The exponent is read after rounding, so a value that rounds up to 1E15 already counts as
        // 15 and takes the E form. The plain form runs from 0.00001 (exponent -5) to fifteen whole
        // digits (exponent 14).
        if (exponent >= -5 && exponent < 15) {
            if (exponent >= 0) {
                const int whole = exponent + 1;
                out += digits.substr(0, std::size_t(std::min(count, whole)));
                // Puts back the zeros trimmed from whole numbers: 100 has the one digit 1 and
                // needs three places, so two zeros follow.
                out += std::string(std::size_t(std::max(0, whole - count)), '0');
                if (count > whole)
                    out += "." + digits.substr(std::size_t(whole));
            } else {
                // An exponent of -2 gives one zero after the point, as in 0.05.
                out += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
            }
        } else {
            out += digits.substr(0, 1);
            if (count > 1)
                out += "." + digits.substr(1);
            // to_string writes neither a plus sign nor leading zeros, which gives 1E15 and 1.5E-7.
            out += "E" + std::to_string(exponent);
        }
        return QString::fromStdString(out);
    };
    // The fixed seed repeats the same values on every run, so a failure can be reproduced.
    std::mt19937_64 random(20240611);
    int failures = 0;
    for (int i = 0; i < 100000 && failures < 10; ++i) {
        double v = 0;
        switch (i % 4) {
            case 0: {  // any finite double
                const std::uint64_t bits = random();
                std::memcpy(&v, &bits, sizeof v);
                // Random bits can also spell infinity, NaN or zero. The first two would break the
                // reference, and it would write minus zero as -0.
                if (!std::isfinite(v) || v == 0)
                    continue;
                break;
            }
            case 1:  // readings with a few decimals
                // The cast to a signed type comes before the subtraction; in unsigned arithmetic a
                // small remainder would wrap to a huge number.
                v = double(std::int64_t(random() % 2000000000) - 1000000000) /
                    std::pow(10, double(random() % 6));
                break;
            case 2:  // floats widened, as stations often keep them
                // Numerators below 1000000 fit a float exactly, so the digits come from the power
                // of two: 1 scaled by -20 gives 9.5367431640625E-7.
                v = double(float(std::ldexp(double(random() % 1000000), int(random() % 40) - 20)));
                break;
            default:  // near the edges of the 15 digits
                // Lands on a power of ten or up to 63 steps of 2^-52 below it. Under 1, the first
                // two steps round back up to 1 at 15 digits, while the third gives
                // 0.999999999999999.
                v = std::pow(10, double(int(random() % 40) - 20)) *
                    (1 - std::ldexp(double(random() % 64), -52));
                break;
        }
        if (v == 0)
            continue;
        const QString got = bl::report::generalNumberText(v, QStringLiteral("."));
        if (got != reference(v)) {
            ++failures;
            // Hexfloat prints the exact double, which a rounded decimal would not identify.
            ADD_FAILURE() << std::hexfloat << v << ": " << got.toStdString() << " instead of "
                          << reference(v).toStdString();
        }
    }
}

// Time stamps as bytes: the bytes of reportTimeText, within a second, across seconds and days,
// back and forth, before 1970 and beyond four-digit years.
TEST(TextForms, TimeBytesAreTheTimeTexts) {
    const qint64 day = 86400000;
    // The order matters, because one writer goes through all the stamps: same second, next second,
    // next day, then back. Negative stamps must round down: -1, -999 and -1000 all belong to
    // 23:59:59 on 31.12.1969, and -day - 1 falls on 30.12.1969.
    const qint64 stamps[] = {
        utc(2011, 7, 15, 14, 7, 9, 5).toMSecsSinceEpoch(),
        utc(2011, 7, 15, 14, 7, 9, 999).toMSecsSinceEpoch(),
        utc(2011, 7, 15, 14, 7, 10, 0).toMSecsSinceEpoch(),
        utc(2011, 7, 15, 23, 59, 59, 999).toMSecsSinceEpoch(),
        utc(2011, 7, 16, 0, 0, 0, 0).toMSecsSinceEpoch(),
        utc(2011, 7, 15, 0, 0, 0, 0).toMSecsSinceEpoch(),
        0,
        -1,
        -999,
        -1000,
        -day,
        -day - 1,
        utc(1, 1, 1, 0, 0, 0, 0).toMSecsSinceEpoch(),
        utc(9999, 12, 31, 23, 59, 59, 999).toMSecsSinceEpoch(),
        utc(9999, 12, 31, 23, 59, 59, 999).toMSecsSinceEpoch() + 1,
        utc(2020, 2, 29, 12, 0, 0).toMSecsSinceEpoch(),
    };
    // Kept outside the loop on purpose, so that anything it carries over from the previous stamp
    // is put to the test.
    bl::report::ReportTimeBytes times;
    for (const qint64 ms : stamps) {
        std::string bytes;
        times.append(bytes, ms);
        const QString text = bl::report::reportTimeText(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        EXPECT_EQ(QByteArray::fromStdString(bytes), bl::toCp1251(text)) << ms;
    }
}

}  // namespace
