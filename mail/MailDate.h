#pragma once
// The Date header of a mail.
#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace mail {

// The local date-time of an RFC 2822 Date value; nullopt when it is missing or unreadable.
// Qt reads the date; before that the forms it refuses but mail still carries are brought to the
// standard one: comments such as "(MSK)" are dropped, as is the day name (a wrong one would make
// the whole date invalid); the zone names UT, GMT, EST ... PDT become offsets and an unknown zone
// reads as -0000; two-digit years are 19xx from 50 on and 20xx below; a one-digit hour gets its 0.
std::optional<QDateTime> parseMailDate(const QByteArray& raw);

}  // namespace mail
