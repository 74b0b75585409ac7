#pragma once
// A POP3 mailbox served by FakeServer: USER, PASS, STAT, TOP n 0, RETR n and QUIT, and a hook that
// may answer any command differently (refuse it, drop the connection, stall).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <memory>
#include <mutex>
#include <optional>

#include "tests/support/FakeServer.h"

class FakeMailbox {
  public:
    // The password the mailbox accepts; PASS is recorded as "PASS ***".
    static constexpr const char* kPassword = "fake-pop3-pw";

    void setMessages(QList<QByteArray> messages);
    void append(const QByteArray& message);
    void replace(int number, const QByteArray& message);

    // Consulted first for every command; nullopt lets the mailbox answer.
    void setFault(std::function<std::optional<FakeServer::Reply>(const std::string& command)> fault);

    // The script for a FakeServer (the mailbox must outlive the server).
    FakeServer::Script script();

  private:
    FakeServer::Reply answer(const std::string& command);

    std::mutex mutex_;
    QList<QByteArray> messages_;
    std::function<std::optional<FakeServer::Reply>(const std::string&)> fault_;
};

inline FakeServer::Reply pop3Greeting() {
    return {"+OK fake POP3 ready\r\n"};
}

// A plain text mail, every line ended by CR LF, from the given header values.
QByteArray textMail(const QByteArray& from, const QByteArray& subject, const QByteArray& date,
                    const QByteArray& body);
// The RFC 2822 form of a date-time with its offset, as a mail's Date header carries it.
QByteArray rfcDate(const QDateTime& t);
