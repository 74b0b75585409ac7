#include "mail/SecureChannel.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <QFile>
#include <algorithm>
#include <mutex>

#include "mail/MailError.h"

namespace mail {

namespace {

Poco::Timespan timeoutOf(const MailServerSettings& s) {
    return Poco::Timespan(std::max(1, s.timeoutSeconds), 0);
}

// A client context that verifies the server: the system's trust store plus the optional CA file,
// the chain and the host name checked (strict, so that the name is checked for local addresses
// too), and a certificate that fails is refused, never put to a user on the console.
Poco::Net::Context::Ptr clientContext(const QString& caFile) {
    static std::once_flag sslReady;
    std::call_once(sslReady, [] { Poco::Net::initializeSSL(); });
    Poco::Net::Context::Params params;
    params.caLocation = QFile::encodeName(caFile).toStdString();
    params.loadDefaultCAs = true;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->setInvalidCertificateHandler(new Poco::Net::RejectCertificateHandler(false));
    return context;
}

}  // namespace

Poco::Net::StreamSocket connectMailSocket(const MailServerSettings& settings) {
    if (settings.port <= 0 || settings.port > 65535)
        throw MailError("mail server port out of range");
    try {
        const Poco::Net::SocketAddress address(settings.host.toStdString(), Poco::UInt16(settings.port));
        Poco::Net::StreamSocket socket;
        socket.connect(address, timeoutOf(settings));
        socket.setReceiveTimeout(timeoutOf(settings));
        socket.setSendTimeout(timeoutOf(settings));
        if (settings.security == Security::Tls)
            return startTls(socket, settings);
        return socket;
    } catch (const Poco::Exception& e) {
        throw MailError("cannot connect to the mail server: " + e.displayText());
    }
}

Poco::Net::StreamSocket startTls(const Poco::Net::StreamSocket& plain, const MailServerSettings& settings) {
    try {
        return Poco::Net::SecureStreamSocket::attach(plain, settings.host.toStdString(),
                                                     clientContext(settings.caFile));
    } catch (const Poco::Exception& e) {
        throw MailError("TLS with the mail server failed: " + e.displayText());
    }
}

}  // namespace mail
