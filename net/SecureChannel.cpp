#include "net/SecureChannel.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "net/MailError.h"

namespace bl::net {

namespace {

Poco::Timespan timeoutOf(const MailServerSettings& s) {
    return Poco::Timespan(std::max(1, s.timeoutSeconds), 0);
}

// A client context that verifies the server: the system's trust store plus the optional CA file,
// the chain and the host name checked (strict, so that the name is checked for local addresses
// too), and a certificate that fails is refused, never put to a user on the console.
Poco::Net::Context::Ptr newClientContext(const QString& caFile) {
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

// The client context for a CA file, made once and kept: making one reads and parses the whole
// system trust store, which costs far more than the handshake itself, and a mail tick connects
// every few minutes. It is made anew when the CA file has changed since (another time of last
// change, another size, or it has come or gone); a context that could not be made is not kept.
Poco::Net::Context::Ptr clientContext(const QString& caFile) {
    struct Kept {
        QDateTime modified;
        qint64 size = -1;
        Poco::Net::Context::Ptr context;
    };
    static std::mutex mutex;
    // Never destroyed: the contexts must not be freed after the TLS library has cleaned up at exit.
    static auto* const kept = new std::map<QString, Kept>;
    const QFileInfo file(caFile);
    const QDateTime modified = caFile.isEmpty() ? QDateTime() : file.lastModified();
    const qint64 size = caFile.isEmpty() || !file.exists() ? -1 : file.size();
    const std::lock_guard<std::mutex> lock(mutex);
    Kept& entry = (*kept)[caFile];
    if (!entry.context || entry.modified != modified || entry.size != size) {
        entry.context = nullptr;
        entry.context = newClientContext(caFile);
        entry.modified = modified;
        entry.size = size;
    }
    return entry.context;
}

}  // namespace

Poco::Net::StreamSocket connectMailSocket(const MailServerSettings& settings) {
    const MailContext context(settings);
    if (settings.port <= 0 || settings.port > 65535)
        throw MailError(MailFailure::Other,
                        "в настройках неверный порт сервера: " + std::to_string(settings.port));
    // Each step fails in its own way: the name, the connection, the handshake.
    std::optional<Poco::Net::SocketAddress> address;
    try {
        address.emplace(settings.host.toStdString(), Poco::UInt16(settings.port));
    } catch (const Poco::Net::DNSException&) {
        throw context.currentFailure();
    } catch (const Poco::Exception& e) {
        // Not even a name (empty, say): it is not found either.
        throw MailError(MailFailure::HostNotFound, "сервер " + context.shown(settings.host.toStdString()) +
                                                       " не найден (" + context.shown(e.displayText()) + ")");
    }
    Poco::Net::StreamSocket socket;
    try {
        socket.connect(*address, timeoutOf(settings));
        socket.setReceiveTimeout(timeoutOf(settings));
        socket.setSendTimeout(timeoutOf(settings));
    } catch (...) {
        throw context.currentFailure(true);
    }
    if (settings.security == Security::Tls)
        return startTls(socket, settings);
    return socket;
}

Poco::Net::StreamSocket startTls(const Poco::Net::StreamSocket& plain, const MailServerSettings& settings) {
    const MailContext context(settings);
    Poco::Net::Context::Ptr tls;
    try {
        tls = clientContext(settings.caFile);
    } catch (const Poco::Exception& e) {
        // A CA file that is missing or not PEM: the settings are at fault, not the server.
        throw MailError(MailFailure::Tls, "не удалось загрузить доверенные сертификаты из " +
                                              settings.caFile.toStdString() + ": " +
                                              context.shown(e.displayText()));
    }
    try {
        return Poco::Net::SecureStreamSocket::attach(plain, settings.host.toStdString(), tls);
    } catch (...) {
        throw context.currentFailure();
    }
}

}  // namespace bl::net
