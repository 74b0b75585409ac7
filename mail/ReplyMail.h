#pragma once
// The reply mail that carries a report back to the correspondent.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace bl::mail {

struct ReplyMail {
    struct Attachment {
        QString fileName;  // the name the file carries in the mail
        QString path;      // where it is read from, when the mail is rendered
    };

    QString from;      // UserLogin@UserServer, or UserLogin alone when it is a whole address; no
                       // display name; also the envelope sender
    QString to;        // the correspondent, the only recipient
    QString subject;   // "report"
    QString bodyLine;  // "Отчет на запрос от " followed by the folder's name
    QList<Attachment> attachments;

    // The reply for the spool folder `folderName`: request.txt, then report.txt of that folder, and
    // chart.png third when the folder holds one. Composing reads no file and needs none to exist;
    // it only looks whether chart.png is there.
    static ReplyMail compose(const QString& userLogin, const QString& userServer, const QString& peerAddress,
                             const QString& spoolDir, const QString& folderName);
};

// The mail as it goes to the server: multipart/mixed, the body line first as text/plain in code page
// 1251 (quoted-printable), then each attachment as application/octet-stream in base64 with the
// disposition attachment and its file name. Date is `date`; a Message-ID is made. Every line ends
// with CR LF. The attached files are read now; throws MailError when one cannot be read.
QByteArray renderReplyMail(const ReplyMail& mail, const QDateTime& date);

}  // namespace bl::mail
