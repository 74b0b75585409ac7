/*
 * Turns failures of a mail session into MailError values whose text can go into the event log. A
 * MailContext is built from the server settings and gathers the secrets to hide; addSecret() must
 * be called before a text holding that secret is worded. Server replies and exception texts go
 * through shown(), which masks, flattens and shortens them. currentFailure() sorts the exception
 * in flight into a MailFailure kind, and the smaller methods word the failures that a session
 * detects itself.
 */
#include "net/MailError.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>

#include <QByteArray>
#include <algorithm>
#include <cctype>

namespace bl::net {

namespace {

// Longer server texts are cut: a cause is one line of the event log, not a transcript.
constexpr std::size_t kMaxShown = 300;

// `word` must be given in lower case, since only `text` is lowered.
bool containsNoCase(const std::string& text, const char* word) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The cast to unsigned char above matters: tolower() is undefined for the negative values that
    // bytes of UTF-8 text have where char is signed.
    return lower.find(word) != std::string::npos;
}

}  // namespace

MailContext::MailContext(const MailServerSettings& settings)
    : host_(settings.host.toStdString()),
      port_(settings.port),
      user_(settings.user.toStdString()),
      timeoutSeconds_(std::max(1, settings.timeoutSeconds)) {
    // The password as typed and as AUTH LOGIN sends it; a server that echoes a command back could
    // show either.
    const QByteArray password = settings.password.toUtf8();
    // An empty entry must not get into the list: shown() would find it at every position and go on
    // inserting asterisks without end.
    if (!password.isEmpty()) {
        secrets_.push_back(password.toStdString());
        secrets_.push_back(password.toBase64().toStdString());
    }
}

void MailContext::addSecret(const std::string& secret) {
    if (secret.empty())
        return;
    const QByteArray bytes = QByteArray::fromStdString(secret);
    // A token made only of letters and digits has the same percent-encoded form as its plain one,
    // so the search below keeps it from being listed twice.
    for (const QByteArray& form : {bytes, bytes.toBase64(), bytes.toPercentEncoding()}) {
        if (std::find(secrets_.begin(), secrets_.end(), form.toStdString()) == secrets_.end())
            secrets_.push_back(form.toStdString());
    }
    // Longer secrets first, so that one holding another is masked whole.
    std::stable_sort(secrets_.begin(), secrets_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string MailContext::server() const {
    return host_ + ':' + std::to_string(port_);
}

// Secrets are masked before the text is shortened: a cut through the middle of one would leave a
// piece that no longer matches and would be logged.
std::string MailContext::shown(const std::string& serverText) const {
    std::string text = serverText;
    for (const std::string& secret : secrets_) {
        // The search resumes behind the three asterisks just written, so a secret that itself
        // consists of asterisks cannot match its own mask for ever.
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    // Line breaks of a reply of several lines become blanks; other control characters go.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // A run of breaks gives one blank and leading ones give none: "250-a", CR LF, "250 b"
        // becomes "250-a 250 b".
        if (u == '\r' || u == '\n' || u == '\t') {
            if (!out.empty() && out.back() != ' ')
                out.push_back(' ');
        } else if (u >= 0x20 && u != 0x7f) {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The limit counts bytes, not characters, and the three dots come on top, so a result has at
    // most 303 bytes. If a two-byte Cyrillic letter occupies bytes 299 and 300, byte 300 is a
    // continuation byte, the cut moves back to 299 and the whole letter is dropped.
    if (out.size() > kMaxShown) {
        // Cut at the start of a UTF-8 character, not inside one.
        std::size_t cut = kMaxShown;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out = out.substr(0, cut) + "...";
    }
    return out;
}

// Only the reply is masked and shortened; `command` goes into the cause as it stands.
MailError MailContext::refused(const std::string& command, const std::string& reply) const {
    return MailError(MailFailure::Refused, "сервер отклонил команду " + command + ": " + shown(reply));
}

MailError MailContext::loginRefused(const std::string& reply) const {
    return MailError(MailFailure::LoginRefused,
                     "сервер отклонил вход пользователя " + shown(user_) + ": " + shown(reply));
}

// Zero or less stands for the configured time-out; a body whose deadline was extended passes its
// own longer span.
MailError MailContext::timedOut(int seconds) const {
    return MailError(
        MailFailure::Timeout,
        "сервер не ответил за " + std::to_string(seconds > 0 ? seconds : timeoutSeconds_) + " с");
}

MailError MailContext::closed() const {
    return MailError(MailFailure::Closed, "сервер закрыл соединение");
}

// Rethrows the exception being handled to find its type. The first matching handler wins, so
// derived classes must stand before their bases: the DNS, connection and SSL exceptions are all
// NetExceptions, and the certificate ones are SSLExceptions. A NetException handler moved up would
// swallow them and lose their kinds.
MailError MailContext::currentFailure(bool connecting) const {
    // POCO's texts end with the address they were about (": host" or ": host:port"); the cause names
    // the server itself, so that tail is left off the detail.
    auto detail = [this](const Poco::Exception& e) {
        std::string text = e.displayText();
        for (const std::string& tail : {": " + server(), ": " + host_}) {
            // The text must be longer than the tail, so one consisting of the tail alone is not
            // erased to nothing. With port 995, "Connection refused: host:995" becomes "Connection
            // refused".
            if (text.size() > tail.size() &&
                text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
                text.erase(text.size() - tail.size());
                break;
            }
        }
        return shown(text);
    };
    try {
        throw;
    } catch (const MailError& e) {
        // Already worded, so it is passed on with its kind and its permanentRefusal flag.
        return e;
    } catch (const Poco::TimeoutException&) {
        // Poco::TimeoutException is not a NetException, so it needs a handler of its own.
        if (connecting)
            return MailError(MailFailure::Timeout, "сервер " + shown(server()) + " не ответил за " +
                                                       std::to_string(timeoutSeconds_) + " с");
        return timedOut();
    } catch (const Poco::Net::DNSException& e) {
        return MailError(MailFailure::HostNotFound,
                         "сервер " + shown(host_) + " не найден (" + detail(e) + ")");
    } catch (const Poco::Net::ConnectionRefusedException& e) {
        return MailError(MailFailure::Unreachable,
                         "сервер " + shown(server()) + " не принимает соединения (" + detail(e) + ")");
    } catch (const Poco::Net::ConnectionResetException& e) {
        return MailError(MailFailure::Closed, "сервер закрыл соединение (" + detail(e) + ")");
    } catch (const Poco::Net::ConnectionAbortedException& e) {
        return MailError(MailFailure::Closed, "сервер закрыл соединение (" + detail(e) + ")");
    } catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException& e) {
        return MailError(MailFailure::Closed, "сервер закрыл соединение (" + detail(e) + ")");
    } catch (const Poco::Net::InvalidCertificateException& e) {
        return MailError(MailFailure::Certificate, "сертификат сервера не прошёл проверку: " + detail(e));
    } catch (const Poco::Net::CertificateValidationException& e) {
        // What POCO checks itself after the handshake, once the chain is trusted: the server's name.
        if (containsNoCase(e.displayText(), "application verification failure"))
            return MailError(MailFailure::Certificate,
                             "сертификат сервера не прошёл проверку: в нём нет имени " + shown(host_) + " (" +
                                 detail(e) + ")");
        return MailError(MailFailure::Certificate, "сертификат сервера не прошёл проверку: " + detail(e));
    } catch (const Poco::Net::SSLException& e) {
        // OpenSSL reports a chain it cannot verify as a handshake error of its own.
        if (containsNoCase(e.displayText(), "certificate"))
            return MailError(MailFailure::Certificate, "сертификат сервера не прошёл проверку: " + detail(e));
        // Reached only when the text does not mention a certificate, such as when the two sides
        // share no protocol version.
        return MailError(MailFailure::Tls, "не удалось установить TLS-соединение с сервером: " + detail(e));
    } catch (const Poco::Net::NetException& e) {
        // While connecting, a network error without a handler above means the server was not
        // reached; later on the same class says nothing so definite, and the kind stays Other.
        if (connecting)
            return MailError(MailFailure::Unreachable,
                             "сервер " + shown(server()) + " недоступен (" + detail(e) + ")");
        return MailError(MailFailure::Other, detail(e));
    } catch (const Poco::Exception& e) {
        return MailError(MailFailure::Other, detail(e));
    } catch (const std::exception& e) {
        return MailError(MailFailure::Other, shown(e.what()));
    } catch (...) {
        // Something not derived from std::exception has no text to show, so the cause is a fixed
        // one.
        return MailError(MailFailure::Other, "неизвестная ошибка");
    }
}

}  // namespace bl::net
