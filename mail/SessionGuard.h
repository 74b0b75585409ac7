#pragma once
// One exchange of a POP3 or SMTP session: a command with its whole reply, or a message body. A
// closed session refuses. The exchange is over within one time-out (a body: the time-out plus what
// its size needs at the lowest rate, net/ExchangeDeadline.h), or the socket is shut down under it;
// every failure of the network becomes a MailError of its kind (time-out, closed connection, TLS,
// ...) worded for the event log, and marks the connection broken, so that closing it afterwards
// does not wait on it (no QUIT on a connection known to be dead).
#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <type_traits>

#include "mail/NetNames.h"
#include "net/ExchangeDeadline.h"

namespace bl::mail {

template <typename F>
decltype(auto) callStep(F& step, net::ExchangeDeadline& deadline) {
    if constexpr (std::is_invocable_v<F&, net::ExchangeDeadline&>)
        return step(deadline);
    else
        return step();
}

// `step` is called with the exchange's deadline when it takes one (a body read, which moves the
// deadline on as bytes arrive); `bodyBytes` is the size of a body to be sent in the exchange.
template <typename F>
auto guardedStep(const MailContext& context, bool closed, bool& broken, const Poco::Net::Socket& socket,
                 F&& step, std::int64_t bodyBytes = 0) {
    if (closed)
        throw MailError(MailFailure::Other, "соединение с сервером уже закрыто");
    net::ExchangeDeadline deadline(socket, net::Deadline::in(context.timeoutSeconds()));
    if (bodyBytes > 0)
        deadline.allowBody(context.timeoutSeconds(), bodyBytes);
    // A reply cut short by the deadline may still read as a whole one ("250" of a dripped "250 OK"),
    // so an exchange that ends after its deadline has passed has failed, whatever it returned.
    const auto overdue = [&] {
        if (deadline.expired()) {
            broken = true;
            throw context.timedOut(deadline.seconds());
        }
    };
    try {
        if constexpr (std::is_void_v<decltype(callStep(step, deadline))>) {
            callStep(step, deadline);
            overdue();
        } else {
            auto result = callStep(step, deadline);
            overdue();
            return result;
        }
    } catch (const MailError&) {
        // A step may word a failure of its own (the connection closed) that was the deadline's doing.
        if (!deadline.expired())
            throw;
        broken = true;
        throw context.timedOut(deadline.seconds());
    } catch (...) {
        broken = true;
        if (deadline.expired())
            throw context.timedOut(deadline.seconds());
        throw context.currentFailure();
    }
}

// A token is a key to the whole mail account for as long as it lasts: it never travels over an
// unencrypted connection, where anyone on the way could read it and sign in with it. Throws
// MailError before anything is sent (and before a token is even asked for).
inline void refuseTokenInClear(const MailServerSettings& settings) {
    if (settings.signIn == SignIn::OAuth2 && settings.security == Security::None)
        throw MailError(MailFailure::NoToken,
                        "вход по токену (Auth=oauth2) без шифрования не выполняется: токен передавался бы "
                        "открытым текстом; укажите Security=tls или Security=starttls");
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
