/*
 * Turns the system zone's standard offset into a bias and a bias into heading text.
 */
#include "shell/TimeZone.h"

#include <QTimeZone>
#include <cstdlib>

namespace bl::shell {

int systemStandardBias(const QDateTime& when) {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid()) {
        return 0;
    }
    // Qt counts seconds east of UTC, hence the minus: 10800 gives -180.
    return -zone.standardTimeOffset(when) / 60;
}

QString timeZoneCaption(int bias) {
    const int minutes = std::abs(bias);
    // For -330, (330 + 30) / 60 gives 6.
    const int hours = (minutes + 30) / 60;  // nearest whole hour, a half rounded up
    const QString hh = QStringLiteral("%1").arg(hours, 2, 10, QLatin1Char('0'));
    if (bias > 0) {
        return QStringLiteral(" GMT -%1:00 ").arg(hh);
    }
    return QStringLiteral(" GMT(+%1:00) ").arg(hh);
}

}  // namespace bl::shell
