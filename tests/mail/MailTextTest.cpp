// The pieces that read and write mail text: encoded words, header fields, the request text
// of a mail, line ends, the request-mail match and the reply mail as it goes to the server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "mail/EncodedWords.h"
#include "mail/LineEnds.h"
#include "mail/MailHeader.h"
#include "mail/MimeText.h"
#include "mail/PocoSmtpSession.h"
#include "mail/ReplyMail.h"
#include "mail/RequestMail.h"
#include "net/MailSettings.h"
#include "tests/mail/TestSupport.h"

using namespace bl::mail;

namespace {

// Checks the functions that read raw mail bytes into text and write replies back to wire form.
// Most tests run a local table of rows through one function and print the row's name or input on a
// mismatch, so a new case is usually one more row. The tests share no state. The later ones go
// from parts to the whole: a reply is composed from names, rendered to bytes with files from a
// temporary folder, then read back with the same header and MIME readers the earlier tables check,
// so a broken reader can also show up as a failed reply test.
struct DecodeRow {
    const char* name;
    QByteArray raw;
    QString expected;
};

TEST(EncodedWords, DecodeTable) {
    // The blank between two adjacent encoded words is dropped, while a blank next to plain text
    // stays. In the split-character row the first word ends with D1 and the second begins with 82,
    // so the bytes of neighbouring words of one charset have to be joined before they are turned
    // into characters. Raw bytes that are valid UTF-8 are read as UTF-8; E7 E0 and so on is not
    // valid, and comes out as windows-1251. Whatever cannot be decoded stays as written.
    const DecodeRow rows[] = {
        {"plain ascii", "request", u"request"_qs},
        {"one base64 word", "=?UTF-8?B?0LfQsNC/0YDQvtGB?=", u"запрос"_qs},
        // The fault: POCO keeps the blank between adjacent encoded words.
        {"adjacent words join",
         "=?UTF-8?B?0JTQu9C40L3QvdCw0Y8=?= =?UTF-8?B?INGC0LXQvNCw?=", u"Длинная тема"_qs},
        {"folded adjacent words",
         "=?UTF-8?Q?=D0=B7=D0=B0?=\r\n =?UTF-8?Q?=D0=BF=D1=80=D0=BE=D1=81?=", u"запрос"_qs},
        // The fault: a UTF-8 character split across two words ("т" is D1 82).
        {"character split across words", "=?UTF-8?Q?=D1?= =?UTF-8?Q?=82=D0=B5=D0=BC=D0=BF?=", u"темп"_qs},
        {"koi8-r", "=?KOI8-R?B?2sHQ0s/T?=", u"запрос"_qs},
        {"windows-1251 q with underscore", "=?windows-1251?Q?=E7=E0=EF=F0=EE=F1_1?=", u"запрос 1"_qs},
        {"lower-case encoding letter", "=?utf-8?b?0LfQsNC/0YDQvtGB?=", u"запрос"_qs},
        {"language suffix", "=?UTF-8*ru?B?0LfQsNC/0YDQvtGB?=", u"запрос"_qs},
        {"text around words keeps its blanks", "Re: =?UTF-8?B?0LfQsNC/0YDQvtGB?= now", u"Re: запрос now"_qs},
        {"words of two charsets", "=?KOI8-R?B?2sHQ0s/T?= =?UTF-8?B?INGC0LXQvNCw?=", u"запрос тема"_qs},
        {"unknown charset stays", "=?x-no-such?B?YWJj?=", u"=?x-no-such?B?YWJj?="_qs},
        {"not a word", "=?broken", u"=?broken"_qs},
        {"raw utf-8 bytes", "\xd0\xb7\xd0\xb0\xd0\xbf\xd1\x80\xd0\xbe\xd1\x81", u"запрос"_qs},
        {"raw 1251 bytes", "\xe7\xe0\xef\xf0\xee\xf1", u"запрос"_qs},
        {"blank inside a word", "=?UTF-8?B?0Lf QsNC/?=", u"=?UTF-8?B?0Lf QsNC/?="_qs},
        {"word after a broken start", "=?x =?UTF-8?B?0LfQsNC/0YDQvtGB?=", u"=?x запрос"_qs},
        {"empty charset, then a word", "=??B?YQ==?= =?UTF-8?Q?b?=", u"=??B?YQ==?= b"_qs},
        {"word without its end", "=?UTF-8?B?YQ== =?UTF-8?B?Yg==?=", u"=?UTF-8?B?YQ== b"_qs},
    };
    for (const DecodeRow& row : rows) EXPECT_EQ(decodeHeaderText(row.raw), row.expected) << row.name;
}

// Header texts of 1 MB made so that every '=' starts a search to the end: a Subject of "=" alone
// took 14 s and one of "=?a?B?a" over and over 87 s, on every scan of the mailbox. They are read
// in about one pass now (each of the three searches passes over the text once; searching from
// every '=' again would pass over it some hundred thousand times), and still come out as the plain
// text they are.
TEST(EncodedWords, LongHostileHeadersAreReadInOnePass) {
    const qsizetype size = 1 << 20;
    // Adds whole pieces, so the text may run a little over `size`: the 7-byte "=?a?B?a" fits
    // 149797 times and gives 1048579 bytes. That is why the limit below is taken from raw.size().
    const auto repeated = [size](const QByteArray& piece) {
        QByteArray out;
        while (out.size() < size) out += piece;
        return out;
    };
    const QByteArray texts[] = {QByteArray(size, '='), repeated("=?a?B?a"),
                                repeated("=?a?B?x ") + "?=", repeated("=?")};
    for (const QByteArray& raw : texts) {
        // A new counter for each text, so the bytes searched in one text do not count against the
        // limit of the next.
        HeaderTextWork work;
        // The texts are pure ASCII, so fromLatin1 gives the same characters back, and equality
        // means nothing was decoded or dropped. The first 16 bytes are enough to tell the four
        // texts apart in a failure message.
        EXPECT_EQ(decodeHeaderText(raw, &work), QString::fromLatin1(raw)) << raw.left(16).constData();
        EXPECT_LE(work.bytesSearched, 3 * raw.size()) << raw.left(16).constData();
    }
    // The count is of real searches: the end of the first word is looked for to the very end.
    HeaderTextWork work;
    decodeHeaderText(repeated("=?a?B?x ") + "?=", &work);
    // The upper limit alone would also hold for a counter that stayed at zero. The repeated piece
    // has no "?=" in it, so the first search must run to the one appended at the tail, well past
    // half of the text.
    EXPECT_GE(work.bytesSearched, size / 2);
}

// `from` is the value of the From field without its name and line end; `address` is the bare
// address expected from it, in the letter case of the input.
struct SenderRow {
    QByteArray from;
    QString address;
};

TEST(MailHeader, SenderAddressTable) {
    // A comma or angle brackets inside a quoted display name must not be taken for the end of an
    // address or its start. A comment in parentheses is dropped, and of several addresses the
    // first one counts. Case is kept here, because folding it is the work of isRequestMail.
    const SenderRow rows[] = {
        {"operator@example.com", u"operator@example.com"_qs},
        {"<operator@example.com>", u"operator@example.com"_qs},
        {"Operator <operator@example.com>", u"operator@example.com"_qs},
        {"\"Ivanov, Ivan <boss>\" <operator@example.com>", u"operator@example.com"_qs},
        {"=?UTF-8?B?0JjQstCw0L0=?= <Operator@Example.COM>", u"Operator@Example.COM"_qs},
        {"operator@example.com (Operator)", u"operator@example.com"_qs},
        {"a@example.com, b@example.com", u"a@example.com"_qs},
    };
    for (const SenderRow& row : rows) {
        const MailHeader h = MailHeader::parse("From: " + row.from + "\r\n\r\nbody\r\n");
        EXPECT_EQ(h.senderAddress(), row.address) << row.from.toStdString();
    }
}

TEST(MailHeader, FieldsAreUnfoldedAndFoundWithoutRegardToCase) {
    const QByteArray mail =
        "Received: from x\r\n\tby y\r\nsubject: =?UTF-8?B?0JTQu9C40L3QvdCw0Y8=?=\r\n "
        "=?UTF-8?B?INGC0LXQvNCw?=\r\n"
        "DATE: Sun, 27 Mar 2011 14:05:09 +0300\r\n\r\nbody\r\n";
    const MailHeader h = MailHeader::parse(mail);
    // Unfolding removes the CR LF and keeps the blank character after it, so the tab that began
    // the second line is still in the value.
    EXPECT_EQ(h.field("received").value(), QByteArray("from x\tby y"));
    // Two steps work together: unfolding leaves one blank between the two encoded words, and the
    // decoder then drops it. The blank in the result comes from inside the second word.
    EXPECT_EQ(h.subject(), u"Длинная тема"_qs);
    // 14:05:09 at +0300 is 11:05:09 UTC, so the expected 13:05:09 relies on local() standing two
    // hours ahead of UTC on that day.
    EXPECT_EQ(h.date().value(), local(2011, 3, 27, 13, 5, 9));
    // The offset counts bytes of the mail as it came, so neither unfolding nor decoding may shift
    // it.
    EXPECT_EQ(mail.mid(h.bodyOffset()), QByteArray("body\r\n"));
    EXPECT_FALSE(h.field("From").has_value());
    EXPECT_EQ(h.senderAddress(), QString());
    // A mail without a Date field gives an empty optional, not an invalid date, so callers have to
    // test for it before using the value.
    EXPECT_FALSE(MailHeader::parse("From: a@b\r\n\r\n").date().has_value());
}

// `text` holds the part's bytes with the transfer encoding undone but still in the part's own
// charset; nullopt means that no usable text part was found.
struct TextRow {
    const char* name;
    QByteArray mail;
    std::optional<QByteArray> text;
};

TEST(MimeText, FirstTextPartTable) {
    // The base64 row expects these very bytes back: firstTextPart undoes the base64 and leaves the
    // conversion from windows-1251 to its caller.
    const QByteArray cyr = cp1251(u"tlg\r\nНасос1\r\n"_qs);
    // In a multipart mail the line end before a boundary belongs to the boundary, so "plain text"
    // comes back without one, while a single part keeps its last line end. In quoted-printable a
    // "=" at the end of a line joins it to the next: "long=" and " line" become "long line".
    const TextRow rows[] = {
        {"single part, no content type", "From: a@b\r\n\r\ntlg\r\nPump1\r\n", QByteArray("tlg\r\nPump1\r\n")},
        {"single part base64 windows-1251",
         "Content-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             cyr.toBase64() + "\r\n",
         cyr},
        {"single part quoted-printable utf-8",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: Quoted-Printable\r\n\r\n"
         "tlg\r\n=D0=9D=D0=B0=D1=81=D0=BE=D1=811\r\nlong=\r\n line\r\n",
         QByteArray("tlg\r\n\xd0\x9d\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81"
                    "1\r\nlong line\r\n")},
        {"alternative: text before html",
         "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n"
         "Content-Type: text/plain\r\n\r\nplain text\r\n--b1\r\nContent-Type: "
         "text/html\r\n\r\n<p>html</p>\r\n--b1--\r\n",
         QByteArray("plain text")},
        // The fault: POCO's MailMessage::read does not walk into the nested alternative.
        {"mixed holding alternative holding text",
         "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n"
         "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\ndGxnClB1bXAx\r\n"
         "--inner\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--inner--\r\n"
         "--outer\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename=a.pdf\r\n\r\nJVBE\r\n"
         "--outer--\r\n",
         QByteArray("tlg\nPump1")},
        {"text attachment first is passed over",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=x.txt\r\n\r\nattached\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nthe request\r\n--b--\r\n",
         QByteArray("the request")},
        {"no text part",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n--b--\r\n",
         std::nullopt},
        {"single part that is not text", "Content-Type: application/octet-stream\r\n\r\nxyz\r\n",
         std::nullopt},
        {"multipart without boundary", "Content-Type: multipart/mixed\r\n\r\nxyz\r\n", std::nullopt},
        {"multipart whose boundary never comes", "Content-Type: multipart/mixed; boundary=zz\r\n\r\nxyz\r\n",
         std::nullopt},
    };
    // The optionals are compared as a whole, so an empty text would not pass where no text part is
    // expected.
    for (const TextRow& row : rows) EXPECT_EQ(firstTextPart(row.mail), row.text) << row.name;
}

TEST(LineEnds, EveryLineEndsWithCrLf) {
    // CR LF, a lone CR and a lone LF each count as one line end. "a\rb\n\n" is therefore the lines
    // "a", "b" and an empty one. An unfinished last line gets its end, but empty input stays empty
    // and gains no blank line.
    const std::pair<QByteArray, QByteArray> rows[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\rb\n\n", "a\r\nb\r\n\r\n"},
        {"a\r\n\r\n", "a\r\n\r\n"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(crlfLines(in), out) << in.toStdString();
}

TEST(RequestMail, MatchFoldsAsciiCaseOnly) {
    struct Row {
        QString sender, subject;
        bool match;
    };
    // The configured address has capitals of its own, so the first two rows pass only when both
    // sides are folded, not just the sender's.
    const QString peer = u"Operator@Example.com"_qs;
    const QString subject = u"Запрос"_qs;
    // Apart from ASCII case the match is exact: no blanks are trimmed and no "Re: " is taken off,
    // so an answer to a request is not itself a request.
    const Row rows[] = {
        {u"operator@example.com"_qs, u"Запрос"_qs, true},
        {u"OPERATOR@EXAMPLE.COM"_qs, u"Запрос"_qs, true},
        {u"operator@example.com"_qs, u"запрос"_qs, false},  // Cyrillic case must match
        {u"operator@example.com"_qs, u"Re: Запрос"_qs, false},
        {u"operator@example.com"_qs, u"Запрос "_qs, false},
        {u"other@example.com"_qs, u"Запрос"_qs, false},
        {u" operator@example.com"_qs, u"Запрос"_qs, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(isRequestMail(r.sender, r.subject, peer, subject), r.match)
            << r.sender.toStdString() << " / " << r.subject.toStdString();
    EXPECT_TRUE(isRequestMail(u"a@b"_qs, u"REQUEST"_qs, u"a@b"_qs, u"request"_qs));
}

TEST(MailSettings, ParseSecurity) {
    EXPECT_EQ(parseSecurity(u"none"_qs), Security::None);
    EXPECT_EQ(parseSecurity(u"TLS"_qs), Security::Tls);
    EXPECT_EQ(parseSecurity(u"StartTLS"_qs), Security::StartTls);
    // An empty value is not taken to mean "none". It gives nullopt like any unknown word, so a
    // missing setting cannot silently turn encryption off.
    EXPECT_EQ(parseSecurity(u""_qs), std::nullopt);
    EXPECT_EQ(parseSecurity(u"ssl"_qs), std::nullopt);
    EXPECT_EQ(parseSecurity(u" tls"_qs), std::nullopt);
}

TEST(SmtpWire, AuthLoginOfferedOnlyAsAMechanismOfTheAuthLine) {
    // LOGIN has to be a whole word in the list of the AUTH line, in either letter case and after a
    // blank or "=". The AUTH line may also be the last line of the reply, where the code is
    // followed by a blank instead of "-".
    const std::pair<const char*, bool> rows[] = {
        {"250-mail.example\n250-AUTH PLAIN LOGIN\n250 HELP", true},
        {"250-mail.example\n250-auth login\n250 HELP", true},
        {"250-mail.example\n250-AUTH=LOGIN\n250 HELP", true},
        {"250-mail.example\n250 AUTH LOGIN", true},
        {"250-mail.example\n250-AUTH PLAIN CRAM-MD5\n250 HELP", false},
        // POCO's own test finds "LOGIN" anywhere in the reply.
        {"250-LOGINHOST.example\n250-AUTH PLAIN\n250 X-LOGIN", false},
        {"250 mail.example", false},
    };
    for (const auto& [reply, offered] : rows) EXPECT_EQ(offersAuthLogin(reply), offered) << reply;
}

// Line ends are made CR LF first and the dots stuffed after, so a dot that follows a bare LF is
// found too. The lone "." in the middle becomes ".."; sent as it was, it would end the mail there
// and "end" would be lost.
TEST(SmtpWire, DataHasCrLfLinesAndStuffedDots) {
    // The fault: POCO sends bare LF as it is and does not stuff a dot after one.
    EXPECT_EQ(smtpData("a\n.b\n..c\r\n.\r\nend"), QByteArray("a\r\n..b\r\n...c\r\n..\r\nend\r\n.\r\n"));
    // The start of the text is also the start of a line, so a dot there is doubled although no
    // line end comes before it.
    EXPECT_EQ(smtpData(".x"), QByteArray("..x\r\n.\r\n"));
    // Empty data gives just the closing dot line, with no blank line before it.
    EXPECT_EQ(smtpData(""), QByteArray(".\r\n"));
}

TEST(ReplyMail, ComposeNamesTheFolderAndItsFiles) {
    const ReplyMail m = ReplyMail::compose(u"brisk"_qs, u"plant.example"_qs, u"op@example.com"_qs,
                                           u"/spool/"_qs, u"1__Pump1_Fault__2011_03_27__14_05_09"_qs);
    EXPECT_EQ(m.from, u"brisk@plant.example"_qs);
    EXPECT_EQ(m.to, u"op@example.com"_qs);
    EXPECT_EQ(m.subject, u"report"_qs);
    EXPECT_EQ(m.bodyLine, u"Отчет на запрос от 1__Pump1_Fault__2011_03_27__14_05_09"_qs);
    ASSERT_EQ(m.attachments.size(), 2);
    EXPECT_EQ(m.attachments[0].fileName, u"request.txt"_qs);
    // The spool directory is given with its trailing slash here and without one in the tests that
    // use a QTemporaryDir; the path has to come out right in both cases.
    EXPECT_EQ(m.attachments[0].path, u"/spool/1__Pump1_Fault__2011_03_27__14_05_09/request.txt"_qs);
    EXPECT_EQ(m.attachments[1].fileName, u"report.txt"_qs);
    EXPECT_EQ(m.attachments[1].path, u"/spool/1__Pump1_Fault__2011_03_27__14_05_09/report.txt"_qs);
}

TEST(ReplyMail, ALoginThatIsAWholeAddressIsTheSenderAsItStands) {
    // The account of a hosted service, signed in with a token, is named by its whole address.
    const ReplyMail m = ReplyMail::compose(u"station@mail.example"_qs, u"User"_qs, u"op@example.com"_qs,
                                           u"/spool/"_qs, u"1__2011_03_27__14_05_09"_qs);
    EXPECT_EQ(m.from, u"station@mail.example"_qs);
}

TEST(ReplyMail, RenderedMailReadsBackWithBothFilesExact) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray all;
    // Every byte value once, among them NUL, CR, LF and bytes that are not valid UTF-8, so a text
    // conversion or a change of line ends on the way would show.
    for (int i = 0; i < 256; ++i) all.append(char(i));
    const QString name = u"1__2011_03_27__14_05_09"_qs;
    ASSERT_TRUE(QDir(dir.path()).mkdir(name));
    // ASSERT_TRUE returns from this lambda only; the test itself goes on after a failed open. The
    // file is closed when `f` leaves scope, so the bytes are on disk before the mail is rendered.
    const auto write = [&](const QString& file, const QByteArray& bytes) {
        QFile f(dir.path() + u'/' + name + u'/' + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(u"request.txt"_qs, "tlg\r\nPump1\r\n");
    write(u"report.txt"_qs, all);

    const ReplyMail m = ReplyMail::compose(u"u"_qs, u"s.example"_qs, u"op@example.com"_qs, dir.path(), name);
    const QByteArray wire = renderReplyMail(m, local(2011, 3, 28, 9, 0, 0));

    // crlfLines leaves correct text alone, so equality shows that the mail has no bare CR or LF
    // and that its last line is finished.
    EXPECT_EQ(crlfLines(wire), wire) << "every line ends with CR LF";
    const MailHeader h = MailHeader::parse(wire);
    EXPECT_EQ(h.senderAddress(), u"u@s.example"_qs);
    EXPECT_EQ(h.field("To").value(), QByteArray("<op@example.com>"));
    EXPECT_EQ(h.subject(), u"report"_qs);
    EXPECT_EQ(h.date().value(), local(2011, 3, 28, 9, 0, 0));
    // value_or turns a missing field into a failed check instead of an exception that would end
    // the test here.
    EXPECT_TRUE(h.field("Message-ID").value_or("").contains("@s.example>"));
    EXPECT_TRUE(h.field("Content-Type").value_or("").startsWith("multipart/mixed"));
    // The body line, first part, in code page 1251.
    EXPECT_EQ(firstTextPart(wire), cp1251(m.bodyLine) + "\r\n");
    // Attachments in order, base64, application/octet-stream, named.
    const qsizetype req = wire.indexOf("filename=request.txt");
    const qsizetype rep = wire.indexOf("filename=report.txt");
    // indexOf gives -1 for a name that is not there. These checks stop the test then, because
    // `rep` is the starting point of the searches below.
    ASSERT_GT(req, 0);
    ASSERT_GT(rep, req);
    EXPECT_EQ(wire.count("Content-Type: application/octet-stream"), 2);
    EXPECT_EQ(wire.count("Content-Transfer-Encoding: base64"), 2);
    const qsizetype start = wire.indexOf("\r\n\r\n", rep) + 4;
    // The part's header ends at the first blank line after the file name. Base64 has no "-" in its
    // alphabet, so the next "--" is the start of the closing boundary. fromBase64 skips the line
    // ends left in between.
    const QByteArray b64 = wire.mid(start, wire.indexOf("--", start) - start);
    EXPECT_EQ(QByteArray::fromBase64(b64), all);
}

TEST(ReplyMail, MissingFileFailsWhenRenderedNotWhenComposed) {
    QTemporaryDir dir;
    // The folder named here does not exist in `dir`. Composing only builds names and paths, so it
    // succeeds, and the files are first opened by renderReplyMail.
    const ReplyMail m =
        ReplyMail::compose(u"u"_qs, u"s"_qs, u"p@x"_qs, dir.path(), u"1__2011_03_27__14_05_09"_qs);
    EXPECT_THROW(renderReplyMail(m, local(2011, 3, 28, 9, 0, 0)), std::runtime_error);
}

}  // namespace
