#pragma once
// A failure of a mail session: no connection, a refused command, a broken connection, a time-out.
// what() never holds a password; the intake and dispatch do not show it to the user anyway, since
// they log one fixed line for every failure.
#include <stdexcept>
#include <string>

namespace mail {

class MailError : public std::runtime_error {
  public:
    explicit MailError(const std::string& what, bool permanentRefusal = false)
        : std::runtime_error(what), permanentRefusal_(permanentRefusal) {}
    // The server answered and refused this message for good (a 5xx reply to it, e.g. too large):
    // sending the same message again will not help, unlike a connection that failed.
    bool permanentRefusal() const { return permanentRefusal_; }

  private:
    bool permanentRefusal_;
};

}  // namespace mail
