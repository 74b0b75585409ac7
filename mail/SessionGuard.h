#pragma once
// One network step of a POP3 or SMTP session. A closed session refuses; every failure of the
// network becomes a MailError of its kind (time-out, closed connection, TLS, ...) worded for the
// event log, and marks the connection broken, so that closing it afterwards does not wait on it
// (no QUIT on a connection known to be dead).
#include "mail/MailError.h"

namespace mail {

template <typename F>
auto guardedStep(const MailContext& context, bool closed, bool& broken, F&& step) -> decltype(step()) {
    if (closed)
        throw MailError(MailFailure::Other, "соединение с сервером уже закрыто");
    try {
        return step();
    } catch (const MailError&) {
        throw;
    } catch (...) {
        broken = true;
        throw context.currentFailure();
    }
}

}  // namespace mail
