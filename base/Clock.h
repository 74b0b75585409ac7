#pragma once
// "Now", for everything that stamps, names or compares by the local time. The program uses the
// system clock; tests give a fixed or stepping one.
#include <QDateTime>

namespace bl {

class Clock {
  public:
    virtual ~Clock() = default;
    // The current local date and time.
    virtual QDateTime now() const = 0;

    // The system's clock.
    static const Clock& system();
};

// A clock that shows a set time until told otherwise; for tests and benchmarks.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(QDateTime t) : t_(std::move(t)) {}
    QDateTime now() const override { return t_; }
    void set(const QDateTime& t) { t_ = t; }
    void advanceSeconds(qint64 s) { t_ = t_.addSecs(s); }

  private:
    QDateTime t_;
};

}  // namespace bl
