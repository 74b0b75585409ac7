#pragma once
// The event log: one line per event, the local time "dd.mm.yyyy HH:MM:SS" followed directly by
// the event text (which begins with ": "). Lines go to the window's log box through a sink and,
// when the configuration names a file, are appended to that file as well (code page 1251,
// CR LF). Lines logged before the configuration was read are held and written to the file once
// it is known, so the file holds the whole run.
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>

#include "base/Clock.h"

namespace bl::shell {

class EventLog {
  public:
    using Sink = std::function<void(const QString& line)>;

    explicit EventLog(const bl::Clock& clock = bl::Clock::system()) : clock_(clock) {}
    ~EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    EventLog(EventLog&&) = delete;
    EventLog& operator=(EventLog&&) = delete;

    void setSink(Sink sink) { sink_ = std::move(sink); }
    // A second receiver of every line, for a program without a screen: there the lines go to the
    // standard error as well, where a service manager's journal takes them.
    void setEcho(Sink echo) { echo_ = std::move(echo); }

    // Appends one entry and returns the line as logged.
    QString append(const QString& text);

    // Called once the configuration is read: `path` empty means no file; otherwise the held
    // lines and every later line are appended to it. A file that cannot be opened or written (a
    // full disk, say) is reported once in the log itself, with the cause on the line after; the
    // lines it did not take are kept (the newest kHeldLinesLimit) and written, in order, as soon
    // as it takes lines again: each new line tries it again. A line cut short by the failure is
    // cut off the file, so the file never holds half a line before a whole one.
    void useFile(const QString& path);

    // The line for `text` at `when`.
    static QString formatLine(const QDateTime& when, const QString& text);

    // Lines held for the file until the configuration is known (bounded, oldest dropped).
    static constexpr int kHeldLinesLimit = 10000;

  private:
    void writeToFile(const QString& line);
    // Writes the lines kept for the file; the error text when the file did not take them all.
    QString writeKept();

    const bl::Clock& clock_;
    Sink sink_;
    Sink echo_;
    bool fileDecided_ = false;
    QFile file_;
    QStringList held_;
    QStringList unwritten_;  // lines the file has not taken yet, oldest first
    bool fileFailing_ = false;
    bool writing_ = false;
};

}  // namespace bl::shell
