/*
 * Answers POP3 command lines from a list of mails held in memory. Each command goes to one
 * function, which asks the fault hook first and then matches the command against the list. One
 * mutex guards both list and hook, so a test can change either while the server's thread is
 * answering.
 */
#include "tests/mail/FakeMailbox.h"

#include "mail/LineEnds.h"

void FakeMailbox::setMessages(QList<QByteArray> messages) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_ = std::move(messages);
}

void FakeMailbox::append(const QByteArray& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.append(message);
}

void FakeMailbox::replace(int number, const QByteArray& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_[number - 1] = message;
}

void FakeMailbox::setFault(std::function<std::optional<FakeServer::Reply>(const std::string&)> fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = std::move(fault);
}

FakeServer::Script FakeMailbox::script() {
    return [this](const std::string& command) { return answer(command); };
}

namespace {

std::string multiline(const QByteArray& text) {
    std::string out = "+OK\r\n";
    // Splitting at LF leaves the CR on each line, so a blank line is "\r" and stays; the empty
    // piece skipped is what follows the final LF.
    for (const QByteArray& line : bl::mail::crlfLines(text).split('\n')) {
        if (line.isEmpty())
            continue;
        // Doubled so that a line holding just a dot does not end the answer early.
        if (line.startsWith('.'))
            out += '.';
        out += line.toStdString() + "\n";
    }
    return out + ".\r\n";
}

}  // namespace

FakeServer::Reply FakeMailbox::answer(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The hook runs with the mutex held, so it must not call this mailbox's setters: they would
    // wait for the same lock.
    if (fault_) {
        if (auto reply = fault_(command))
            return *reply;
    }
    const QList<QByteArray> words = QByteArray::fromStdString(command).split(' ');
    const QByteArray verb = words.value(0).toUpper();
    // A missing or non-numeric argument gives 0, which fails the range check because messages
    // count from 1.
    const int n = words.value(1).toInt();
    const bool exists = n >= 1 && n <= messages_.size();
    if (verb == "USER")
        return {"+OK\r\n"};
    if (verb == "PASS")
        return {words.value(1) == kPassword ? "+OK logged in\r\n" : "-ERR authentication failed\r\n",
                FakeServer::Reply::Then::Go, "PASS ***"};
    if (verb == "STAT") {
        qsizetype size = 0;
        for (const QByteArray& m : messages_) size += m.size();
        return {"+OK " + std::to_string(messages_.size()) + " " + std::to_string(size) + "\r\n"};
    }
    if (verb == "TOP" && exists && words.value(2) == "0") {
        const QByteArray& m = messages_[n - 1];
        const qsizetype end = m.indexOf("\r\n\r\n");
        // For "A: b\r\n\r\nhi" end is 4: the first 6 bytes are kept and the blank line is put
        // back.
        return {multiline(end < 0 ? m : m.left(end + 2) + "\r\n")};
    }
    if (verb == "RETR" && exists)
        return {multiline(messages_[n - 1])};
    if (verb == "QUIT")
        return {"+OK bye\r\n", FakeServer::Reply::Then::Drop};
    return {"-ERR no such message or command\r\n"};
}

QByteArray textMail(const QByteArray& from, const QByteArray& subject, const QByteArray& date,
                    const QByteArray& body) {
    QByteArray m = "Return-Path: <" + from + ">\r\nFrom: " + from + "\r\nTo: brisk@plant.example\r\n";
    // A null value leaves the header out; an empty one still writes it, with no text.
    if (!subject.isNull())
        m += "Subject: " + subject + "\r\n";
    if (!date.isNull())
        m += "Date: " + date + "\r\n";
    m += "Message-ID: <" + QByteArray::number(qHash(from + subject + date)) + "@test>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    return m + bl::mail::crlfLines(body);
}

QByteArray rfcDate(const QDateTime& t) {
    return t.toString(Qt::RFC2822Date).toLatin1();
}
