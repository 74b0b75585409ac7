#pragma once
// Errors of a program without a screen. An error box there would wait for a click that never
// comes, and nobody would read it; the error becomes a line of the event log instead (and with it
// a line on the standard error, where the event log is echoed then).
#include "shell/EventLog.h"
#include "shell/MainForm.h"

namespace bl::shell {

class EventLogPresenter final : public ErrorPresenter {
  public:
    explicit EventLogPresenter(EventLog& log) : log_(log) {}

    // Logs ": " and the box's text, as one line; `closed` runs at once, as nothing stays open.
    void showError(QWidget* parent, const QString& title, const QString& text,
                   std::function<void()> closed) override;

    // The event-log text for an error box's text: ": " and the text on one line.
    static QString eventText(const QString& boxText);

  private:
    EventLog& log_;
};

}  // namespace bl::shell
