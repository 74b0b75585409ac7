// A raw mail as the intake reads it: the header of TOP (date, sender, subject, whether it is a
// request, and the sender check of its Authentication-Results fields), the folder name its date
// gives, then the whole RETR text: its first text part through POCO's multipart reader and ours,
// with the line ends request.txt gets, and that text read back as the report cycle reads a request. The
// header alone (what TOP returns: the text up to its first empty line) goes through the same header reader.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "mail/EncodedWords.h"
#include "mail/LineEnds.h"
#include "mail/MailDate.h"
#include "mail/MailHeader.h"
#include "mail/MimeText.h"
#include "mail/RequestMail.h"
#include "mail/SenderCheck.h"
#include "report/RequestLanguage.h"
#include "spool/RequestName.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void readHeader(const QByteArray& text) {
    const bl::mail::MailHeader header = bl::mail::MailHeader::parse(text);
    check(header.bodyOffset() >= 0 && header.bodyOffset() <= text.size());
    const std::optional<QDateTime> date = header.date();
    const QString sender = header.senderAddress();
    const QString subject = header.subject();
    (void)bl::mail::isRequestMail(sender, subject, QStringLiteral("operator@example.com"),
                                  QStringLiteral("request"));
    if (date) {
        check(date->isValid());
        const QString name = bl::spool::MailRequestName(bl::spool::RequestState::Pending, *date);
        // The folder name never reaches outside the spool.
        check(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0)));
        (void)bl::spool::parseRequestName(name);
    }
    // The sender check reads every Authentication-Results field; a verdict always says why.
    const bl::mail::SenderVerdict verdict =
        bl::mail::checkSender(header.fields(), sender, QStringLiteral("mx.plant.example"));
    check(!verdict.reason.isEmpty());
    for (const char* field : {"Content-Type", "Content-Transfer-Encoding", "Received", "X-Mailer"}) {
        if (const auto raw = header.field(field))
            (void)bl::mail::decodeHeaderText(*raw);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray message(reinterpret_cast<const char*>(data), qsizetype(size));

    // TOP: the header part only.
    const bl::mail::MailHeader whole = bl::mail::MailHeader::parse(message);
    readHeader(message.left(whole.bodyOffset()));
    // RETR: the whole text.
    readHeader(message);

    const std::optional<QByteArray> text = bl::mail::firstTextPart(message);
    if (text) {
        const QByteArray request = bl::mail::crlfLines(*text);
        check(request.isEmpty() || request.endsWith("\r\n"));
        const QStringList lines = bl::report::splitRequestLines(bl::report::decodeRequestText(request));
        (void)bl::report::requestKindOf(bl::report::requestLine(lines, 0));
    }

    // The decoders on their own, on the raw bytes.
    (void)bl::mail::decodeQuotedPrintable(message);
    (void)bl::mail::decodeHeaderText(message.left(4096));
    (void)bl::mail::parseMailDate(message.left(256));
    return 0;
}
