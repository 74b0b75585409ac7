#include "mail/ReplyMail.h"

#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/StringPartSource.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <sstream>

#include "base/Cp1251Text.h"
#include "mail/LineEnds.h"
#include "mail/NetNames.h"
#include "spool/Spool.h"

namespace bl::mail {

namespace {

std::string readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MailError("attachment cannot be read: " + path.toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw MailError("attachment cannot be read: " + path.toStdString());
    return bytes.toStdString();
}

std::string messageId(const QString& from, const QDateTime& date) {
    const QString domain = from.mid(from.lastIndexOf(u'@') + 1);
    return QStringLiteral("<%1.%2@%3>")
        .arg(date.toMSecsSinceEpoch())
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'))
        .arg(domain.isEmpty() ? QStringLiteral("localhost") : domain)
        .toStdString();
}

}  // namespace

ReplyMail ReplyMail::compose(const QString& userLogin, const QString& userServer, const QString& peerAddress,
                             const QString& spoolDir, const QString& folderName) {
    ReplyMail m;
    // Hosted services know the account by its whole address, which is then the login as configured:
    // it is the sender as it stands (Login@Server would be no address at all).
    m.from = userLogin.contains(u'@') ? userLogin : userLogin + u'@' + userServer;
    m.to = peerAddress;
    m.subject = QStringLiteral("report");
    m.bodyLine = QStringLiteral("Отчет на запрос от ") + folderName;
    m.attachments = {
        {spool::kRequestFileName, spool::filePath(spoolDir, folderName, spool::kRequestFileName)},
        {spool::kReportFileName, spool::filePath(spoolDir, folderName, spool::kReportFileName)},
    };
    // The trend chart, when the report drew one, goes third.
    const QString chart = spool::filePath(spoolDir, folderName, spool::kChartFileName);
    if (QFileInfo(chart).isFile())
        m.attachments.append({spool::kChartFileName, chart});
    return m;
}

QByteArray renderReplyMail(const ReplyMail& mail, const QDateTime& date) {
    using Poco::Net::MailMessage;
    MailMessage message;
    message.setSender(mail.from.toStdString());
    message.addRecipient(
        Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, mail.to.toStdString()));
    message.setSubject(mail.subject.toStdString());
    // MailMessage has no Message-ID of its own, and its Date would be written in UTC; the local
    // time with its offset is what a reader expects.
    message.set("Date", date.toString(Qt::RFC2822Date).toStdString());
    message.set("Message-ID", messageId(mail.from, date));

    const QByteArray body = bl::toCp1251(mail.bodyLine);
    message.addContent(
        new Poco::Net::StringPartSource(crlfLines(body).toStdString(), "text/plain; charset=windows-1251"),
        MailMessage::ENCODING_QUOTED_PRINTABLE);
    for (const ReplyMail::Attachment& a : mail.attachments) {
        const std::string name = a.fileName.toStdString();
        message.addAttachment(
            name, new Poco::Net::StringPartSource(readWhole(a.path), "application/octet-stream", name),
            MailMessage::ENCODING_BASE64);
    }
    std::ostringstream out;
    message.write(out);
    return crlfLines(QByteArray::fromStdString(out.str()));
}

}  // namespace bl::mail
