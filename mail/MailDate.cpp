#include "mail/MailDate.h"

#include <QDate>
#include <QTime>
#include <cstring>

namespace bl::mail {

namespace {

// One piece of a Date value, as the blanks and comments between the pieces leave it.
struct Token {
    enum Kind { End, Word, Number, Mark, Bad };
    Kind kind = End;
    qsizetype length = 0;  // Word, Number: how many letters or digits
    int value = 0;         // Number: its value, from the first nine digits
    char mark = 0;         // Mark: one of , : + -
    char word[10] = {};    // Word: its first nine letters in small letters
    bool spaced = false;   // blanks or a comment stand before it
};

// Splits a Date value into tokens in one pass. Blanks, line breaks of a folded header and
// comments (nested, with quoted pairs) only separate tokens; a comment that is never closed, a
// ')' outside one, or any character that has no place in a date gives a Bad token.
class Lexer {
  public:
    explicit Lexer(const QByteArray& text) : p_(text.constData()), end_(p_ + text.size()) {}

    Token next() {
        Token t;
        const char* start = p_;
        if (!skipBlanksAndComments()) {
            t.kind = Token::Bad;
            return t;
        }
        t.spaced = p_ != start;
        if (p_ == end_)
            return t;
        const char c = *p_;
        if (isLetter(c)) {
            t.kind = Token::Word;
            while (p_ != end_ && isLetter(*p_)) {
                if (t.length < qsizetype(sizeof t.word) - 1)
                    t.word[t.length] = char(*p_ | 0x20);
                ++t.length;
                ++p_;
            }
        } else if (isDigit(c)) {
            t.kind = Token::Number;
            while (p_ != end_ && isDigit(*p_)) {
                if (t.length < 9)
                    t.value = t.value * 10 + (*p_ - '0');
                ++t.length;
                ++p_;
            }
        } else if (c == ',' || c == ':' || c == '+' || c == '-') {
            t.kind = Token::Mark;
            t.mark = c;
            ++p_;
        } else {
            t.kind = Token::Bad;
        }
        return t;
    }

  private:
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // False on a comment that the text ends inside.
    bool skipBlanksAndComments() {
        while (p_ != end_) {
            if (isBlank(*p_)) {
                ++p_;
            } else if (*p_ == '(') {
                int depth = 0;
                for (; p_ != end_; ++p_) {
                    if (*p_ == '\\') {
                        if (++p_ == end_)
                            return false;
                    } else if (*p_ == '(') {
                        ++depth;
                    } else if (*p_ == ')' && --depth == 0) {
                        break;
                    }
                }
                if (p_ == end_)
                    return false;
                ++p_;
            } else {
                break;
            }
        }
        return true;
    }

    const char* p_;
    const char* end_;
};

bool isMark(const Token& t, char mark) {
    return t.kind == Token::Mark && t.mark == mark;
}

bool isWord(const Token& t, const char* word) {
    return t.kind == Token::Word && t.length < qsizetype(sizeof t.word) && std::strcmp(t.word, word) == 0;
}

// 1 to 7 (Monday first) for a day name, short or in full; 0 for any other token.
int dayOf(const Token& t) {
    static const char* const names[][2] = {{"mon", "monday"},   {"tue", "tuesday"}, {"wed", "wednesday"},
                                           {"thu", "thursday"}, {"fri", "friday"},  {"sat", "saturday"},
                                           {"sun", "sunday"}};
    for (int i = 0; i < 7; ++i) {
        if (isWord(t, names[i][0]) || isWord(t, names[i][1]))
            return i + 1;
    }
    return 0;
}

// 1 to 12 for a month name, short or in full; 0 for any other token.
int monthOf(const Token& t) {
    static const char* const names[][2] = {{"jan", "january"}, {"feb", "february"}, {"mar", "march"},
                                           {"apr", "april"},   {"may", "may"},      {"jun", "june"},
                                           {"jul", "july"},    {"aug", "august"},   {"sep", "september"},
                                           {"oct", "october"}, {"nov", "november"}, {"dec", "december"}};
    for (int i = 0; i < 12; ++i) {
        if (isWord(t, names[i][0]) || isWord(t, names[i][1]))
            return i + 1;
    }
    return 0;
}

// The offset in minutes of a zone name; for a name not listed here (a military letter, "CET",
// "MSK" ...) RFC 5322 says the offset is not known, which reads as -0000.
int namedZoneMinutes(const Token& t) {
    static const struct {
        const char* name;
        int minutes;
    } zones[] = {{"est", -5 * 60}, {"edt", -4 * 60}, {"cst", -6 * 60}, {"cdt", -5 * 60},
                 {"mst", -7 * 60}, {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60}};
    for (const auto& z : zones) {
        if (isWord(t, z.name))
            return z.minutes;
    }
    return 0;
}

// A zone name stands alone, in letters only; longer words are not zones but text.
bool isZoneName(const Token& t) {
    return t.kind == Token::Word && t.length <= 5;
}

// Reads the hhmm (or hh:mm) after a zone's sign, `sign` being the sign's token. Nothing may stand
// between the sign and its digits. Hours run to 99 as the grammar allows; minutes must be below 60.
std::optional<int> numericZoneMinutes(Lexer& lex, const Token& sign) {
    const Token digits = lex.next();
    if (digits.kind != Token::Number || digits.spaced)
        return std::nullopt;
    int hours = 0;
    int minutes = 0;
    if (digits.length == 4) {
        hours = digits.value / 100;
        minutes = digits.value % 100;
    } else if (digits.length == 2) {
        const Token colon = lex.next();
        const Token rest = lex.next();
        if (!isMark(colon, ':') || colon.spaced || rest.kind != Token::Number || rest.length != 2 ||
            rest.spaced)
            return std::nullopt;
        hours = digits.value;
        minutes = rest.value;
    } else {
        return std::nullopt;
    }
    if (minutes >= 60)
        return std::nullopt;
    const int total = hours * 60 + minutes;
    return sign.mark == '-' ? -total : total;
}

}  // namespace

std::optional<QDateTime> parseMailDate(const QByteArray& raw) {
    Lexer lex(raw);
    Token t = lex.next();

    // [day-name [","]]: the name is checked to be one, but which day it names does not matter.
    if (t.kind == Token::Word) {
        if (dayOf(t) == 0)
            return std::nullopt;
        t = lex.next();
        if (isMark(t, ','))
            t = lex.next();
    }

    // day month year
    if (t.kind != Token::Number || t.length > 2)
        return std::nullopt;
    const int day = t.value;
    const int month = monthOf(lex.next());
    if (month == 0)
        return std::nullopt;
    t = lex.next();
    if (t.kind != Token::Number || t.length < 2 || t.length > 4)
        return std::nullopt;
    int year = t.value;
    if (t.length == 2)
        year += year < 50 ? 2000 : 1900;
    else if (t.length == 3)
        year += 1900;
    if (year < 1900)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;

    // hour ":" minute [":" second]
    t = lex.next();
    if (t.kind != Token::Number || t.length > 2 || t.value > 23)
        return std::nullopt;
    const int hour = t.value;
    if (!isMark(lex.next(), ':'))
        return std::nullopt;
    t = lex.next();
    if (t.kind != Token::Number || t.length != 2 || t.value > 59)
        return std::nullopt;
    const int minute = t.value;
    int second = 0;
    t = lex.next();
    if (isMark(t, ':')) {
        t = lex.next();
        if (t.kind != Token::Number || t.length != 2 || t.value > 60)
            return std::nullopt;
        second = t.value == 60 ? 59 : t.value;  // a leap second is kept in its minute
        t = lex.next();
    }

    // [zone]: +hhmm, +hh:mm, a zone name, "GMT+hhmm"; an optional zone name after an offset is
    // only a remark. No zone at all reads as -0000.
    int offsetMinutes = 0;
    if (isMark(t, '+') || isMark(t, '-')) {
        const auto offset = numericZoneMinutes(lex, t);
        if (!offset)
            return std::nullopt;
        offsetMinutes = *offset;
        t = lex.next();
        if (isZoneName(t) && t.spaced)
            t = lex.next();
    } else if (isZoneName(t)) {
        const bool universal = isWord(t, "gmt") || isWord(t, "ut") || isWord(t, "utc");
        offsetMinutes = namedZoneMinutes(t);
        t = lex.next();
        if (universal && !t.spaced && (isMark(t, '+') || isMark(t, '-'))) {
            const auto offset = numericZoneMinutes(lex, t);
            if (!offset)
                return std::nullopt;
            offsetMinutes = *offset;
            t = lex.next();
        }
    }
    if (t.kind != Token::End)
        return std::nullopt;

    const QDateTime utc(date, QTime(hour, minute, second), Qt::UTC);
    return utc.addSecs(-qint64(offsetMinutes) * 60).toLocalTime();
}

}  // namespace bl::mail
