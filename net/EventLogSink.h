#pragma once
// How the mail intake and dispatch write to the window's event log.
#include <QString>
#include <functional>

namespace bl::net {

// Appends one event text (beginning with ": ") to the event log.
using EventLogFn = std::function<void(const QString& eventText)>;

// Appends `text` when there is a log. A log that fails must never end a mail tick half-way.
inline void appendToLog(const EventLogFn& log, const QString& text) noexcept {
    try {
        if (log)
            log(text);
    } catch (...) {
    }
}

}  // namespace bl::net
