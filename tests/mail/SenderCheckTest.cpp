// The sender check: which Authentication-Results fields count, and what they must show for a
// request mail to be filed; and the reading of the field itself.
#include <gtest/gtest.h>

#include "mail/AuthenticationResults.h"
#include "mail/MailHeader.h"
#include "mail/SenderCheck.h"
#include "tests/mail/TestSupport.h"

using namespace bl::mail;

namespace {

// The name our own mail server writes at the start of its Authentication-Results fields. Only
// fields with this id are considered, and it appears in the refusal texts.
const QString kOurServer = u"mx.plant.example"_qs;

// A header block: the given lines (CR LF ended), then the mail's own fields.
QByteArray mailWith(const QByteArray& topLines, const QByteArray& from = "Operator <ops@example.com>") {
    // Each of the top lines must end in CR LF, or it would run into From. The From value goes in
    // as given, so a row can place a whole second From line in it. The empty line before "body"
    // ends the header.
    return topLines + "From: " + from +
           "\r\nTo: brisk@plant.example\r\nSubject: request\r\n"
           "Date: Wed, 15 Jun 2011 11:50:00 +0200\r\n\r\nbody\r\n";
}

// One field folded over two lines by the leading tab. A server puts its lines on top of what it
// receives, so the place of Authentication-Results above or below this field tells who can have
// written it.
const QByteArray kReceived =
    "Received: from mail.example.com (mail.example.com [192.0.2.7])\r\n"
    "\tby mx.plant.example with ESMTPS id 4Xy; Wed, 15 Jun 2011 11:50:01 +0200\r\n";

// Runs the check on a whole mail: the parser supplies both the list of fields in their order and
// the sender's address, whose domain the results must match.
SenderVerdict check(const QByteArray& mail, const QString& trusted = kOurServer) {
    const MailHeader header = MailHeader::parse(mail);
    return checkSender(header.fields(), header.senderAddress(), trusted);
}

// The field that counts is the topmost one with our id, above the first Received line. A field of
// another server above it is skipped. Once ours is found, a lower one is not consulted, even if
// the top one failed, says none or cannot be read. Without any Received line no field counts.
TEST(SenderCheck, HeaderTable) {
    const struct {
        const char* name;
        // The lines above From, in order. Their order is itself under test: the same passing field
        // vouches above kReceived and does nothing below it.
        QByteArray top;
        // Goes into the From line as it is. "ops" has no domain to match, and a value holding
        // "\\r\\nFrom: " makes a second From field, which is refused whatever the results say.
        QByteArray from;
        // True takes one aligned pass in the field that counts, so a dkim signature of another
        // domain beside it does no harm. Anything unclear gives false: a version other than 1,
        // extra words after the id, or a comment or quote left open, since that could hide a dmarc
        // fail behind an earlier pass.
        bool vouched;
    } rows[] = {
        // Passed, by each method.
        {"dmarc pass",
         "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n" + kReceived,
         "ops@example.com", true},
        {"dkim pass, From domain",
         "Authentication-Results: mx.plant.example; dkim=pass header.d=example.com header.s=sel\r\n" +
             kReceived,
         "ops@example.com", true},
        {"dkim pass, parent of the From domain",
         "Authentication-Results: mx.plant.example; dkim=pass header.d=example.com\r\n" + kReceived,
         "ops@mail.example.com", true},
        {"spf pass, mailfrom in the From domain",
         "Authentication-Results: mx.plant.example; spf=pass smtp.mailfrom=bounce@example.com\r\n" +
             kReceived,
         "ops@example.com", true},
        {"spf pass, mailfrom a bare domain",
         "Authentication-Results: mx.plant.example; spf=pass smtp.mailfrom=example.com\r\n" + kReceived,
         "ops@example.com", true},
        // Passed, but not for the From domain.
        {"dkim pass, another domain",
         "Authentication-Results: mx.plant.example; dkim=pass header.d=attacker.example\r\n" + kReceived,
         "ops@example.com", false},
        {"dkim pass, a bare top-level domain is no parent",
         "Authentication-Results: mx.plant.example; dkim=pass header.d=com\r\n" + kReceived,
         "ops@example.com", false},
        {"dkim pass, a child of the From domain",
         "Authentication-Results: mx.plant.example; dkim=pass header.d=mail.example.com\r\n" + kReceived,
         "ops@example.com", false},
        {"spf pass, mailfrom of a subdomain",
         "Authentication-Results: mx.plant.example; spf=pass smtp.mailfrom=x@bounce.example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"dmarc pass for another header.from",
         "Authentication-Results: mx.plant.example; dmarc=pass header.from=attacker.example\r\n" + kReceived,
         "ops@example.com", false},
        // Failed.
        {"every method failed",
         "Authentication-Results: mx.plant.example; dkim=fail header.d=example.com;\r\n"
         " spf=fail smtp.mailfrom=example.com; dmarc=fail header.from=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"dmarc fail outweighs a dkim pass",
         "Authentication-Results: mx.plant.example; dmarc=fail header.from=example.com;\r\n"
         " dkim=pass header.d=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"spf softfail",
         "Authentication-Results: mx.plant.example; spf=softfail smtp.mailfrom=example.com\r\n" + kReceived,
         "ops@example.com", false},
        // None.
        {"no result", "Authentication-Results: mx.plant.example; none\r\n" + kReceived, "ops@example.com",
         false},
        {"no field at all", kReceived, "ops@example.com", false},
        {"no domain in From", "Authentication-Results: mx.plant.example; dmarc=pass\r\n" + kReceived, "ops",
         false},
        // Someone else's server.
        {"another authserv-id",
         "Authentication-Results: mx.attacker.example; dmarc=pass header.from=example.com\r\n" + kReceived,
         "ops@example.com", false},
        {"our id as part of another",
         "Authentication-Results: mx.plant.example.evil; dmarc=pass\r\n" + kReceived, "ops@example.com",
         false},
        // Where the fields stand.
        {"forged field below Received",
         kReceived + "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n",
         "ops@example.com", false},
        {"two fields, the top one fails",
         "Authentication-Results: mx.plant.example; dkim=fail header.d=example.com\r\n"
         "Authentication-Results: mx.plant.example; dkim=pass header.d=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"two fields, a pass in the lower one is not added to the top one",
         "Authentication-Results: mx.plant.example; dmarc=none header.from=example.com\r\n"
         "Authentication-Results: mx.plant.example; dkim=pass header.d=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"ours failed, a forged dmarc pass of our id between it and Received",
         "Authentication-Results: mx.plant.example; spf=fail smtp.mailfrom=example.com; dkim=none\r\n"
         "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"another server's field on top of ours",
         "Authentication-Results: mx.attacker.example; dmarc=fail header.from=example.com\r\n"
         "Authentication-Results: mx.plant.example; dkim=pass header.d=example.com\r\n" +
             kReceived,
         "ops@example.com", true},
        {"ours on top, a forged pass further down",
         "Authentication-Results: mx.plant.example; spf=fail smtp.mailfrom=example.com\r\n" + kReceived +
             "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n",
         "ops@example.com", false},
        {"no Received line: not even the top field counts",
         "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n",
         "ops@example.com", false},
        {"no Received line, ours failed and a forged pass below it",
         "Authentication-Results: mx.plant.example; spf=fail smtp.mailfrom=example.com; dkim=none\r\n"
         "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n",
         "ops@example.com", false},
        // The From field.
        {"a second From with another address",
         "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n" + kReceived,
         "ops@example.com\r\nFrom: Boss <boss@attacker.example>", false},
        {"the same From twice",
         "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n" + kReceived +
             "From: ops@example.com\r\n",
         "ops@example.com", false},
        // Reading the field.
        {"names in any case, id with a final dot and a version",
         "authentication-results: MX.Plant.Example. 1; DKIM/1 = PASS header.D=Example.COM\r\n" + kReceived,
         "ops@example.com", true},
        {"a comment holding a pass does not count",
         "Authentication-Results: mx.plant.example; dkim=fail (was: dkim=pass header.d=example.com; "
         "(nested)) "
         "header.d=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"a quoted reason holding a pass does not count",
         "Authentication-Results: mx.plant.example; dkim=neutral reason=\"x; dkim=pass "
         "header.d=example.com\"\r\n" +
             kReceived,
         "ops@example.com", false},
        {"comments, blanks and quotes everywhere",
         "Authentication-Results: (our mx) mx.plant.example (v1);\r\n"
         "\tdkim (sig 1) = pass (good) header . d = \"example.com\" ; spf=none\r\n" +
             kReceived,
         "ops@example.com", true},
        {"quoted local part in mailfrom",
         "Authentication-Results: mx.plant.example; spf=pass smtp.mailfrom=\"o p\"@example.com\r\n" +
             kReceived,
         "ops@example.com", true},
        {"version 1 written, with a comment",
         "Authentication-Results: mx.plant.example 1 (v1); dmarc=pass header.from=example.com\r\n" +
             kReceived,
         "ops@example.com", true},
        {"version 2 does not count",
         "Authentication-Results: mx.plant.example 2; dmarc=pass header.from=example.com\r\n" + kReceived,
         "ops@example.com", false},
        {"more than a version after the id does not count",
         "Authentication-Results: mx.plant.example 1 x; dmarc=pass header.from=example.com\r\n" + kReceived,
         "ops@example.com", false},
        {"an unclosed comment hides a dmarc fail: the field does not count",
         "Authentication-Results: mx.plant.example; spf=pass smtp.mailfrom=ops@example.com (stray;\r\n"
         " dmarc=fail header.from=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"an unclosed quote hides a dmarc fail: the field does not count",
         "Authentication-Results: mx.plant.example; spf=pass smtp.mailfrom=ops@example.com "
         "reason=\"stray;\r\n"
         " dmarc=fail header.from=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"an unreadable top field is not replaced by a lower one",
         "Authentication-Results: mx.plant.example; (stray dmarc=fail header.from=example.com\r\n"
         "Authentication-Results: mx.plant.example; dmarc=pass header.from=example.com\r\n" +
             kReceived,
         "ops@example.com", false},
        {"several dkim signatures, one aligned",
         "Authentication-Results: mx.plant.example; dkim=pass header.d=esp.example;\r\n"
         " dkim=pass header.d=example.com\r\n" +
             kReceived,
         "ops@example.com", true},
    };
    // EXPECT and not ASSERT, so a failing row does not keep the rest from running. The row name is
    // printed because the line number is the same for all.
    for (const auto& row : rows) {
        const SenderVerdict verdict = check(mailWith(row.top, row.from));
        EXPECT_EQ(verdict.vouched, row.vouched) << row.name << ": " << verdict.reason.toStdString();
        // The reason is filled in for accepted mail too, not just for refusals.
        EXPECT_FALSE(verdict.reason.isEmpty()) << row.name;
    }
}

// Each ground for refusal has its own text, compared in full, so that a reader of the text can
// tell a missing field from one that was found but not counted.
TEST(SenderCheck, RefusalsSayWhy) {
    EXPECT_EQ(check(mailWith(kReceived)).reason,
              u"нет заголовка Authentication-Results от mx.plant.example"_qs);
    // Our id is present but stands below Received. That is told apart from the case before it,
    // where no field with our id exists at all.
    EXPECT_EQ(check(mailWith(kReceived + "Authentication-Results: mx.plant.example; dmarc=pass\r\n")).reason,
              u"заголовок Authentication-Results от mx.plant.example стоит ниже строки Received и не "
              u"учитывается"_qs);
    // When the field counts but nothing in it vouches, the reason quotes the results with their
    // properties, in the order of the field and separated by "; ", after the From domain they were
    // compared with.
    EXPECT_EQ(check(mailWith("Authentication-Results: mx.plant.example; dkim=fail header.d=example.com;"
                             " spf=softfail smtp.mailfrom=x@example.com\r\n" +
                             kReceived))
                  .reason,
              u"mx.plant.example не подтвердил отправителя из домена example.com (dkim=fail "
              u"header.d=example.com; spf=softfail smtp.mailfrom=x@example.com)"_qs);

    // Used twice: first without a Received line, where the field's place proves nothing about its
    // writer, then above kReceived, where it would count.
    const QByteArray pass = "Authentication-Results: mx.plant.example; dmarc=pass\r\n";
    EXPECT_EQ(check(mailWith(pass)).reason,
              u"в письме нет строки Received: заголовок Authentication-Results от mx.plant.example мог "
              u"написать сам отправитель"_qs);
    // Even the same address twice is refused, and the reason names the From fields although a
    // dmarc pass stands in the right place.
    EXPECT_EQ(check(mailWith(pass + kReceived, "ops@example.com\r\nFrom: ops@example.com")).reason,
              u"в письме больше одного заголовка From"_qs);
    // The version found is quoted in the reason, so the text changes with the field.
    EXPECT_EQ(
        check(mailWith("Authentication-Results: mx.plant.example 2; dmarc=pass\r\n" + kReceived)).reason,
        u"заголовок Authentication-Results от mx.plant.example версии 2 не учитывается"_qs);
    // The pass was read before the comment opened, and still the field is dropped as a whole: what
    // the open comment swallowed is unknown.
    EXPECT_EQ(
        check(mailWith("Authentication-Results: mx.plant.example; dmarc=pass (x\r\n" + kReceived)).reason,
        u"в заголовке Authentication-Results от mx.plant.example не закрыт комментарий или кавычки; "
        u"заголовок не учитывается"_qs);
}

// Tests the reader alone, without judging trust or position: it splits the field into id, version
// and results, and reports whether it could read to the end.
TEST(AuthenticationResults, FieldIsReadAsWritten) {
    // The value holds four entries after the id. It mixes a comment, a quoted value with a blank,
    // capitals and an entry without "=" to show what each turns into.
    const auto field = parseAuthenticationResults(
        " mx.plant.example 1; dkim=pass (2048-bit key) reason=\"ok\" header.d=example.com header.s=\"s 1\";"
        " SPF=SoftFail smtp.mailfrom=a@b.example; broken; arc=none");
    // The lines below dereference the optional, so the test has to stop here if there is none.
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->authservId, QByteArray("mx.plant.example"));
    // Three results from four entries: "broken" has no method=result form and is left out, and the
    // reader goes on to arc after it.
    ASSERT_EQ(field->results.size(), 3);
    EXPECT_EQ(field->results[0].method, QByteArray("dkim"));
    EXPECT_EQ(field->results[0].result, QByteArray("pass"));
    EXPECT_EQ(field->results[0].property("header.d"), QByteArray("example.com"));
    // The quotes are taken off and the blank inside them is kept.
    EXPECT_EQ(field->results[0].property("header.s"), QByteArray("s 1"));
    // A reason stands beside the properties but is not one of them, so asking for it gives
    // nothing.
    EXPECT_EQ(field->results[0].property("reason"), std::nullopt);
    // Method and result come out in lower case, SPF=SoftFail as spf and softfail, so users of the
    // reader can compare them directly.
    EXPECT_EQ(field->results[1].method, QByteArray("spf"));
    EXPECT_EQ(field->results[1].result, QByteArray("softfail"));
    EXPECT_EQ(field->results[2].method, QByteArray("arc"));

    // Without an id before the first ";" there is no field at all, even if a result follows.
    // Comments do not count as an id.
    for (const char* unreadable : {"", "   ", "(only a comment)", "; dkim=pass"})
        EXPECT_FALSE(parseAuthenticationResults(unreadable).has_value()) << unreadable;
    EXPECT_EQ(field->version, QByteArray("1"));
    // The dropped entry does not make the field incomplete; that is kept for a comment or quote
    // left open.
    EXPECT_TRUE(field->complete);

    // What stands between the id and the first ";" is the version, as written.
    const struct {
        const char* value;
        // Nothing between id and ";" gives nullopt, and a comment there counts as nothing. An
        // empty quoted string is different: something was written, so the version is present and
        // empty. "1 x" is kept whole, which lets the sender check refuse it instead of taking it
        // for version 1.
        std::optional<QByteArray> version;
    } versions[] = {
        {"mx; dkim=pass", std::nullopt},          {"mx (c) ; dkim=pass", std::nullopt},
        {"mx 2; dkim=pass", QByteArray("2")},     {"mx (c) 1 (d); dkim=pass", QByteArray("1")},
        {"mx 1 x; dkim=pass", QByteArray("1 x")}, {"mx \"\"; dkim=pass", QByteArray("")},
    };
    for (const auto& row : versions) {
        const auto f = parseAuthenticationResults(row.value);
        ASSERT_TRUE(f.has_value()) << row.value;
        EXPECT_EQ(f->version, row.version) << row.value;
        // Whatever stands in the version's place, the results after the ";" are still read;
        // refusing a version is left to the sender check.
        EXPECT_EQ(f->results.size(), 1) << row.value;
    }

    // A comment or quote never closed ends the field without reading past it, and says so.
    const struct {
        const char* value;
        // False when the end of the value was reached inside a comment or quote. In "(a (b) c" the
        // inner comment closes but the outer one does not, and in "(a \\)" the escaped bracket
        // closes nothing, so both are incomplete.
        bool complete;
        // Counts what was read up to the open comment or quote. In "dkim=pass (open; spf=fail" the
        // ";" belongs to the comment, so spf is not seen and one result is left. Where an escaped
        // bracket or quote is followed by a real closing one, reading goes on and both results
        // appear.
        qsizetype results;
    } ends[] = {
        {"mx; dkim=pass (open; spf=fail", false, 1},
        {"mx; dkim=pass (a (b) c; spf=fail", false, 1},
        {"mx; dkim=pass (a \\); spf=fail", false, 1},
        {"mx; dkim=pass header.d=\"open; spf=fail", false, 1},
        {"mx; dkim=pass header.d=\"a\\\"; spf=fail", false, 1},
        {"mx; dkim=pass (a (b) \\) c); spf=fail", true, 2},
        {"mx; dkim=pass header.d=\"a\\\"b\"; spf=fail", true, 2},
    };
    for (const auto& row : ends) {
        // An unclosed field still yields a value, with the results read so far. A caller therefore
        // has to look at complete before it relies on them.
        const auto f = parseAuthenticationResults(row.value);
        ASSERT_TRUE(f.has_value()) << row.value;
        EXPECT_EQ(f->complete, row.complete) << row.value;
        EXPECT_EQ(f->results.size(), row.results) << row.value;
    }
}

}  // namespace
