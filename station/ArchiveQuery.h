#pragma once
// The query language of the archive stand-in, and the archive's time texts. No Qt here.
//
// Two kinds of query text are accepted, and nothing else:
//
//   TAG:R,'<tag>',<start>,<end>
//       <tag>           any characters but the apostrophe (UTF-8; may be empty)
//       <start>, <end>  YYYY-MM-DD HH:MM:SS.mmm, UTC
//     Exactly this form: no blanks anywhere but the one inside each time stamp.
//
//   ALARMVIEW:SELECT * FROM AlgView<suffix> WHERE [MsgNr = <n> AND]
//             DateTime < '<end>' AND DateTime > '<start>' ORDER BY DateTime [ASC]
//       <suffix>        letters, digits and '_' directly after AlgView (may be empty)
//       <n>             decimal digits (a whole number that fits 64 bits)
//       <start>, <end>  YYYY-MM-DD HH:MM:SS in apostrophes, UTC
//     After "ALARMVIEW:" the text is read as SQL tokens: blanks, tabs and line breaks may stand
//     between any two tokens and are needed only between two words; keywords and the names
//     AlgView..., MsgNr and DateTime are matched without regard to case. The conditions stand in
//     this order. Anything else is refused: other columns, OR, ';', comments, UNION, quoted names,
//     a text where a number stands, a date-time text of another form, words after the end.
//
// A refused text throws QuerySyntaxError, whose what() begins with "Syntax error in query: " and
// says what was expected where (positions count characters from 1).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace bl::station {

struct TagQuery {
    std::string tag;
    std::int64_t fromMs = 0;  // milliseconds since 1970-01-01 00:00:00 UTC, inclusive
    std::int64_t toMs = 0;    // inclusive
};

struct AlarmQuery {
    std::string view;  // the suffix after AlgView, as written
    std::optional<std::int64_t> msgNr;
    std::int64_t beforeSeconds = 0;  // DateTime < this (seconds since 1970 UTC)
    std::int64_t afterSeconds = 0;   // DateTime > this
};

using ArchiveQuery = std::variant<TagQuery, AlarmQuery>;

class QuerySyntaxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses a query text (UTF-8). Throws QuerySyntaxError.
ArchiveQuery parseArchiveQuery(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" as seconds since 1970 UTC; nullopt for any other form or a date or time
// that does not exist (2011-02-29, 24:00:00). Years 0001 to 9999.
std::optional<std::int64_t> parseUtcSeconds(std::string_view text);
// "YYYY-MM-DD HH:MM:SS.mmm" (exactly three digits) as milliseconds since 1970 UTC.
std::optional<std::int64_t> parseUtcMillis(std::string_view text);
// The inverse of parseUtcMillis.
std::string formatUtcMillis(std::int64_t ms);

}  // namespace bl::station
