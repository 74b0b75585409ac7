#include "mail/AuthenticationResults.h"

#include <QByteArrayList>

namespace bl::mail {

namespace {

// The field split into what matters: words (atoms, dot-atoms, quoted strings and what is glued to
// them), ";" and "=". Comments and blanks only separate words.
struct Token {
    enum Kind { Word, Semicolon, Equals } kind;
    QByteArray text;
};

struct Tokens {
    QList<Token> list;
    // False when a comment or a quoted string is still open at the end of the value.
    bool complete = true;
};

Tokens tokens(const QByteArray& value) {
    Tokens result;
    QList<Token>& out = result.list;
    QByteArray word;
    bool inWord = false;
    const auto endWord = [&] {
        if (inWord)
            out.append({Token::Word, word});
        word.clear();
        inWord = false;
    };
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = value[i];
        if (c == '(') {
            // A comment, nested ones inside it; it ends the word before it.
            endWord();
            int depth = 1;
            for (++i; i < n && depth > 0; ++i) {
                if (value[i] == '\\')
                    ++i;
                else if (value[i] == '(')
                    ++depth;
                else if (value[i] == ')')
                    --depth;
            }
            if (depth > 0)
                result.complete = false;
            --i;
        } else if (c == '"') {
            // A quoted string is part of the word it stands in ("a b"@example.com is one value).
            inWord = true;
            for (++i; i < n && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < n)
                    ++i;
                word.append(value[i]);
            }
            if (i >= n)
                result.complete = false;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            endWord();
        } else if (c == ';' || c == '=') {
            endWord();
            out.append({c == ';' ? Token::Semicolon : Token::Equals, QByteArray()});
        } else {
            word.append(c);
            inWord = true;
        }
    }
    endWord();
    return result;
}

// "key=value" pairs of one result, the key made of the words before "=" (so that "header . d" and
// "dkim / 1" read as written without blanks). A pair that lacks its value ends the result.
QList<QPair<QByteArray, QByteArray>> pairs(const QList<Token>& segment) {
    QList<QPair<QByteArray, QByteArray>> out;
    QByteArray key;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const Token& t = segment[i];
        if (t.kind == Token::Word) {
            key += t.text;
            continue;
        }
        if (key.isEmpty() || i + 1 >= segment.size() || segment[i + 1].kind != Token::Word)
            break;
        out.append({key, segment[i + 1].text});
        key.clear();
        ++i;
    }
    return out;
}

}  // namespace

std::optional<QByteArray> AuthenticationResult::property(const QByteArray& name) const {
    for (const auto& p : properties) {
        if (p.first == name)
            return p.second;
    }
    return std::nullopt;
}

std::optional<AuthenticationResultsField> parseAuthenticationResults(const QByteArray& value) {
    const Tokens all = tokens(value);
    QList<QList<Token>> segments(1);
    for (const Token& t : all.list) {
        if (t.kind == Token::Semicolon)
            segments.append(QList<Token>());
        else
            segments.last().append(t);
    }
    // authserv-id [version]
    const QList<Token>& head = segments.first();
    if (head.isEmpty() || head.first().kind != Token::Word || head.first().text.isEmpty())
        return std::nullopt;
    AuthenticationResultsField field;
    field.authservId = head.first().text;
    field.complete = all.complete;
    if (head.size() > 1) {
        QByteArrayList rest;
        for (qsizetype i = 1; i < head.size(); ++i)
            rest.append(head[i].kind == Token::Word ? head[i].text : QByteArray("="));
        field.version = rest.join(' ');
    }

    for (qsizetype s = 1; s < segments.size(); ++s) {
        const auto kv = pairs(segments[s]);
        if (kv.isEmpty())
            continue;  // "none", or nothing readable
        AuthenticationResult r;
        r.method = kv.first().first.toLower();
        if (const qsizetype slash = r.method.indexOf('/'); slash >= 0)
            r.method.truncate(slash);
        r.result = kv.first().second.toLower();
        for (qsizetype i = 1; i < kv.size(); ++i) {
            const QByteArray name = kv[i].first.toLower();
            if (name != "reason")
                r.properties.append({name, kv[i].second});
        }
        field.results.append(r);
    }
    return field;
}

}  // namespace bl::mail
