#pragma once
// The window's timers as a test reaches them: by their object names, as a user's tools would see
// them. Firing one runs its handler exactly as the timer does, error box included.
#include <QWidget>

#include "shell/PeriodicTimer.h"

namespace test_support {

inline bl::shell::PeriodicTimer* windowTimer(const QWidget& form, const char* name) {
    return form.findChild<bl::shell::PeriodicTimer*>(QString::fromLatin1(name));
}

// Runs the handler of the timer `name` ("Timer_POP3", "Timer_SMTP", "Timer_Report", "Timer_Tag")
// now, whether or not the timer is enabled.
inline void fire(const QWidget& form, const char* name) {
    emit windowTimer(form, name)->timeout();
}

}  // namespace test_support
