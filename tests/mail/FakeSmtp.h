#pragma once
// An SMTP server served by FakeServer: EHLO (offering AUTH LOGIN or not, or refused), HELO, AUTH
// LOGIN, MAIL, RCPT, DATA and QUIT, with one command refused on demand.
#include <QByteArray>
#include <string>

#include "tests/support/FakeServer.h"

struct FakeSmtp {
    // The password the server accepts; its AUTH line is recorded as "***".
    static constexpr const char* kPassword = "fake-smtp-pw";

    bool offerLogin = true;
    bool refuseEhlo = false;
    std::string refuse;  // a command beginning with this is answered 550

    FakeServer::Script script();

  private:
    int authStage_ = 0;
};

inline FakeServer::Reply smtpGreeting() {
    return {"220 fake ESMTP\r\n"};
}

// The message of a recorded "<data>" entry, dots unstuffed.
QByteArray dataOf(const QString& recorded);
// The decoded bytes of the named base64 attachment of a mail; "<none>" when there is none.
QByteArray attachmentOf(const QByteArray& mail, const QByteArray& fileName);
