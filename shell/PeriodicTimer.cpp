/*
 * Wraps a QTimer so that the enabled flag and the interval can be set in either order: each setter
 * stores its value and calls apply, which starts or stops the timer to match.
 */
#include "shell/PeriodicTimer.h"

#include <limits>

namespace bl::shell {

PeriodicTimer::PeriodicTimer(const QString& name, qint64 intervalMs, QObject* parent)
    : QObject(parent), interval_(intervalMs) {
    setObjectName(name);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &PeriodicTimer::timeout);
}

bool PeriodicTimer::usableInterval(qint64 intervalMs) {
    return intervalMs > 0 && intervalMs <= std::numeric_limits<qint32>::max();
}

void PeriodicTimer::setInterval(qint64 intervalMs) {
    interval_ = intervalMs;
    apply();
}

void PeriodicTimer::setEnabled(bool enabled) {
    enabled_ = enabled;
    apply();
}

void PeriodicTimer::apply() {
    if (enabled_ && usableInterval(interval_)) {
        // Starting a QTimer that is already running begins its period again.
        timer_.start(static_cast<int>(interval_));
    } else {
        timer_.stop();
    }
}

}  // namespace bl::shell
