#pragma once
// The station's archives, tag logging and alarm logging, for one catalog: the SQLite database
// DIR/<catalog>.db, where the catalog is the station's data source name followed by "R". The
// `station` tool writes it (ArchiveWriter); the program reads it through the archive stand-in
// (ArchiveStandIn.h), while the tool may go on writing: the database runs in WAL mode. No Qt here.
//
// Layout:
//   tag_values(id INTEGER PRIMARY KEY, tag TEXT, ts INTEGER, value REAL)
//       one archived value. id rises in archiving order; ts is milliseconds since 1970-01-01 UTC;
//       value is NULL for a value that was not valid. Index tag_values_by_time(tag, ts).
//   alarm_views(suffix TEXT PRIMARY KEY COLLATE NOCASE)
//       the alarm views AlgView<suffix> of the catalog; "Rus" is there from the start.
//   alarms(id INTEGER PRIMARY KEY, view TEXT COLLATE NOCASE, <kAlarmColumns>)
//       one alarm message of a view. id rises in the order the messages were added. MsgNr, State,
//       DateTime (seconds since 1970-01-01 UTC) and Ms are integers; every other column keeps the
//       type it was given: NULL, INTEGER, REAL or TEXT (UTF-8). Index alarms_by_time(view, DateTime).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bl::station {

inline constexpr const char* kDefaultAlarmView = "Rus";

// The columns of an alarm view, by position. Positions 7 to 16 hold PValue1..10, 17 to 26
// PText1..10, 37 to 46 the message text blocks 1..10; 49 to 54 the background and text colours of
// state 1, of states 2 and 4, of states 3 and 16; 61 to 64 the state texts of states 1, 2, 4, 3.
inline constexpr int kAlarmColumnCount = 65;
inline constexpr int kFirstFreeAlarmColumn = 4;  // 0 to 3: MsgNr, State, DateTime, Ms
inline constexpr std::array<const char*, kAlarmColumnCount> kAlarmColumns = {
    "MsgNr",       "State",      "DateTime",    "Ms",         "Instance",   "Flags1",     "Flags2",
    "PValue1",     "PValue2",    "PValue3",     "PValue4",    "PValue5",    "PValue6",    "PValue7",
    "PValue8",     "PValue9",    "PValue10",    "PText1",     "PText2",     "PText3",     "PText4",
    "PText5",      "PText6",     "PText7",      "PText8",     "PText9",     "PText10",    "Computer",
    "Application", "Comment",    "UserName",    "Counter",    "TimeDiff",   "ClassName",  "TypeName",
    "Class",       "Type",       "Text1",       "Text2",      "Text3",      "Text4",      "Text5",
    "Text6",       "Text7",      "Text8",       "Text9",      "Text10",     "AGNr",       "CPUNr",
    "BackColor1",  "TextColor1", "BackColor2",  "TextColor2", "BackColor3", "TextColor3", "Priority",
    "Area",        "InfoText",   "LoopInAlarm", "HelpText",   "Operator",   "StateText1", "StateText2",
    "StateText4",  "StateText3",
};

// A value of a free alarm column.
using ArchiveValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct AlarmMessage {
    std::string view = kDefaultAlarmView;
    std::int64_t msgNr = 0;
    std::int64_t state = 0;
    std::int64_t utcSeconds = 0;  // DateTime
    std::int64_t ms = 0;
    std::array<ArchiveValue, kAlarmColumnCount> fields{};  // positions 4 to 64; 0 to 3 are unused
};

// The catalog of a data source name: the name followed by "R".
std::string archiveCatalog(const std::string& dsn);
// DIR/<catalog>.db. Throws std::invalid_argument for a catalog that cannot name a file in DIR
// (empty, ".", "..", or holding '/', '\' or NUL).
std::string archiveDatabasePath(const std::string& dir, const std::string& catalog);

// True when the time stamps of generateTagLog stay within 64 bits.
bool tagLogFits(std::int64_t fromMs, std::int64_t count, std::int64_t stepMs);

// Writes a catalog's archives. Every write is its own transaction unless one is open (begin()).
class ArchiveWriter {
  public:
    // Opens the database at `path`, creating it with its tables (and the view "Rus") when missing.
    // Throws std::runtime_error.
    static ArchiveWriter open(const std::string& path);

    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    ArchiveWriter(ArchiveWriter&&) noexcept;
    ArchiveWriter& operator=(ArchiveWriter&&) noexcept;
    ~ArchiveWriter();

    void begin();
    void commit();

    // Throws std::invalid_argument for an empty tag name or a value that is not finite.
    void logTag(std::string_view tag, std::int64_t utcMs, std::optional<double> value);
    // count values of one tag in one transaction: value i (from 0) at fromMs + i * stepMs, i / 4.
    // Throws std::invalid_argument for an empty name, a negative count or step, or times that
    // overflow (tagLogFits).
    void generateTagLog(std::string_view tag, std::int64_t fromMs, std::int64_t count, std::int64_t stepMs);
    // Adds the view when the catalog lacks it (views are matched without regard to case).
    void addView(std::string_view suffix);
    // Adds the message, and its view when missing. Throws std::invalid_argument for a value that
    // is not finite.
    void addAlarm(const AlarmMessage& message);
    // Removes every archived value and alarm message; the views stay.
    void clear();

  private:
    struct Impl;
    explicit ArchiveWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace bl::station
