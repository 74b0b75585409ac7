#include "net/SecureChannel.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>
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
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

namespace {

// The address of host:port, looked up within `deadline`. A name is looked up on a thread of its
// own, since the system's lookup cannot be given a time limit: when the deadline passes first, the
// lookup is left to finish on its own and its answer is dropped. A numeric address needs no lookup.
Poco::Net::SocketAddress addressOf(const MailServerSettings& settings, const MailContext& context,
                                   const Deadline& deadline) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<Poco::Net::SocketAddress> address;
        std::exception_ptr failure;
    };
    const std::string host = settings.host.toStdString();
    const auto port = Poco::UInt16(settings.port);
    auto lookup = std::make_shared<Lookup>();
    Poco::Net::IPAddress numeric;
    if (Poco::Net::IPAddress::tryParse(host, numeric)) {
        lookup->address.emplace(numeric, port);
        lookup->finished = true;
    } else {
        std::thread([lookup, host, port] {
            std::optional<Poco::Net::SocketAddress> address;
            std::exception_ptr failure;
            try {
                address.emplace(host, port);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->address = std::move(address);
            lookup->failure = failure;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline.at(), [&] { return lookup->finished; }))
        throw MailError(MailFailure::Timeout, "имя сервера " + context.shown(host) + " не найдено за " +
                                                  std::to_string(context.timeoutSeconds()) + " с");
    if (!lookup->failure)
        return *lookup->address;
    try {
        std::rethrow_exception(lookup->failure);
    } catch (const Poco::Net::DNSException&) {
        throw context.currentFailure();
    } catch (const Poco::Exception& e) {
        // Not even a name (empty, say): it is not found either.
        throw MailError(MailFailure::HostNotFound, "сервер " + context.shown(host) + " не найден (" +
                                                       context.shown(e.displayText()) + ")");
    }
}

}  // namespace

Poco::Net::StreamSocket connectMailSocket(const MailServerSettings& settings, std::optional<Deadline> whole) {
    const MailContext context(settings);
    if (settings.port <= 0 || settings.port > 65535)
        throw MailError(MailFailure::Other,
                        "в настройках неверный порт сервера: " + std::to_string(settings.port));
    // The name and the connection together get one time-out (or what is left of the whole call's).
    const Deadline deadline = whole ? *whole : Deadline::in(settings.timeoutSeconds);
    const Poco::Net::SocketAddress address = addressOf(settings, context, deadline);
    Poco::Net::StreamSocket socket;
    try {
        const auto left = deadline.remaining();
        if (left.count() == 0)
            throw Poco::TimeoutException();
        socket.connect(address, Poco::Timespan(std::chrono::microseconds(left).count()));
        socket.setReceiveTimeout(timeoutOf(settings));
        socket.setSendTimeout(timeoutOf(settings));
    } catch (...) {
        throw context.currentFailure(true);
    }
    if (settings.security == Security::Tls)
        return startTls(socket, settings, whole);
    return socket;
}

Poco::Net::StreamSocket startTls(const Poco::Net::StreamSocket& plain, const MailServerSettings& settings,
                                 std::optional<Deadline> whole) {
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
    // The handshake is one exchange: however its reads are spread, it is over within one time-out.
    const ExchangeDeadline deadline(plain, whole ? *whole : Deadline::in(settings.timeoutSeconds));
    try {
        Poco::Net::StreamSocket secure =
            Poco::Net::SecureStreamSocket::attach(plain, settings.host.toStdString(), tls);
        // Shut down at the deadline, whatever the handshake made of it.
        if (deadline.expired())
            throw context.timedOut(deadline.seconds());
        return secure;
    } catch (...) {
        if (deadline.expired())
            throw context.timedOut(deadline.seconds());
        throw context.currentFailure();
    }
}

}  // namespace bl::net
