#pragma once
// One network step of a POP3 or SMTP session. A closed session refuses; every failure of the
// network becomes a MailError of its kind (time-out, closed connection, TLS, ...) worded for the
// event log, and marks the connection broken, so that closing it afterwards does not wait on it
// (no QUIT on a connection known to be dead).
#include <Poco/Net/StreamSocket.h>

#include "mail/NetNames.h"

namespace bl::mail {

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

// Ends a session once: `sayQuit` (QUIT and its answer) only while the connection is sound, since on
// a broken one it would wait a whole time-out for nothing; then the socket is closed. Never throws.
template <typename Quit>
void closeSession(bool& closed, bool broken, Poco::Net::StreamSocket& socket, Quit&& sayQuit) noexcept {
    if (closed)
        return;
    if (!broken) {
        try {
            sayQuit();
        } catch (...) {
        }
    }
    closed = true;
    try {
        socket.close();
    } catch (...) {
    }
}

}  // namespace bl::mail
