#pragma once
// The Date header of a mail.
#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace bl::mail {

// The instant a Date value names, in local time; nullopt when it is missing or unreadable.
// Read is RFC 5322's date-time with its obsolete forms, and the few deviations mail clients write:
//   [day-name [","]] day month year hour ":" minute [":" second] [zone]
// - day and month names in any case, short ("Thu", "Dec") or in full ("Thursday", "December");
//   the day name may be missing, as may its comma, and a wrong one is ignored;
// - day and hour of one or two digits, minute and second of two; second 60 (a leap second) is
//   taken as 59 of that minute;
// - years of four digits from 1900 on, two-digit years 00-49 as 20xx and 50-99 as 19xx, three-digit
//   years plus 1900;
// - zones +hhmm/-hhmm (hours up to 99 as the grammar allows, minutes below 60), +hh:mm, "GMT+hhmm"
//   (also UT, UTC) as that offset, UT, GMT and the US zones EST ... PDT; any other zone name of up
//   to five letters (the military letters, "CET", "MSK") and a missing zone read as -0000, that is
//   UTC; a name after an offset ("+0300 MSK") is only a remark;
// - blanks, folded lines (CR LF and blanks) and comments, nested and with quoted pairs, wherever the
//   pieces may be separated, and around the colons of the time.
// Refused: a date or time that does not exist (31 Feb, hour 24, minute 60), a year before 1900 or of
// five digits, other orders ("Mar 3 2011", ctime's "Thu Mar  3 14:05:09 2011", ISO 8601), names in
// other languages, zones such as "+0160", "+010" or "GMT+3", unclosed comments, any text after the
// zone and any character outside ASCII letters, digits, ", : + -" and comments. The text is read in
// one pass, so any length of hostile input costs only its length.
std::optional<QDateTime> parseMailDate(const QByteArray& raw);

}  // namespace bl::mail
