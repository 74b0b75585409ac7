#pragma once
// A failure of a mail session: no connection, a refused command, a broken connection, a time-out.
// what() never holds a password; the intake and dispatch do not show it to the user anyway, since
// they log one fixed line for every failure.
#include <stdexcept>

namespace mail {

class MailError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace mail
