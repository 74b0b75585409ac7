/*
 * Plays the server's side of an SMTP dialogue, with a login stage that carries over from one
 * command to the next, and lets a test refuse chosen commands. Two helpers then take the recorded
 * data apart, back to the mail as composed and to an attachment's bytes.
 */
#include "tests/mail/FakeSmtp.h"

using Reply = FakeServer::Reply;

FakeServer::Script FakeSmtp::script() {
    return [this](const std::string& c) -> Reply {
        // While a login is under way the next line is a credential, not a command, so the stage is
        // checked before anything else; this first one is accepted whatever it says.
        if (authStage_ == 1) {
            authStage_ = 2;
            return {"334 UGFzc3dvcmQ6\r\n"};
        }
        if (authStage_ == 2) {
            authStage_ = 0;
            const bool ok = c == QByteArray(kPassword).toBase64().toStdString();
            return {ok ? "235 2.7.0 Authentication successful\r\n" : "535 5.7.8 Authentication failed\r\n",
                    Reply::Then::Go, "***"};
        }
        // A prefix match, so "RCPT" refuses each recipient, and "<data>" refuses the mail after
        // DATA itself was accepted.
        if (!refuse.empty() && c.rfind(refuse, 0) == 0)
            return {"550 5.0.0 refused\r\n"};
        if (c.rfind("EHLO ", 0) == 0) {
            if (refuseEhlo)
                return {"502 5.5.1 EHLO not implemented\r\n", Reply::Then::Go, "EHLO <host>"};
            return {offerLogin ? "250-fake\r\n250-SIZE 1000000\r\n250-AUTH PLAIN LOGIN\r\n250 HELP\r\n"
                               : "250-fake\r\n250-SIZE 1000000\r\n250 HELP\r\n",
                    Reply::Then::Go, "EHLO <host>"};
        }
        if (c.rfind("HELO ", 0) == 0)
            return {"250 fake\r\n", Reply::Then::Go, "HELO <host>"};
        if (c == "AUTH LOGIN") {
            authStage_ = 1;
            return {"334 VXNlcm5hbWU6\r\n"};
        }
        if (c.rfind("MAIL FROM:", 0) == 0 || c.rfind("RCPT TO:", 0) == 0)
            return {"250 2.1.0 OK\r\n"};
        if (c == "DATA")
            return {"354 End data with <CR><LF>.<CR><LF>\r\n", Reply::Then::ReadData};
        if (c.rfind("<data>", 0) == 0)
            return {"250 2.0.0 queued\r\n"};
        if (c == "QUIT")
            return {"221 bye\r\n", Reply::Then::Drop};
        return {"500 unknown\r\n"};
    };
}

QByteArray dataOf(const QString& recorded) {
    QByteArray out;
    // Skips the 6 characters of "<data>".
    for (const QByteArray& line : recorded.mid(6).toUtf8().split('\n')) {
        if (line.isEmpty())
            continue;
        // Undoes dot-stuffing: "..x" becomes ".x".
        out += line.startsWith('.') ? line.mid(1) : line;
        out += '\n';
    }
    return out;
}

QByteArray attachmentOf(const QByteArray& mail, const QByteArray& fileName) {
    qsizetype at = mail.indexOf("filename=" + fileName);
    if (at < 0)
        at = mail.indexOf("filename=\"" + fileName + "\"");
    if (at < 0)
        return "<none>";
    // The part's content starts after the blank line that ends its headers and runs to the next
    // boundary line.
    const qsizetype start = mail.indexOf("\r\n\r\n", at) + 4;
    const qsizetype end = mail.indexOf("\r\n--", start);
    return QByteArray::fromBase64(mail.mid(start, end - start));
}
