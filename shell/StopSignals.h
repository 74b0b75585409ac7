#pragma once
// SIGTERM and SIGINT as events of the program's own loop. A signal may arrive at any moment, also
// in the middle of a report or a mail; its handler only writes a byte to a pipe, and the loop
// reports it when it next runs, so that the program ends the way it ends when its window is
// closed: the running handler finishes, nothing is left half-written, the station is
// disconnected.
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>

namespace bl::shell {

class StopSignals final : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers. Only one object may exist at a time.
    explicit StopSignals(QObject* parent = nullptr);
    // Puts the default handlers back.
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    StopSignals(StopSignals&&) = delete;
    StopSignals& operator=(StopSignals&&) = delete;

    // The name of the first stop signal the loop has seen; empty while none came. A stop that came
    // before anything was connected to received() is not lost: the caller asks here.
    const QString& stopAsked() const { return stopAsked_; }

  signals:
    // A stop signal arrived; `name` is "SIGTERM" or "SIGINT".
    void received(const QString& name);

  private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
    QString stopAsked_;
};

}  // namespace bl::shell
