#pragma once
// The station stand-in's state: a directory DIR holding one SQLite database, DIR/station.db, that
// the tag library (Vantorel.Dll) and the `station` tool share. The database runs in WAL mode, so the
// tool can change tags and the project status while a program holds the library connected.
//
// Layout of station.db:
//   tags(name TEXT PRIMARY KEY, value)   value keeps its SQLite type: INTEGER, REAL or TEXT for
//                                         scalars, BLOB for arrays (see below); names are UTF-8
//   state(key TEXT PRIMARY KEY, value)   'status' = 'running' | 'shutdown', 'dsn' = data source name,
//                                         'fail_connect' = result forced on WinCC_Connect (0: none)
// An array BLOB is one kind byte, 'i' (64-bit signed integers) or 'r' (64-bit IEEE reals), followed
// by the elements, 8 bytes each, little-endian.
//
// Texts (names, text values, the data source name) are UTF-8 here; the library converts them from
// and to code page 1251 at its C interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bl::station {

inline constexpr const char* kDatabaseFile = "station.db";
inline constexpr const char* kDefaultDsn = "CC_Station";

using IntegerArray = std::vector<std::int64_t>;
using RealArray = std::vector<double>;
using TagValue = std::variant<std::int64_t, double, std::string, IntegerArray, RealArray>;

enum class ProjectState { Running, Shutdown };

class StationStore {
  public:
    // Opens an existing station. Throws std::runtime_error when DIR/station.db does not exist or
    // is not a station database.
    static StationStore open(const std::string& dir);

    // Makes DIR a running station and opens it. Creates DIR when missing (its parent must exist).
    // On an existing station the tags are kept; status, data source name and forced connect result
    // are set afresh (running, `dsn`, 0). Throws std::runtime_error on failure.
    static StationStore init(const std::string& dir, const std::string& dsn = kDefaultDsn);

    // True when DIR/station.db exists.
    static bool exists(const std::string& dir);

    StationStore(const StationStore&) = delete;
    StationStore& operator=(const StationStore&) = delete;
    StationStore(StationStore&&) noexcept;
    StationStore& operator=(StationStore&&) noexcept;
    ~StationStore();

    const std::string& dir() const;

    // Creates or replaces a tag. Throws std::invalid_argument for an empty name or a NaN real
    // (SQLite would store NaN as NULL), std::runtime_error when the database refuses the write.
    void setTag(std::string_view name, const TagValue& value);
    // nullopt for an unknown tag. A NULL value reads as integer 0, a malformed array BLOB as an
    // empty integer array. Uses a prepared statement: this is the library's hot path.
    std::optional<TagValue> getTag(std::string_view name);

    // Each getter reads the database afresh.
    ProjectState status();
    void setStatus(ProjectState state);
    std::string dsn();
    void setDsn(const std::string& dsn);
    std::int32_t failConnect();
    void setFailConnect(std::int32_t code);
    // How many programs are connected now: the library counts a connect up and a disconnect down,
    // so that a test can see a program leave the station properly.
    std::int32_t clients();
    void addClients(std::int32_t delta);

  private:
    struct Impl;
    explicit StationStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Reads text as a number: an integer literal gives an integer, any other finite decimal number
// (2.5, -1e3) a real. Blanks around the number are allowed; anything else gives nullopt.
std::optional<std::variant<std::int64_t, double>> parseNumber(std::string_view text);

// Scalar views of a value, as the library's typed readers use them.
// integerOf: a real is rounded to nearest (halves away from zero) and saturated to the int64 range,
//            NaN gives 0; a text is read with parseNumber (0 when not a number); an array gives 0.
// realOf:    the same, without rounding.
// textOf:    integers in decimal, reals in the shortest form that reads back exactly (2.5, 1e+20),
//            arrays as their elements joined with ';'.
std::int64_t integerOf(const TagValue& value);
double realOf(const TagValue& value);
std::string textOf(const TagValue& value);

// Element views, as the library's array readers use them: an array gives its elements converted
// as above, a scalar counts as an array of one element.
IntegerArray integersOf(const TagValue& value);
RealArray realsOf(const TagValue& value);

}  // namespace bl::station
