/*
 * Finds the request text inside a raw mail and undoes its transfer encoding. firstTextPart splits
 * the header from the body and hands both to walk, which calls itself for the parts of a multipart
 * until one yields text; transferDecoded then turns that part into bytes. No state is kept between
 * calls, and a Poco exception from any depth ends the whole search with nullopt.
 */
#include "mail/MimeText.h"

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <sstream>
#include <string>

#include "mail/Hex.h"
#include "mail/MailHeader.h"

namespace bl::mail {

namespace {

// Deeper nesting than any real client produces; a guard against crafted mails.
constexpr int kMaxDepth = 16;

// An encoding other than these two, such as 7bit, 8bit or none at all, leaves the body as it came.
QByteArray transferDecoded(const std::string& body, const std::string& transferEncoding) {
    const std::string cte = Poco::toLower(Poco::trim(transferEncoding));
    QByteArray bytes = QByteArray::fromStdString(body);
    if (cte == "base64")
        return QByteArray::fromBase64(bytes);
    if (cte == "quoted-printable")
        return decodeQuotedPrintable(bytes);
    return bytes;
}

// Takes the header values of one part and its raw body; nullopt tells the calling level to try the
// next part.
std::optional<QByteArray> walk(const std::string& contentType, const std::string& transferEncoding,
                               const std::string& disposition, const std::string& body, int depth) {
    std::string mediaType;
    Poco::Net::NameValueCollection params;
    Poco::Net::MessageHeader::splitParameters(contentType.empty() ? std::string("text/plain") : contentType,
                                              mediaType, params);
    mediaType = Poco::toLower(Poco::trim(mediaType));

    if (mediaType.rfind("multipart/", 0) == 0) {
        const std::string boundary = params.get("boundary", "");
        // The mail itself is depth 0, so multiparts at depths 0 to 15 are opened and one at depth
        // 16 counts as holding no text.
        if (boundary.empty() || depth >= kMaxDepth)
            return std::nullopt;
        std::istringstream in(body);
        Poco::Net::MultipartReader reader(in, boundary);
        while (reader.hasNextPart()) {
            Poco::Net::MessageHeader partHeader;
            reader.nextPart(partHeader);
            std::string content;
            Poco::StreamCopier::copyToString(reader.stream(), content);
            auto text =
                walk(partHeader.get("Content-Type", ""), partHeader.get("Content-Transfer-Encoding", ""),
                     partHeader.get("Content-Disposition", ""), content, depth + 1);
            if (text)
                return text;
        }
        return std::nullopt;
    }
    // Only the start is compared, so "attachment; filename=a.txt" counts too; a missing
    // disposition does not.
    const bool attachment = Poco::toLower(Poco::trim(disposition)).rfind("attachment", 0) == 0;
    if (mediaType.rfind("text/", 0) == 0 && !attachment)
        return transferDecoded(body, transferEncoding);
    return std::nullopt;
}

}  // namespace

QByteArray decodeQuotedPrintable(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '=') {
            out.append(c);
            continue;
        }
        if (i + 1 < n && text[i + 1] == '\n') {
            i += 1;
        } else if (i + 2 < n && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 2;
        } else if (i + 2 < n && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // For "a=3Db" the digits give 3 * 16 + 13 = 61, the byte "="; i then skips both
            // digits, so the loop resumes at "b".
            out.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else if (i + 1 == n) {
            // A soft line break at the very end of the text.
        } else {
            // An "=" that starts no valid escape stays as text: "=ZZ" comes out unchanged.
            out.append(c);
        }
    }
    return out;
}

std::optional<QByteArray> firstTextPart(const QByteArray& mail) {
    const MailHeader header = MailHeader::parse(mail);
    const std::string body = mail.mid(header.bodyOffset()).toStdString();
    try {
        return walk(header.field("Content-Type").value_or(QByteArray()).toStdString(),
                    header.field("Content-Transfer-Encoding").value_or(QByteArray()).toStdString(),
                    header.field("Content-Disposition").value_or(QByteArray()).toStdString(), body, 0);
    } catch (const Poco::Exception&) {
        // A multipart body that does not follow its own boundaries: no readable text part.
        return std::nullopt;
    }
}

}  // namespace bl::mail
