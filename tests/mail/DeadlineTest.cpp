// Every exchange with a peer has a deadline, not only a time-out per read: a peer that drips its
// answer a byte at a time (each read gets something well within the time-out, the whole would take
// a minute or more) is cut off at the deadline with a time-out, as is a TLS peer that says nothing;
// an honest slow link carrying a large message is not cut.
//
// The exchanges run on a thread of their own and the test waits a bound far above the deadline
// (which holds on a loaded machine) and far below the drip's own length; a peer still dripping at
// the bound is ended there, so that a missing deadline fails the test instead of holding it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>

#include "mail/PocoPop3Session.h"
#include "mail/PocoSmtpSession.h"
#include "net/MailError.h"
#include "signin/HttpsPost.h"
#include "tests/mail/FakeMailbox.h"
#include "tests/mail/FakeSmtp.h"
#include "tests/mail/TestSupport.h"
#include "tests/support/FakeServer.h"
#include "tests/support/OAuthServer.h"

using namespace bl::mail;
using Reply = FakeServer::Reply;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::seconds;

namespace {

// The bound for a dripping peer: many times any deadline of these tests, far below any drip's
// length (a few hundred bytes a quarter of a second apart).
constexpr Seconds kDripBound(15);
// How much earlier than its deadline an exchange may end: clocks and sleeps are not exact.
constexpr double kEarlySlack = 0.25;

// The peer of a row: where it listens, and how to end it at once. `end` also keeps it alive; the
// peer goes when the row is done.
struct Peer {
    quint16 port = 0;
    std::string endpoint;  // HTTPS: the token endpoint
    QString caFile;        // HTTPS: the CA that signed the endpoint's certificate
    std::function<void()> end;
};

Peer fakePeer(Reply greeting, FakeServer::Script script) {
    auto server = std::make_shared<FakeServer>(std::move(greeting), std::move(script));
    const quint16 port = server->port();
    return {port, {}, {}, [server] { server->stop(); }};
}

// A POP3 mailbox with one message whose answer to `command` is `reply`; "LIST 1" and "LIST" are
// answered with the size of `message`, for a client that asks for it before RETR.
Peer mailboxPeer(const QByteArray& message, const std::string& command, const Reply& reply) {
    auto box = std::make_shared<FakeMailbox>();
    box->setMessages({message});
    const std::string size = std::to_string(message.size());
    box->setFault([=](const std::string& c) -> std::optional<Reply> {
        if (c == command)
            return reply;
        if (c == "LIST 1")
            return Reply{"+OK 1 " + size + "\r\n"};
        if (c == "LIST")
            return Reply{"+OK 1 messages\r\n1 " + size + "\r\n.\r\n"};
        return std::nullopt;
    });
    return fakePeer(pop3Greeting(),
                    [box, script = box->script()](const std::string& c) { return script(c); });
}

// The local token endpoint with "drip" set to `drip` ("headers" or "body").
Peer endpointPeer(const char* drip) {
    struct Endpoint {
        QTemporaryDir dir;
        OAuthServer server;  // stopped before its folder goes
    };
    auto endpoint = std::make_shared<Endpoint>();
    const QString failed = endpoint->server.start(endpoint->dir.path());
    if (!failed.isEmpty())
        throw std::runtime_error(failed.toStdString());
    endpoint->server.set({{"drip", drip}});
    return {endpoint->server.httpsPort(), endpoint->server.tokenEndpoint().toStdString(),
            endpoint->server.caFile(), [endpoint] { endpoint->server.stop(); }};
}

MailServerSettings pop3At(quint16 port, int timeoutSeconds) {
    MailServerSettings s;
    s.host = u"127.0.0.1"_qs;
    s.port = port;
    s.user = u"brisk"_qs;
    s.password = QString::fromLatin1(FakeMailbox::kPassword);
    s.timeoutSeconds = timeoutSeconds;
    return s;
}

// A mail of about `size` bytes: a few header lines and a body of 78-byte lines (none begins with a
// dot), each ended by CR LF.
QByteArray mailOfSize(int size) {
    QByteArray m = "From: operator@example.com\r\nTo: brisk@plant.example\r\nSubject: big\r\n\r\n";
    for (int line = 0; m.size() < size; ++line)
        m += "line " + QByteArray::number(line).rightJustified(6, '0') + ' ' + QByteArray(65, 'a') + "\r\n";
    return m;
}

// RETR's answer for `message`: the status line, the lines, the closing dot.
std::string retrAnswer(const QByteArray& message) {
    return "+OK " + std::to_string(message.size()) + " octets\r\n" + message.toStdString() + ".\r\n";
}

struct Outcome {
    bool endedInBound = false;
    double seconds = 0;
    std::optional<MailError> error;
    std::string otherFailure;  // anything thrown that is not a MailError
};

// Runs `exchange` and waits at most `bound` for it; an exchange still running then is ended by
// ending its peer (`endPeer`), and the outcome says it did not end in time.
Outcome runBounded(const std::function<void()>& exchange, Seconds bound,
                   const std::function<void()>& endPeer) {
    const Clock::time_point started = Clock::now();
    auto run = std::async(std::launch::async, [&exchange]() -> Outcome {
        Outcome o;
        try {
            exchange();
        } catch (const MailError& e) {
            o.error = e;
        } catch (const std::exception& e) {
            o.otherFailure = e.what();
        } catch (...) {
            o.otherFailure = "an exception of unknown type";
        }
        return o;
    });
    const bool ended = run.wait_for(bound) == std::future_status::ready;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!ended)
        endPeer();
    Outcome o = run.get();
    o.endedInBound = ended;
    o.seconds = seconds;
    return o;
}

TEST(Deadline, ADrippingOrSilentPeerIsCutOffAtTheExchangesDeadline) {
    using Exchange = std::function<void(const Peer&, int timeoutSeconds)>;
    const Exchange tokenCall = [](const Peer& p, int timeout) {
        bl::signin::postForm(p.endpoint,
                             {{"grant_type", "refresh_token"},
                              {"refresh_token", "rt-any"},
                              {"client_id", OAuthServer::kClientId}},
                             p.caFile, timeout);
    };
    // POP3S: the connection with its handshake, then the greeting. (The handshake has to be
    // finished before the greeting is read: a handshake left half-way would be finished by the
    // first read, as a second exchange with a time-out of its own.)
    const Exchange pop3sOpen = [](const Peer& p, int timeout) {
        MailServerSettings s = pop3At(p.port, timeout);
        s.security = Security::Tls;
        PocoPop3Session::open(s);
    };
    const Exchange pop3Open = [](const Peer& p, int timeout) {
        PocoPop3Session::open(pop3At(p.port, timeout));
    };
    const Exchange pop3Stat = [](const Peer& p, int timeout) {
        PocoPop3Session::open(pop3At(p.port, timeout))->messageCount();
    };
    const Exchange pop3Retr = [](const Peer& p, int timeout) {
        PocoPop3Session::open(pop3At(p.port, timeout))->message(1);
    };
    const Exchange smtpSend = [](const Peer& p, int timeout) {
        MailServerSettings s = pop3At(p.port, timeout);
        s.password = QString::fromLatin1(FakeSmtp::kPassword);
        PocoSmtpSession::open(s)->send("brisk@plant.example", "operator@example.com",
                                       "Subject: report\r\n\r\ntext\r\n");
    };

    // A TLS record header announcing 16 KB of handshake, then its bytes a quarter of a second apart.
    const std::string tlsRecord = std::string("\x16\x03\x01\x40\x00", 5) + std::string(400, '\x01');
    const QByteArray small = mailOfSize(300);

    struct Row {
        const char* name;
        int timeoutSeconds;
        // Far below the drip's length; for silence, below what several time-outs in a row would
        // cost (a peer that never answers must cost about one time-out, not several).
        Seconds bound;
        std::function<Peer()> peer;
        Exchange exchange;
    };
    const Row rows[] = {
        {"HTTPS: the reply's headers dripped", 2, kDripBound, [] { return endpointPeer("headers"); },
         tokenCall},
        {"HTTPS: the headers at once, the body dripped", 2, kDripBound, [] { return endpointPeer("body"); },
         tokenCall},
        {"TLS handshake dripped", 1, kDripBound,
         [&] { return fakePeer(Reply::dripped(tlsRecord, 5), [](const std::string&) { return Reply{}; }); },
         pop3sOpen},
        {"TLS handshake never answered", 2, Seconds(5),
         [] {
             return fakePeer(Reply{"", Reply::Then::Stall}, [](const std::string&) { return Reply{}; });
         },
         pop3sOpen},
        {"POP3 greeting dripped", 1, kDripBound,
         [] {
             return fakePeer(Reply::dripped("+OK " + std::string(400, 'g') + "\r\n"),
                             [](const std::string&) { return Reply{"-ERR\r\n"}; });
         },
         pop3Open},
        {"POP3 reply to STAT dripped", 1, kDripBound,
         [&] {
             return mailboxPeer(small, "STAT", Reply::dripped("+OK 1 300 " + std::string(400, 's') + "\r\n"));
         },
         pop3Stat},
        {"POP3 RETR: the status line at once, the message dripped", 1, kDripBound,
         [&] {
             const std::string answer = retrAnswer(small);
             return mailboxPeer(small, "RETR 1", Reply::dripped(answer, answer.find('\n') + 1));
         },
         pop3Retr},
        {"SMTP reply to MAIL dripped", 1, kDripBound,
         [] {
             auto smtp = std::make_shared<FakeSmtp>();
             smtp->offerLogin = false;
             return fakePeer(smtpGreeting(), [smtp, script = smtp->script()](const std::string& c) {
                 if (c.rfind("MAIL FROM:", 0) == 0)
                     return Reply::dripped("250 " + std::string(400, 'm') + "\r\n");
                 return script(c);
             });
         },
         smtpSend},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Peer peer;
        try {
            peer = row.peer();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the peer did not start: " << e.what();
            continue;
        }
        const Outcome o = runBounded([&] { row.exchange(peer, row.timeoutSeconds); }, row.bound, peer.end);
        if (!o.endedInBound) {
            ADD_FAILURE() << "still waiting after " << row.bound.count() << " s with a time-out of "
                          << row.timeoutSeconds << " s";
            continue;
        }
        if (!o.error) {
            ADD_FAILURE() << "the exchange did not fail (" << o.otherFailure << ")";
            continue;
        }
        EXPECT_EQ(o.error->kind(), MailFailure::Timeout) << o.error->what();
        EXPECT_TRUE(o.error->cause().contains(u"не ответил за"_qs)) << o.error->what();
        EXPECT_GE(o.seconds, row.timeoutSeconds - kEarlySlack) << "cut off before its deadline";
        // The figure itself, for the record (no assertion rests on it beyond the bounds above).
        std::printf("  %s: cut off after %.2f s (time-out %d s)\n", row.name, o.seconds, row.timeoutSeconds);
    }
}

// 64 KB at 16 KB a second, in chunks of 4 KB: the whole takes several time-outs of 1 s, each read
// gets its chunk well within the time-out, and the link is four times as fast as the least a
// message's deadline allows for.
TEST(Deadline, AnHonestSlowLinkCarriesALargeMessageWhole) {
    const int timeoutSeconds = 1;
    const QByteArray large = mailOfSize(64 * 1024);
    Peer peer = mailboxPeer(large, "RETR 1",
                            Reply::dripped(retrAnswer(large), 0, 4096, std::chrono::milliseconds(250)));
    QByteArray received;
    const Outcome o = runBounded(
        [&] {
            auto session = PocoPop3Session::open(pop3At(peer.port, timeoutSeconds));
            received = session->message(1);
        },
        Seconds(60), peer.end);
    ASSERT_TRUE(o.endedInBound);
    EXPECT_FALSE(o.error) << o.error->what();
    EXPECT_EQ(o.otherFailure, "");
    EXPECT_EQ(received.size(), large.size());
    EXPECT_TRUE(received == large) << "the message arrived whole and unchanged";
    // It really was slow: a deadline of one time-out for the whole message would have cut it.
    EXPECT_GT(o.seconds, 3.0 * timeoutSeconds);
}

}  // namespace
