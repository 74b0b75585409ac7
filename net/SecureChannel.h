#pragma once
// Sockets to mail servers: the connection with its time-outs, and TLS on top of it.
#include <Poco/Net/StreamSocket.h>

#include <optional>

#include "net/ExchangeDeadline.h"
#include "net/MailSettings.h"

namespace bl::net {

// A socket connected to settings.host:port, with the time-out set for every later read and write.
// The name lookup and the connection are over within one time-out, and so is the TLS handshake
// with Security::Tls, after which the server's certificate has been verified. With `whole`, all of
// it is over by that deadline instead (one HTTPS call, say). Throws MailError.
Poco::Net::StreamSocket connectMailSocket(const MailServerSettings& settings,
                                          std::optional<Deadline> whole = std::nullopt);

// The TLS socket over a connected plain socket, after the server accepted STLS or STARTTLS; the
// handshake has been made within one time-out (or by `whole`) and the certificate verified.
// Throws MailError.
Poco::Net::StreamSocket startTls(const Poco::Net::StreamSocket& plain, const MailServerSettings& settings,
                                 std::optional<Deadline> whole = std::nullopt);

}  // namespace bl::net
