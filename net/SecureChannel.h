#pragma once
// Sockets to mail servers: the connection with its time-outs, and TLS on top of it.
#include <Poco/Net/StreamSocket.h>

#include "net/MailSettings.h"

namespace bl::net {

// A socket connected to settings.host:port within the time-out, with the time-out set for every
// later read and write. With Security::Tls the TLS handshake has been made and the server's
// certificate verified. Throws MailError.
Poco::Net::StreamSocket connectMailSocket(const MailServerSettings& settings);

// The TLS socket over a connected plain socket, after the server accepted STLS or STARTTLS; the
// handshake has been made and the certificate verified. Throws MailError.
Poco::Net::StreamSocket startTls(const Poco::Net::StreamSocket& plain, const MailServerSettings& settings);

}  // namespace bl::net
