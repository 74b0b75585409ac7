#pragma once
// A failure of a mail session: no connection, a refused command, a broken connection, a time-out.
// Besides the no-connection line, the intake and dispatch log the failure's cause on a line of its
// own, so what() is that cause: plain Russian for the operator (UTF-8), with the technical detail
// after it where it helps. It never holds a password or anything derived from one; texts that come
// from the server pass through MailContext::shown() first, since a server may echo a command back.
#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/MailSettings.h"

namespace bl::net {

// What kind of failure it was, as far as the operator can act on it.
enum class MailFailure {
    HostNotFound,  // the server's name does not resolve
    Unreachable,   // nothing accepts the connection at host:port, or no route there
    LoginRefused,  // the server refused the user name or the password
    Certificate,   // the server's certificate did not verify
    Tls,           // the TLS handshake failed for another reason
    Timeout,       // no answer within the time-out
    Closed,        // the server closed the connection
    Refused,       // the server refused a command (or the greeting, or the message)
    Busy,          // a connection of the same client is open already
    NoToken,       // no OAuth 2.0 access token could be had (the token endpoint, the token file)
    Other,
};

class MailError : public std::runtime_error {
  public:
    // A failure of no particular kind; `what` is its cause as it stands.
    explicit MailError(const std::string& what, bool permanentRefusal = false)
        : MailError(MailFailure::Other, what, permanentRefusal) {}
    MailError(MailFailure kind, const std::string& cause, bool permanentRefusal = false)
        : std::runtime_error(cause), kind_(kind), permanentRefusal_(permanentRefusal) {}

    MailFailure kind() const { return kind_; }
    // The cause for the event log, without the ": Причина: " before it.
    QString cause() const { return QString::fromUtf8(what()); }
    // The server answered and refused this message for good (a 5xx reply to it, e.g. too large):
    // sending the same message again will not help, unlike a connection that failed.
    bool permanentRefusal() const { return permanentRefusal_; }

  private:
    MailFailure kind_;
    bool permanentRefusal_;
};

// What a session needs to word its failures: the server as configured, the login, the time-out,
// and the secrets that must never show in a cause.
class MailContext {
  public:
    MailContext() = default;
    explicit MailContext(const MailServerSettings& settings);

    // A further secret that must never show: a token, in every form it may travel in (as it stands,
    // base64, form-encoded).
    void addSecret(const std::string& secret);

    // host:port as configured.
    std::string server() const;
    // A text from the server (a reply line, several joined) fit for a cause: on one line, without
    // control characters, cut to a sensible length, and with every secret replaced by "***".
    std::string shown(const std::string& serverText) const;

    // The server refused `command` (its name only, never its arguments) with `reply`.
    MailError refused(const std::string& command, const std::string& reply) const;
    // The server refused the user name or the password with `reply`.
    MailError loginRefused(const std::string& reply) const;
    // No answer within the time-out, or (with `seconds`) an exchange not over by its deadline that
    // many seconds after it began.
    MailError timedOut(int seconds = 0) const;
    // The time-out as configured, at least one second.
    int timeoutSeconds() const { return timeoutSeconds_; }
    // The server closed the connection.
    MailError closed() const;

    // The MailError for the exception being handled (call it inside a catch block only): a POCO
    // network exception mapped to its kind, anything else with its own text. `connecting`: the
    // failure came from the connect call itself, so it names the server.
    MailError currentFailure(bool connecting = false) const;

  private:
    std::string host_;
    int port_ = 0;
    std::string user_;
    int timeoutSeconds_ = 1;
    std::vector<std::string> secrets_;
};

}  // namespace bl::net
