#pragma once
// The text forms in which archive values and times appear in reports and query texts.
//
// Values (the "text form" of a field):
//   null               empty text
//   whole number       its decimal digits, "-" before a negative one
//   real               the general number form below, with the regional decimal separator
//   text               unchanged
//   date and time      "dd.MM.yyyy HH:mm:ss" of its UTC fields (no field read as a text form is
//                      expected to hold one)
//
// General number form: rounded to 15 significant digits, trailing zeros dropped, no group
// separators. When the decimal exponent e of the rounded value (d.ddd × 10^e) lies in
// -5 <= e < 15 the digits are written in full (0.00001, 123456789012345, 12.5); otherwise in
// scientific form, one digit before the separator and "E" with the exponent, "-" only when it is
// negative and no leading zeros (1E15, 1.5E-7, 1.23456789012346E17). Zero is "0" (also -0),
// and the values that are no numbers are "NAN", "INF" and "-INF". The minus sign is always the
// ASCII one, so that every locale's report stays within code page 1251.
//
// Reports write these forms straight as code page 1251 bytes (the append functions): the same
// bytes as the texts encoded, without a QString for each of the millions of values.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <limits>
#include <string>

#include "report/ArchiveChannel.h"

namespace bl::report {

// The general number form of `value` with `decimalPoint` as the separator.
QString generalNumberText(double value, const QString& decimalPoint);

// Text forms under one set of regional settings.
class TextForms {
  public:
    explicit TextForms(const QLocale& locale);
    QString value(const FieldValue& v) const;
    QString number(double v) const;

    // The code page 1251 bytes of the text form of a field, appended to `out`.
    void appendValue(std::string& out, const FieldView& v) const;
    void appendNumber(std::string& out, double v) const;

    // The same bytes for a null field or a number, written at `at`, which has room for
    // kNumberBytes; returns their end, or nullptr for any other field (appendValue writes those).
    static constexpr int kNumberBytes = 48;
    char* putNumber(char* at, const FieldView& v) const;

  private:
    // The general number form with this locale's separator, at `at`, which has room for
    // a number's general form (32 bytes) and the separator; returns the end.
    char* putReal(char* at, double v) const;

    QString decimalPoint_;
    std::string decimalPointBytes_;  // in code page 1251
};

// "dd.MM.yyyy HH:mm:ss" of a wall clock value (see ArchiveTime.h); no fraction of a second.
QString reportTimeText(const QDateTime& wallClock);
void appendReportTimeText(QString& out, const QDateTime& wallClock);
// "yyyy-MM-dd HH:mm:ss" of a wall clock value: the form of the UTC bounds in query texts.
QString queryTimeText(const QDateTime& wallClock);

// "dd.MM.yyyy HH:mm:ss" of wall clock values given as milliseconds since 1970-01-01 00:00:00, as
// code page 1251 bytes: the bytes of reportTimeText for the same value. The time stamps of a
// report come in order: the date is worked out once a day, and the text once a second.
class ReportTimeBytes {
  public:
    void append(std::string& out, qint64 wallClockMs);
    // The same 19 bytes written at `at`; returns their end, or nullptr for a time whose year has
    // not four digits (append() writes those as well).
    char* put(char* at, qint64 wallClockMs);

  private:
    bool fourDigitYear(qint64 wallClockMs);

    qint64 dayStart_ = 1;  // the day of date_: dayStart_ <= ms < dayEnd_
    qint64 dayEnd_ = 0;
    char date_[11] = {};                                  // "dd.MM.yyyy "
    qint64 second_ = std::numeric_limits<qint64>::min();  // the second of text_, seconds since 1970
    char text_[19] = {};
};

}  // namespace bl::report
