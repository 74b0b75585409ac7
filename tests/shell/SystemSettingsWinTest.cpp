// The station's time zone and regional settings as the program takes them from Qt (shell/TimeZone.h,
// QLocale::system()), against what Windows says through its own calls (GetTimeZoneInformation,
// GetLocaleInfoEx, GetDateFormatEx, GetTimeFormatEx): they must agree, or the program would have to
// ask Windows itself. Run in several zones (tests/shell/CMakeLists.txt), and by
// scripts/windows-test.sh once more with Russian regional settings.
#include <gtest/gtest.h>
#include <windows.h>

#include <QDateTime>
#include <QLocale>
#include <cstdlib>

#include "shell/TimeZone.h"

namespace {

QString localeInfo(LCTYPE type) {
    wchar_t text[128] = {};
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, 128);
    return n > 0 ? QString::fromWCharArray(text, n - 1) : QString();
}

TEST(SystemSettings, TheZoneIsTheOneThisRunAskedFor) {
    // BL_EXPECTED_BIAS comes with the zone (ctest's environment): without it the comparisons below
    // would hold for any zone, UTC's included.
    const char* expected = std::getenv("BL_EXPECTED_BIAS");
    if (expected == nullptr)
        GTEST_SKIP() << "no BL_EXPECTED_BIAS in the environment";
    TIME_ZONE_INFORMATION info{};
    ASSERT_NE(GetTimeZoneInformation(&info), TIME_ZONE_ID_INVALID);
    EXPECT_EQ(static_cast<int>(info.Bias), std::atoi(expected));
}

TEST(SystemSettings, StandardBiasIsTheBiasOfGetTimeZoneInformationInWinterAndSummer) {
    TIME_ZONE_INFORMATION info{};
    ASSERT_NE(GetTimeZoneInformation(&info), TIME_ZONE_ID_INVALID);
    for (const QDate day : {QDate(2026, 1, 15), QDate(2026, 7, 15)}) {
        EXPECT_EQ(bl::shell::systemStandardBias(QDateTime(day, QTime(12, 0))), static_cast<int>(info.Bias))
            << qPrintable(day.toString(Qt::ISODate));
    }
}

TEST(SystemSettings, DecimalSeparatorIsTheSystemsOwn) {
    EXPECT_EQ(QLocale::system().decimalPoint(), localeInfo(LOCALE_SDECIMAL));
}

TEST(SystemSettings, DatesAndTimesReadAsTheSystemWritesThem) {
    // A request names its period in the system's short date and its time form; the reports write
    // local times the same way. Written by Windows, read by Qt's system locale.
    const QLocale system = QLocale::system();
    SYSTEMTIME when{};
    when.wYear = 2011;
    when.wMonth = 3;
    when.wDay = 27;
    when.wHour = 14;
    when.wMinute = 5;
    when.wSecond = 9;
    wchar_t date[128] = {};
    wchar_t time[128] = {};
    ASSERT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &when, nullptr, date, 128, nullptr),
              0);
    ASSERT_GT(GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &when, nullptr, time, 128), 0);
    const QString windowsDate = QString::fromWCharArray(date);
    const QString windowsTime = QString::fromWCharArray(time);
    EXPECT_EQ(system.toString(QDate(2011, 3, 27), QLocale::ShortFormat), windowsDate);
    EXPECT_EQ(system.toString(QTime(14, 5, 9), QLocale::LongFormat), windowsTime);
    EXPECT_EQ(system.toDate(windowsDate, QLocale::ShortFormat), QDate(2011, 3, 27))
        << qPrintable(windowsDate);
    EXPECT_EQ(system.toTime(windowsTime, QLocale::LongFormat), QTime(14, 5, 9)) << qPrintable(windowsTime);
}

}  // namespace
