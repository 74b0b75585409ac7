#pragma once
// A window timer with the behaviour the program relies on: it can be enabled with any interval,
// but fires only when the interval is a positive number of milliseconds that fits 32 bits. A
// period of 0 (no check time configured), a negative one or one too large for the timer means
// the job never runs, rather than running without pause.
#include <QObject>
#include <QTimer>
#include <functional>

namespace bl::shell {

class PeriodicTimer : public QObject {
    Q_OBJECT
  public:
    PeriodicTimer(const QString& name, qint64 intervalMs, QObject* parent);

    void setInterval(qint64 intervalMs);
    qint64 interval() const { return interval_; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    // Whether the timer actually runs: enabled and with a usable interval.
    bool isFiring() const { return timer_.isActive(); }

    static bool usableInterval(qint64 intervalMs);

  signals:
    void timeout();

  private:
    void apply();

    QTimer timer_;
    qint64 interval_;
    bool enabled_ = false;
};

}  // namespace bl::shell
