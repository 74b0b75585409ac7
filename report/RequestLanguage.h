#pragma once
// The request language: how the text of a request.txt is read.
//
//   line 0  the kind word: "tlg" (tag archive), "alg" (alarm archive) or "alarmtag" (alarm
//           archive, one message number); ASCII letters A-Z are folded to lower case, nothing
//           else is changed or trimmed, so " tlg" or "tlg." is no kind at all
//   line 1  "tlg": the archive tag; "alg"/"alarmtag": the suffix of the alarm view
//   line 2  start of the period, local date and time
//   line 3  end of the period, local date and time
//   line 4  "alarmtag" only: the alarm message number
//
// Lines are split at CR LF, LF or CR; a line the text does not have reads as empty text, and
// lines after those a kind uses are ignored.
#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

namespace bl::report {

enum class RequestKind {
    None,
    TagArchive,              // "tlg"
    AlarmArchive,            // "alg"
    AlarmArchiveForMessage,  // "alarmtag"
};

RequestKind requestKindOf(const QString& kindLine);

// The text of a request.txt. Requests keep the character set their mail arrived in: bytes that
// are valid UTF-8 are read as UTF-8 (an initial byte-order mark is dropped), anything else as
// code page 1251, which can decode every byte.
QString decodeRequestText(const QByteArray& bytes);

// The lines of a request text. A line break at the very end does not start another line, so an
// empty text has no lines and "tlg\r\n" has one.
QStringList splitRequestLines(const QString& text);

// Line `n` (from 0), or empty text when the request has no such line.
QString requestLine(const QStringList& lines, int n);

// The cost of one parseRequestDateTime: the characters of the line looked at, each time they are
// looked at (trimmed, matched against the program's own form, handed to the locale's date or time
// reader, or cut off as the time after a date). Only a bounded number of blanks is tried as the
// end of the date, so this stays within a few times the line's length; trying every blank would
// make it grow with the square of the length.
struct DateReadingWork {
    qsizetype charactersRead = 0;
};

// A start or end line as a local wall clock value (see ArchiveTime.h), or nullopt when it is not
// a date and time. Accepted, with blanks around the whole allowed:
//  - the form the program writes itself, whatever the regional settings: d.m.yyyy, optionally
//    followed by a blank and H:M, optionally :S (each field one or two digits, the year four);
//  - the short date of `locale`, optionally followed by a blank and a time in the locale's short
//    or long time format. A two-digit year is taken as 1930 to 2029. With a time, the date is
//    looked for in the first 64 characters only (no regional date is longer).
// The date and the time must exist on the calendar; the machine's daylight-saving changes play
// no part (a time skipped in spring is accepted). `work`, when given, grows by what the reading
// cost.
std::optional<QDateTime> parseRequestDateTime(const QString& text, const QLocale& locale,
                                              DateReadingWork* work = nullptr);

}  // namespace bl::report
