#pragma once
// The station's time zone as the program uses it: only the standard offset, as a bias in minutes
// (UTC minus local standard time; negative east of Greenwich). Daylight saving is never applied.
#include <QDateTime>
#include <QString>

namespace bl::shell {

// The system zone's standard offset at `when` as a bias: Moscow −180, New York 300 (also in
// July), Kolkata −330, UTC 0. An unknown zone gives 0.
int systemStandardBias(const QDateTime& when = QDateTime::currentDateTime());

// The time-zone text of report headings: " GMT -05:00 " for a positive bias, " GMT(+03:00) "
// otherwise (0 included); the hours are |bias| / 60 rounded half up, at least two digits.
QString timeZoneCaption(int bias);

}  // namespace bl::shell
