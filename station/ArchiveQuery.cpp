/*
 * Turns the text of an archive query into a parsed tag or alarm query, or throws QuerySyntaxError
 * naming the character where reading stopped. The text's prefix picks the road: a tag query is
 * read by position in one pass, while an alarm query is first split into tokens as a whole and
 * then matched against one fixed SELECT shape. Both get their times from the same UTC conversions,
 * which check the shape of the text first and the calendar second. Offsets count from the start of
 * the whole text on either road, so an error position includes the prefix.
 */
#include "station/ArchiveQuery.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bl::station {
namespace {

// The two query prefixes are compared exactly, letter case included; the view prefix is compared
// without regard to case.
constexpr std::string_view kTagPrefix = "TAG:R,";
constexpr std::string_view kAlarmPrefix = "ALARMVIEW:";
constexpr std::string_view kViewPrefix = "AlgView";

// --- time texts

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number written by the digits text[pos, pos + n).
int digitsAt(std::string_view text, std::size_t pos, std::size_t n) {
    // Nothing is checked here: the caller must have matched the text against a pattern first, so
    // that these are digits within the text. The callers ask for at most four digits, so the int
    // cannot overflow.
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (text[pos + i] - '0');
    return v;
}

// True when text matches `pattern`, in which '9' stands for a digit and every other character for
// itself.
bool matchesPattern(std::string_view text, std::string_view pattern) {
    // Equal lengths are what allow pattern[i] to be read in the loop below.
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !isDigit(text[i]) : text[i] != pattern[i])
            return false;
    }
    return true;
}

// Seconds since 1970 of a text already known to match "9999-99-99 99:99:99".
std::optional<std::int64_t> secondsOf(std::string_view text) {
    using namespace std::chrono;
    // Impossible dates such as 2023-02-29 can be built without an error; date.ok() below finds
    // them.
    const year_month_day date{year{digitsAt(text, 0, 4)}, month{static_cast<unsigned>(digitsAt(text, 5, 2))},
                              day{static_cast<unsigned>(digitsAt(text, 8, 2))}};
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    // Year 0000 fits the pattern and is a valid chrono year, so it needs its own test. 24:00:00
    // and a leap second's :60 are refused too.
    if (int(date.year()) < 1 || !date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Days before 1970 count negative, and the time of day is still added forwards. 1970-01-02
    // 00:00:01 gives 1 * 86400 + 1 = 86401.
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    return days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

// --- errors

// The position (from 1, in characters) of byte `offset` of the UTF-8 text.
std::size_t characterPosition(std::string_view text, std::size_t offset) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted. In "é," the comma is at byte offset 2,
    // and its position is 2, since the second byte of é adds nothing.
    std::size_t position = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++position;
    return position;
}

// Never returns, so callers need no return value after it. An offset equal to the text's size is
// allowed and gives the position just after the last character.
[[noreturn]] void refuse(std::string_view text, std::size_t offset, const std::string& what) {
    throw QuerySyntaxError("Syntax error in query: " + what + " at position " +
                           std::to_string(characterPosition(text, offset)));
}

// --- TAG:R,'<tag>',<start>,<end>

TagQuery parseTagQuery(std::string_view text) {
    // Both lambdas move this one position forward, so their calls must follow the order of the
    // query's parts. No blanks are skipped between the parts.
    std::size_t pos = kTagPrefix.size();
    const auto expectChar = [&](char c, const char* what) {
        if (pos >= text.size() || text[pos] != c)
            refuse(text, pos, std::string("expected ") + what);
        ++pos;
    };
    const auto timeStamp = [&](const char* which) {
        constexpr std::string_view kPattern = "9999-99-99 99:99:99.999";
        // Near the end of the text substr gives a shorter piece, which then fails the pattern's
        // length check. pos never passes text.size(), where substr would throw an exception of its
        // own.
        const std::string_view piece = text.substr(pos, kPattern.size());
        if (!matchesPattern(piece, kPattern))
            refuse(text, pos, std::string("expected the ") + which + " as YYYY-MM-DD HH:MM:SS.mmm");
        // The shape is already known to match, so a failure here means an impossible date or time
        // and gets its own message.
        const auto ms = parseUtcMillis(piece);
        if (!ms)
            refuse(text, pos,
                   std::string("the ") + which + " '" + std::string(piece) + "' is no valid date and time");
        pos += kPattern.size();
        return *ms;
    };

    TagQuery query;
    expectChar('\'', "an apostrophe before the tag name");
    // The first apostrophe ends the tag: doubling is not understood here, unlike in the texts of
    // an alarm query. An empty tag ('') is accepted.
    const std::size_t close = text.find('\'', pos);
    if (close == std::string_view::npos)
        refuse(text, text.size(), "expected an apostrophe after the tag name");
    query.tag = std::string(text.substr(pos, close - pos));
    pos = close + 1;
    expectChar(',', "',' after the tag name");
    query.fromMs = timeStamp("start");
    expectChar(',', "',' after the start");
    query.toMs = timeStamp("end");
    // Even a trailing blank is refused.
    if (pos != text.size())
        refuse(text, pos, "unexpected text after the end of the query");
    return query;
}

// --- ALARMVIEW: SQL tokens

enum class TokenKind { Word, Number, Text, Symbol, End };

// The spelling points into the query text, which must outlive the token. The value is a copy,
// because doubled apostrophes make it differ from what is written.
struct Token {
    TokenKind kind;
    std::string_view spelling;  // as written, apostrophes included for a text
    std::string value;          // a text's contents ('' read as ')
    std::size_t offset;         // in the whole query text
};

// Plain ASCII ranges, independent of the locale: a letter such as é outside apostrophes ends as an
// unexpected character in tokenize.
bool isWordStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isWordChar(char c) {
    return isWordStart(c) || isDigit(c);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits everything after `from` before any grammar is checked, so a bad character late in the
// text is reported ahead of a wrong keyword earlier on.
std::vector<Token> tokenize(std::string_view text, std::size_t from) {
    std::vector<Token> tokens;
    std::size_t pos = from;
    while (true) {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
        if (pos >= text.size())
            break;
        const std::size_t start = pos;
        const char c = text[pos];
        if (isWordStart(c)) {
            while (pos < text.size() && isWordChar(text[pos])) ++pos;
            tokens.push_back({TokenKind::Word, text.substr(start, pos - start), {}, start});
        } else if (isDigit(c)) {
            while (pos < text.size() && isDigit(text[pos])) ++pos;
            // Refuses 12a and 1.5 instead of splitting them into two tokens. A sign is a symbol of
            // its own, so a number token holds digits only.
            if (pos < text.size() && (isWordChar(text[pos]) || text[pos] == '.'))
                refuse(text, start, "malformed number");
            tokens.push_back({TokenKind::Number, text.substr(start, pos - start), {}, start});
        } else if (c == '\'') {
            std::string value;
            ++pos;
            while (true) {
                if (pos >= text.size())
                    refuse(text, start, "unterminated text");
                if (text[pos] == '\'') {
                    // Two apostrophes in a row stand for one and do not end the text: 'it''s'
                    // gives the value it's.
                    if (pos + 1 < text.size() && text[pos + 1] == '\'') {
                        value += '\'';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                value += text[pos++];
            }
            tokens.push_back({TokenKind::Text, text.substr(start, pos - start), std::move(value), start});
        } else if ((c == '-' && text.substr(pos, 2) == "--") || (c == '/' && text.substr(pos, 2) == "/*")) {
            // Tested before the symbols, since "--" would otherwise pass as two '-' tokens.
            refuse(text, start, "comments are not allowed");
        } else if (c == '*' || c == '=' || c == '<' || c == '>' || c == ',' || c == ';' || c == '(' ||
                   c == ')' || c == '-' || c == '+' || c == '.') {
            // More symbols are let through than the grammar uses, so that the parser can say what
            // it expected instead: a closing ';' is answered with "expected the end of the query,
            // found ';'".
            tokens.push_back({TokenKind::Symbol, text.substr(start, 1), {}, start});
            ++pos;
        } else {
            // As an unsigned value, a byte of 0x80 or more falls into the hexadecimal form. Of a
            // multi-byte character only the first byte is shown.
            const auto byte = static_cast<unsigned char>(c);
            char shown[8];
            std::snprintf(shown, sizeof shown, byte < 0x20 || byte >= 0x7F ? "0x%02X" : "'%c'", byte);
            refuse(text, start, std::string("unexpected character ") + shown);
        }
    }
    // The parser relies on this last token: it always has one to look at, and errors at the end
    // get a position.
    tokens.push_back({TokenKind::End, {}, {}, text.size()});
    return tokens;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Recursive descent over the tokens of the SQL part; one token of look-ahead.
class AlarmParser {
  public:
    // The tokens must come from tokenize on this same text, because their offsets are turned into
    // error positions in it.
    AlarmParser(std::string_view text, std::vector<Token> tokens) : text_(text), tokens_(std::move(tokens)) {}

    // Only this order is accepted: the optional message number, then the upper time limit, then
    // the lower one, both exclusive. Whether the limits leave a span between them is not checked.
    AlarmQuery parse() {
        AlarmQuery query;
        keyword("SELECT");
        symbol('*');
        keyword("FROM");
        query.view = viewName();
        keyword("WHERE");
        if (isWord("MsgNr")) {
            next();
            symbol('=');
            query.msgNr = wholeNumber("a message number");
            keyword("AND");
        }
        keyword("DateTime");
        symbol('<');
        query.beforeSeconds = dateTimeText();
        keyword("AND");
        keyword("DateTime");
        symbol('>');
        query.afterSeconds = dateTimeText();
        keyword("ORDER");
        keyword("BY");
        keyword("DateTime");
        if (isWord("ASC"))
            next();
        // DESC ends up here, since ascending order is the only one accepted, with or without ASC.
        if (peek().kind != TokenKind::End)
            refuse(text_, peek().offset, "expected the end of the query, found " + shown(peek()));
        return query;
    }

  private:
    const Token& peek() const { return tokens_[index_]; }
    // Returns the current token and steps past it, but stays on the End token, so the index cannot
    // leave the vector.
    const Token& next() { return tokens_[index_ < tokens_.size() - 1 ? index_++ : index_]; }

    bool isWord(std::string_view word) const {
        return peek().kind == TokenKind::Word && sameWord(peek().spelling, word);
    }

    static std::string shown(const Token& token) {
        return token.kind == TokenKind::End ? std::string("the end of the query")
                                            : "'" + std::string(token.spelling) + "'";
    }

    [[noreturn]] void expected(const std::string& what) const {
        refuse(text_, peek().offset, "expected " + what + ", found " + shown(peek()));
    }

    void keyword(std::string_view word) {
        if (!isWord(word))
            expected(std::string(word));
        next();
    }

    void symbol(char c) {
        if (peek().kind != TokenKind::Symbol || peek().spelling[0] != c)
            expected(std::string("'") + c + "'");
        next();
    }

    std::string viewName() {
        // The reference stays good after next(), which moves the index and leaves the vector
        // alone.
        const Token& token = peek();
        if (token.kind != TokenKind::Word || token.spelling.size() < kViewPrefix.size() ||
            !sameWord(token.spelling.substr(0, kViewPrefix.size()), kViewPrefix))
            expected("an alarm view AlgView...");
        next();
        // The rest of the name keeps its letter case: algviewX1 gives X1, and AlgView alone gives
        // an empty name.
        return std::string(token.spelling.substr(kViewPrefix.size()));
    }

    std::int64_t wholeNumber(const char* what) {
        const Token& token = peek();
        if (token.kind != TokenKind::Number)
            expected(what);
        std::int64_t value = 0;
        const char* end = token.spelling.data() + token.spelling.size();
        // The token holds digits only, so this can fail only by overflow: 9223372036854775807 is
        // the largest number accepted.
        const auto [ptr, ec] = std::from_chars(token.spelling.data(), end, value);
        if (ec != std::errc() || ptr != end)
            refuse(text_, token.offset, std::string(what) + " out of range");
        next();
        return value;
    }

    std::int64_t dateTimeText() {
        const Token& token = peek();
        if (token.kind != TokenKind::Text)
            expected("a date and time 'YYYY-MM-DD HH:MM:SS'");
        // Reads the value, which is free of the apostrophes. A wrong shape and an impossible date
        // get the same message.
        const auto seconds = parseUtcSeconds(token.value);
        if (!seconds)
            refuse(text_, token.offset,
                   "expected a date and time 'YYYY-MM-DD HH:MM:SS', found " + shown(token));
        next();
        return *seconds;
    }

    std::string_view text_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
};

}  // namespace

// The whole text is handed on, prefix included, to keep error positions right. A text shorter than
// a prefix simply differs from it, so an empty one is refused at position 1.
ArchiveQuery parseArchiveQuery(std::string_view text) {
    if (text.substr(0, kTagPrefix.size()) == kTagPrefix)
        return parseTagQuery(text);
    if (text.substr(0, kAlarmPrefix.size()) == kAlarmPrefix)
        return AlarmParser(text, tokenize(text, kAlarmPrefix.size())).parse();
    refuse(text, 0, "a query begins with TAG:R, or ALARMVIEW:");
}

std::optional<std::int64_t> parseUtcSeconds(std::string_view text) {
    if (!matchesPattern(text, "9999-99-99 99:99:99"))
        return std::nullopt;
    return secondsOf(text);
}

std::optional<std::int64_t> parseUtcMillis(std::string_view text) {
    if (!matchesPattern(text, "9999-99-99 99:99:99.999"))
        return std::nullopt;
    // The first 19 characters are the date and time, the dot is at 19 and the milliseconds start
    // at 20.
    const auto seconds = secondsOf(text.substr(0, 19));
    if (!seconds)
        return std::nullopt;
    // The milliseconds are added before 1970 as well: 1969-12-31 23:59:59.999 is -1 * 1000 + 999 =
    // -1.
    return *seconds * 1000 + digitsAt(text, 20, 3);
}

std::string formatUtcMillis(std::int64_t ms) {
    using namespace std::chrono;
    std::int64_t days = ms / 86'400'000;
    std::int64_t rest = ms % 86'400'000;
    // Division rounds towards zero, so a time before 1970 leaves a negative rest and must borrow a
    // day. For -1, day 0 and rest -1 become day -1 and rest 86399999, which prints as 1969-12-31
    // 23:59:59.999.
    if (rest < 0) {
        rest += 86'400'000;
        --days;
    }
    const year_month_day date{sys_days{std::chrono::days{days}}};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(rest / 3'600'000),
                  int(rest / 60'000 % 60), int(rest / 1000 % 60), int(rest % 1000));
    return buf;
}

}  // namespace bl::station
