#include <gtest/gtest.h>

#include <limits>

#include "report/TextForms.h"
#include "tests/report/ReportTestSupport.h"

namespace {

using report_test::utc;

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
    for (const auto& c : cases)
        EXPECT_EQ(bl::report::TextForms(c.locale).value(c.value), c.expected) << c.name;
}

TEST(TextForms, TimeTexts) {
    const QDateTime t = utc(2011, 7, 5, 4, 7, 9, 5);
    EXPECT_EQ(bl::report::reportTimeText(t), QStringLiteral("05.07.2011 04:07:09"));
    EXPECT_EQ(bl::report::queryTimeText(t), QStringLiteral("2011-07-05 04:07:09"));
}

}  // namespace
