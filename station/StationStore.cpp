/*
 * Keeps a station's tags and state in SQLite and converts tag values between their types. init()
 * creates the tables on a connection of its own, then goes through open(), which prepares the four
 * statements that the getters and setters reuse. A reading or writing step ends with its statement
 * reset and its bindings cleared, so statements can be used again and again, and texts are bound
 * without a copy and must live until then. Scalars are stored in SQLite's own types, arrays as
 * tagged BLOBs. The conversions at the end touch no database.
 */
#include "station/StationStore.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "station/Sqlite.h"

namespace bl::station {
namespace {

namespace fs = std::filesystem;

// How long a statement waits for a lock held by another connection before SQLite gives up with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 2000;

// The value columns have no declared type, so SQLite converts nothing on the way in: 5, 5.0 and
// '5' come back as integer, real and text. IF NOT EXISTS lets init() run over an existing station
// without losing its tags.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS tags(name TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS state(key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID;";

// A UTF-8 name as a path. From a std::string Windows reads a path in its ANSI code page, where a
// Cyrillic folder names some other folder; SQLite takes UTF-8 everywhere.
fs::path utf8Path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string databasePath(const std::string& dir) {
    const std::u8string path = (utf8Path(dir) / kDatabaseFile).u8string();
    return std::string(path.begin(), path.end());
}

// Resets a statement when the scope ends, so that no read transaction stays open: an open one
// would pin the connection to an old snapshot and hide the tool's later writes.
class ResetOnExit {
  public:
    explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~ResetOnExit() {
        // The reset must come first, as SQLite refuses to change bindings while a statement is
        // running. Clearing them drops the pointers bindText left to memory that the caller may
        // free next.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;
    ResetOnExit(ResetOnExit&&) = delete;
    ResetOnExit& operator=(ResetOnExit&&) = delete;

  private:
    sqlite3_stmt* stmt_;
};

// SQLITE_STATIC makes SQLite keep the pointer and not a copy, so the text has to stay alive and
// unchanged until the statement is reset. The length is passed, so no terminator is needed.
void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string columnText(sqlite3_stmt* stmt, int col) {
    // The text is fetched before its byte count, because fetching may convert the value and change
    // its length. A NULL column gives a null pointer and so an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

// --- array BLOBs: kind byte, then 8-byte little-endian elements

constexpr char kIntegerKind = 'i';
constexpr char kRealKind = 'r';

void putU64(std::string& out, std::uint64_t v) {
    // Shifts, not a memory copy, fix the byte order on any machine: 258 (0x0102) is written as 02
    // 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint64_t getU64(const unsigned char* p) {
    std::uint64_t v = 0;
    // The cast comes before the shift: a plain byte would be widened to int only, too narrow for
    // shifts up to 56.
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

std::string encodeArray(const IntegerArray& values) {
    std::string blob(1, kIntegerKind);
    // The cast to unsigned keeps the bit pattern, so -1 becomes eight FF bytes and decodeArray
    // casts it back. Two elements make 1 + 16 = 17 bytes; an empty array is the kind byte alone.
    for (const auto v : values) putU64(blob, static_cast<std::uint64_t>(v));
    return blob;
}

std::string encodeArray(const RealArray& values) {
    std::string blob(1, kRealKind);
    for (const double v : values) {
        std::uint64_t bits;
        static_assert(sizeof bits == sizeof v);
        // Copies the bits of the real, so that -0.0, infinities and the last digit return
        // unchanged.
        std::memcpy(&bits, &v, sizeof bits);
        putU64(blob, bits);
    }
    return blob;
}

TagValue decodeArray(const unsigned char* p, std::size_t size) {
    // The size test comes first: it guards both size - 1 and the read of p[0], as p may be null
    // for an empty BLOB. Size 17 leaves 16 bytes, two elements; size 12 leaves 11, no multiple of
    // 8, and is refused.
    if (size == 0 || (size - 1) % 8 != 0 || (p[0] != kIntegerKind && p[0] != kRealKind))
        return IntegerArray{};
    const std::size_t n = (size - 1) / 8;
    if (p[0] == kIntegerKind) {
        IntegerArray values(n);
        for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<std::int64_t>(getU64(p + 1 + 8 * i));
        return values;
    }
    RealArray values(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bits = getU64(p + 1 + 8 * i);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

// The limits are tested before rounding because llround has no defined result outside the range.
// So 2.5 gives 3, -2.5 gives -3, and 1e300 or infinity gives the largest integer.
std::int64_t roundSaturated(double v) {
    if (std::isnan(v))
        return 0;
    // 2^63 is exactly representable; every double below it rounds into range.
    constexpr double kLimit = 9223372036854775808.0;
    if (v >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (v <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return std::llround(v);
}

}  // namespace

struct StationStore::Impl {
    std::string dir;
    SqliteDatabase db;  // declared before the statements: closed after them
    SqliteStatement selectTag;
    SqliteStatement upsertTag;
    SqliteStatement selectState;
    SqliteStatement upsertState;

    // Preparing is also the test for a foreign database: without the tables or columns named in
    // the SQL it fails with this message. The persistent flag tells SQLite that the statement will
    // be kept and used many times.
    SqliteStatement prepare(const char* sql) {
        return db.prepare(sql, "not a station database: " + databasePath(dir), SQLITE_PREPARE_PERSISTENT);
    }

    void stepWrite(sqlite3_stmt* stmt, const std::string& what) {
        ResetOnExit reset{stmt};
        // fail() reads SQLite's message before the unwinding resets the statement.
        if (sqlite3_step(stmt) != SQLITE_DONE)
            db.fail(what);
    }

    // The state value of `key`, or nullopt when the row is missing.
    template <typename Read>
    auto readState(const char* key, Read read) -> std::optional<decltype(read(selectState.get()))> {
        // read() runs while the row is current, and its result is built before the reset, after
        // which column pointers are no longer valid. It must therefore return a value of its own
        // and not a pointer into the row.
        sqlite3_stmt* stmt = selectState.get();
        ResetOnExit reset{stmt};
        bindText(stmt, 1, key);
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            return read(stmt);
        if (rc != SQLITE_DONE)
            db.fail(std::string("cannot read station state '") + key + "'");
        return std::nullopt;
    }

    // bind gets the statement and the index of the value parameter. What it binds must outlive
    // this call; stepWrite then steps, resets and clears.
    template <typename Bind>
    void writeState(const char* key, Bind bind) {
        sqlite3_stmt* stmt = upsertState.get();
        bindText(stmt, 1, key);
        bind(stmt, 2);
        stepWrite(stmt, std::string("cannot write station state '") + key + "'");
    }
};

StationStore::StationStore(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
// These are defaulted here and not in the header because unique_ptr needs the complete Impl to
// destroy it.
StationStore::StationStore(StationStore&&) noexcept = default;
StationStore& StationStore::operator=(StationStore&&) noexcept = default;
StationStore::~StationStore() = default;

bool StationStore::exists(const std::string& dir) {
    // With an error code the test does not throw: a folder that cannot be read counts as no
    // station.
    std::error_code ec;
    return fs::is_regular_file(utf8Path(dir) / kDatabaseFile, ec);
}

StationStore StationStore::open(const std::string& dir) {
    const std::string path = databasePath(dir);
    if (!exists(dir))
        throw std::runtime_error("station does not exist: " + dir + " (no " + path + ")");

    auto impl = std::make_unique<Impl>();
    // Set before the statements are prepared, since prepare() names the database from it in its
    // error message.
    impl->dir = dir;
    // Without SQLITE_OPEN_CREATE a file that vanishes after the check above is an error and not a
    // new empty database.
    if (impl->db.open(path, SQLITE_OPEN_READWRITE) != SQLITE_OK)
        impl->db.fail("cannot open station database " + path);
    impl->db.setBusyTimeout(kBusyTimeoutMs);
    // WAL is recorded in the file by init(); NORMAL is safe with WAL and spares an fsync per write.
    impl->db.exec("PRAGMA synchronous=NORMAL", "cannot open station database " + path);

    impl->selectTag = impl->prepare("SELECT value FROM tags WHERE name = ?1");
    impl->upsertTag = impl->prepare(
        "INSERT INTO tags(name, value) VALUES(?1, ?2) ON CONFLICT(name) DO UPDATE SET value = "
        "excluded.value");
    impl->selectState = impl->prepare("SELECT value FROM state WHERE key = ?1");
    impl->upsertState = impl->prepare(
        "INSERT INTO state(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    return StationStore(std::move(impl));
}

StationStore StationStore::init(const std::string& dir, const std::string& dsn) {
    std::error_code ec;
    fs::create_directory(utf8Path(dir), ec);
    // The folder itself decides, not the result of create_directory, which also reports false for
    // a folder that was already there.
    if (!fs::is_directory(utf8Path(dir))) {
        const std::string reason = ec ? ec.message() : std::string("not a directory");
        throw std::runtime_error("cannot create station directory " + dir + ": " + reason);
    }

    const std::string path = databasePath(dir);
    {
        // The block closes this connection before open() makes its own. The tables have to exist
        // by then, or open() could not prepare its statements.
        SqliteDatabase db;
        if (db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK)
            db.fail("cannot create station database " + path);
        db.setBusyTimeout(kBusyTimeoutMs);
        db.exec("PRAGMA journal_mode=WAL", "cannot switch " + path + " to WAL mode");
        db.exec(kSchema, "cannot create station tables in " + path);
    }

    StationStore store = open(dir);
    // IMMEDIATE takes the write lock at the start, so other programs see either the old state or
    // all four values reset, and no client count can change between the read and the write below.
    store.d->db.exec("BEGIN IMMEDIATE", "cannot write " + path);
    try {
        store.setStatus(ProjectState::Running);
        store.setDsn(dsn);
        store.setFailConnect(0);
        // Brings the count to zero whatever it was: with 3 stored, 3 + -3 = 0. A missing row
        // counts as 0 and is created.
        store.addClients(-store.clients());
        store.d->db.exec("COMMIT", "cannot write " + path);
    } catch (...) {
        // The result is ignored so that the first error, not one from the rollback, reaches the
        // caller.
        store.d->db.tryExec("ROLLBACK");
        throw;
    }
    return store;
}

const std::string& StationStore::dir() const {
    return d->dir;
}

void StationStore::setTag(std::string_view name, const TagValue& value) {
    if (name.empty())
        throw std::invalid_argument("a tag needs a name");
    // Only a scalar is checked: reals in an array are stored as raw bits, which SQLite does not
    // interpret.
    if (const auto* real = std::get_if<double>(&value); real && std::isnan(*real))
        throw std::invalid_argument("a tag cannot hold NaN");

    sqlite3_stmt* stmt = d->upsertTag.get();
    bindText(stmt, 1, name);
    std::string blob;  // must outlive the step: bound as SQLITE_STATIC
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                sqlite3_bind_int64(stmt, 2, v);
            } else if constexpr (std::is_same_v<T, double>) {
                sqlite3_bind_double(stmt, 2, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                bindText(stmt, 2, v);
            } else {
                blob = encodeArray(v);
                sqlite3_bind_blob(stmt, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
            }
        },
        value);
    d->stepWrite(stmt, "cannot write tag '" + std::string(name) + "'");
}

std::optional<TagValue> StationStore::getTag(std::string_view name) {
    sqlite3_stmt* stmt = d->selectTag.get();
    // Declared before the step, so the statement is reset on each way out, including the throw.
    ResetOnExit reset{stmt};
    bindText(stmt, 1, name);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return std::nullopt;
    if (rc != SQLITE_ROW)
        d->db.fail("cannot read tag '" + std::string(name) + "'");

    // The stored type picks the variant's alternative, so a tag reads back as the type it was
    // written with.
    switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER:
            return TagValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, 0)));
        case SQLITE_FLOAT:
            return TagValue(sqlite3_column_double(stmt, 0));
        case SQLITE_TEXT:
            return TagValue(columnText(stmt, 0));
        case SQLITE_BLOB: {
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
            return decodeArray(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        }
        default:
            return TagValue(std::int64_t{0});
    }
}

ProjectState StationStore::status() {
    const auto text = d->readState("status", [](sqlite3_stmt* s) { return columnText(s, 0); });
    // Only the exact word "shutdown" counts; a missing row or any other text reads as running.
    return text && *text == "shutdown" ? ProjectState::Shutdown : ProjectState::Running;
}

void StationStore::setStatus(ProjectState state) {
    const char* text = state == ProjectState::Shutdown ? "shutdown" : "running";
    d->writeState("status", [text](sqlite3_stmt* s, int i) { bindText(s, i, text); });
}

std::string StationStore::dsn() {
    return d->readState("dsn", [](sqlite3_stmt* s) { return columnText(s, 0); }).value_or(std::string());
}

void StationStore::setDsn(const std::string& dsn) {
    d->writeState("dsn", [&dsn](sqlite3_stmt* s, int i) { bindText(s, i, dsn); });
}

std::int32_t StationStore::failConnect() {
    return d->readState("fail_connect", [](sqlite3_stmt* s) { return sqlite3_column_int(s, 0); }).value_or(0);
}

void StationStore::setFailConnect(std::int32_t code) {
    d->writeState("fail_connect", [code](sqlite3_stmt* s, int i) { sqlite3_bind_int(s, i, code); });
}

std::int32_t StationStore::clients() {
    return d->readState("clients", [](sqlite3_stmt* s) { return sqlite3_column_int(s, 0); }).value_or(0);
}

void StationStore::addClients(std::int32_t delta) {
    const std::int32_t now = clients() + delta;
    d->writeState("clients", [now](sqlite3_stmt* s, int i) { sqlite3_bind_int(s, i, now); });
}

// --- value conversions

std::optional<std::variant<std::int64_t, double>> parseNumber(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    // from_chars accepts a minus but no plus, so one plus is dropped. "+-5" keeps its plus and
    // fails below, as does a lone "+".
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);

    const char* begin = text.data();
    const char* end = begin + text.size();
    std::int64_t integer = 0;
    // The whole text must be used up: "2.5" stops at the point and goes on to the real. So does
    // 9223372036854775808, one too large for int64, which becomes a real instead of an error.
    if (auto [ptr, ec] = std::from_chars(begin, end, integer); ec == std::errc() && ptr == end)
        return integer;
    double real = 0;
    // from_chars also reads "inf" and "nan"; the isfinite test turns them away.
    if (auto [ptr, ec] = std::from_chars(begin, end, real);
        ec == std::errc() && ptr == end && std::isfinite(real))
        return real;
    return std::nullopt;
}

std::int64_t integerOf(const TagValue& value) {
    if (const auto* v = std::get_if<std::int64_t>(&value))
        return *v;
    if (const auto* v = std::get_if<double>(&value))
        return roundSaturated(*v);
    if (const auto* v = std::get_if<std::string>(&value)) {
        const auto number = parseNumber(*v);
        if (!number)
            return 0;
        if (const auto* i = std::get_if<std::int64_t>(&*number))
            return *i;
        // A text thus rounds like a real: "7.5" gives 8.
        return roundSaturated(std::get<double>(*number));
    }
    return 0;
}

double realOf(const TagValue& value) {
    // Above 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
    if (const auto* v = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*v);
    if (const auto* v = std::get_if<double>(&value))
        return *v;
    if (const auto* v = std::get_if<std::string>(&value)) {
        const auto number = parseNumber(*v);
        if (!number)
            return 0;
        return std::visit([](auto n) { return static_cast<double>(n); }, *number);
    }
    return 0;
}

std::string textOf(const TagValue& value) {
    const auto number = [](auto n) {
        // 32 characters are enough for any int64 (20 at most) and any shortest double (24 at
        // most), so the conversion cannot fail and its error code is not checked.
        char buf[32];
        const auto res = std::to_chars(buf, buf + sizeof buf, n);
        return std::string(buf, res.ptr);
    };
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
                return number(v);
            } else {
                std::string out;
                for (std::size_t i = 0; i < v.size(); ++i) {
                    // The separator goes before each element but the first: {1, 2, 3} gives
                    // "1;2;3", an empty array an empty text.
                    if (i)
                        out += ';';
                    out += number(v[i]);
                }
                return out;
            }
        },
        value);
}

IntegerArray integersOf(const TagValue& value) {
    if (const auto* v = std::get_if<IntegerArray>(&value))
        return *v;
    if (const auto* v = std::get_if<RealArray>(&value)) {
        IntegerArray out;
        out.reserve(v->size());
        for (const double x : *v) out.push_back(roundSaturated(x));
        return out;
    }
    // The braces make one element holding the value; parentheses would take it as a length. A text
    // that is no number gives {0}.
    return {integerOf(value)};
}

RealArray realsOf(const TagValue& value) {
    if (const auto* v = std::get_if<RealArray>(&value))
        return *v;
    if (const auto* v = std::get_if<IntegerArray>(&value))
        return RealArray(v->begin(), v->end());
    return {realOf(value)};
}

}  // namespace bl::station
