#pragma once
// One network step of a POP3 or SMTP session. A closed session refuses; every failure of the
// network becomes a MailError naming the protocol and marks the connection broken, so that
// closing it afterwards does not wait on it (no QUIT on a connection known to be dead).
#include <Poco/Exception.h>

#include <exception>
#include <string>

#include "mail/MailError.h"

namespace mail {

template <typename F>
auto guardedStep(const char* protocol, bool closed, bool& broken, F&& step) -> decltype(step()) {
    if (closed)
        throw MailError(std::string(protocol) + " connection is closed");
    try {
        return step();
    } catch (const MailError&) {
        throw;
    } catch (const Poco::Exception& e) {
        broken = true;
        throw MailError(std::string(protocol) + " connection failed: " + e.displayText());
    } catch (const std::exception& e) {
        broken = true;
        throw MailError(std::string(protocol) + " connection failed: " + e.what());
    }
}

}  // namespace mail
