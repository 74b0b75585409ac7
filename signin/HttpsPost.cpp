#include "signin/HttpsPost.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <QByteArray>
#include <istream>
#include <optional>

#include "net/ExchangeDeadline.h"
#include "net/MailError.h"
#include "net/MailSettings.h"
#include "net/SecureChannel.h"

namespace bl::signin {

using net::connectMailSocket;
using net::MailContext;
using net::MailError;
using net::MailFailure;
using net::MailServerSettings;
using net::Security;

namespace {

// Token replies are a few kilobytes; a guard against a runaway reply.
constexpr std::size_t kMaxReply = 1 << 20;

// The exception being handled (call it inside a catch block only), worded as a MailError.
[[noreturn]] void rethrowWorded(const MailContext& context) {
    try {
        throw;
    } catch (const MailError&) {
        throw;
    } catch (const Poco::Net::NoMessageException&) {
        throw context.closed();
    } catch (const Poco::Net::MessageException& e) {
        throw MailError(MailFailure::Other,
                        "ответ сервера не по протоколу HTTP: " + context.shown(e.displayText()));
    } catch (...) {
        throw context.currentFailure();
    }
}

}  // namespace

std::string encodedForm(const FormFields& form) {
    std::string body;
    for (const auto& [name, value] : form) {
        if (!body.empty())
            body.push_back('&');
        body += QByteArray::fromStdString(name).toPercentEncoding().toStdString();
        body.push_back('=');
        body += QByteArray::fromStdString(value).toPercentEncoding().toStdString();
    }
    return body;
}

HttpsReply postForm(const std::string& url, const FormFields& form, const QString& caFile,
                    int timeoutSeconds) {
    std::optional<Poco::URI> uri;
    try {
        uri.emplace(url);
    } catch (const Poco::Exception&) {
    }
    if (!uri || Poco::icompare(uri->getScheme(), "https") != 0 || uri->getHost().empty())
        throw MailError(MailFailure::Other,
                        "адрес " + MailContext().shown(url) + " не начинается с https://");

    MailServerSettings server;
    server.host = QString::fromStdString(uri->getHost());
    server.port = uri->getPort();
    server.security = Security::Tls;
    server.caFile = caFile;
    server.timeoutSeconds = timeoutSeconds;
    const MailContext context(server);
    // The whole call, from the name lookup to the last byte of the reply, is over within one
    // time-out: an endpoint that drips its reply must not hold the window's thread for longer.
    const net::Deadline whole = net::Deadline::in(timeoutSeconds);
    // Connected, handshaken and verified, with the time-out on every read and write.
    const Poco::Net::StreamSocket socket = connectMailSocket(server, whole);
    const net::ExchangeDeadline deadline(socket, whole);

    const std::string body = encodedForm(form);
    try {
        Poco::Net::HTTPClientSession session(socket);
        const std::string path = uri->getPathAndQuery().empty() ? std::string("/") : uri->getPathAndQuery();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(uri->getHost(), uri->getPort());
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        request.set("Accept", "application/json");
        request.setKeepAlive(false);
        std::ostream& out = session.sendRequest(request);
        // The streams swallow the socket's exceptions unless asked to pass them on.
        out.exceptions(std::ios::badbit);
        out << body;
        out.flush();

        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        in.exceptions(std::ios::badbit);
        HttpsReply reply;
        reply.status = static_cast<int>(response.getStatus());
        reply.reason = response.getReason();
        char buffer[4096];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            reply.body.append(buffer, static_cast<std::size_t>(in.gcount()));
            if (reply.body.size() > kMaxReply)
                throw MailError(MailFailure::Other, "ответ сервера " + context.server() + " больше " +
                                                        std::to_string(kMaxReply >> 10) + " КБ");
        }
        // A reply cut short by the deadline ends like a whole one; it must not pass for one.
        if (deadline.expired())
            throw context.timedOut(deadline.seconds());
        return reply;
    } catch (...) {
        if (deadline.expired())
            throw context.timedOut(deadline.seconds());
        rethrowWorded(context);
    }
}

}  // namespace bl::signin
