// Vantorel.Dll, our stand-in for the runtime's tag-access library: the 29 entry points of
// tags/VantorelApi.h over the station store (station/StationStore.h).
//
// Station directory: $STATION_DIR when set and not empty, else the folder "station-data" beside the
// program (the folder of the program's own file). It is looked up again on every connect.
//
// Connection:
//   WinCC_Connect     3 when DIR/station.db does not exist; the station's fail_connect code when it
//                     is not 0 (no connection is kept); 1 when the database cannot be opened;
//                     otherwise 0, and the store stays open until WinCC_Disconnect or process end.
//                     Calling it again drops the current connection and connects afresh.
//   WinCC_Disconnect  closes the store; returns 0.
//   The station counts connected programs (StationStore::clients): a connect adds one, a
//   disconnect of a connected program takes one away.
//   Before the first WinCC_Connect or WinCC_Disconnect of the process, any other entry point
//   connects by itself on first use with the same rules, trying again on each call until it
//   succeeds. After a failed connect or a disconnect the library stays unconnected until the next
//   WinCC_Connect.
// Unconnected: ProjectStatus gives 0, GetDSN writes "", readers give 0 / "" / no elements,
// writers return 1.
//
// Names and texts arrive and leave in code page 1251; a null name is taken as "". Readers convert
// the stored value to their type (station/StationStore.h: integerOf, realOf, textOf, ...); a result
// out of the type's range saturates. Writers create the tag when missing and return 0, or 1 for an
// empty name, NaN, a negative count, null values with a positive count, or a failed write.
// No exception leaves the library.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "base/Cp1251.h"
#include "station/StationPlaces.h"
#include "station/StationStore.h"
#include "tags/VantorelApi.h"

#define VANTOREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace bl::station;
using bl::cp1251ToUtf8;
using bl::utf8ToCp1251;

enum class Link {
    Untried,    // no explicit connect or disconnect yet: entry points connect on first use
    Connected,  // the store is open
    Closed,     // a connect failed or WinCC_Disconnect was called
};

std::mutex g_mutex;
Link g_link = Link::Untried;
std::optional<StationStore> g_store;

std::string stationDir() {
    if (std::string env = environmentText("STATION_DIR"); !env.empty())
        return env;
    const std::string folder = programFolder();
    return folder.empty() ? std::string("station-data") : folder + "/station-data";
}

// Tries to connect; on success the store is left in g_store. Caller holds g_mutex.
std::int32_t connectNow() {
    g_store.reset();
    const std::string dir = stationDir();
    if (!StationStore::exists(dir))
        return 3;
    try {
        StationStore store = StationStore::open(dir);
        if (const std::int32_t forced = store.failConnect(); forced != 0)
            return forced;
        g_store.emplace(std::move(store));
        return 0;
    } catch (...) {
        return 1;
    }
}

// The open store, connecting first when nothing has been asked yet; null when unconnected.
StationStore* store() {
    if (g_link == Link::Untried && connectNow() == 0)
        g_link = Link::Connected;
    return g_link == Link::Connected && g_store ? &*g_store : nullptr;
}

std::string nameOf(const char* cp1251) {
    return cp1251 ? cp1251ToUtf8(cp1251) : std::string();
}

std::optional<TagValue> readTag(const char* name) {
    StationStore* s = store();
    return s ? s->getTag(nameOf(name)) : std::nullopt;
}

template <typename T>
T saturate(std::int64_t v) {
    return static_cast<T>(
        std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Runs a reader under the lock; an unknown tag, no connection or any failure gives T{}.
template <typename T, typename Convert>
T readScalar(const char* name, Convert convert) {
    try {
        std::lock_guard lock(g_mutex);
        if (const auto value = readTag(name))
            return convert(*value);
    } catch (...) {
    }
    return T{};
}

template <typename T>
T readInteger(const char* name) {
    return readScalar<T>(name, [](const TagValue& v) { return saturate<T>(integerOf(v)); });
}

// Fills at most `count` elements; returns how many the tag holds (0 when unknown or unconnected).
template <typename T, typename Elements, typename Convert>
std::int32_t readArray(const char* name, T* values, std::int32_t count, Elements elements, Convert convert) {
    try {
        std::lock_guard lock(g_mutex);
        const auto value = readTag(name);
        if (!value)
            return 0;
        const auto all = elements(*value);
        const std::size_t n =
            values && count > 0 ? std::min<std::size_t>(all.size(), static_cast<std::size_t>(count)) : 0;
        for (std::size_t i = 0; i < n; ++i) values[i] = convert(all[i]);
        return saturate<std::int32_t>(static_cast<std::int64_t>(all.size()));
    } catch (...) {
        return 0;
    }
}

template <typename T>
std::int32_t readIntegerArray(const char* name, T* values, std::int32_t count) {
    return readArray(name, values, count, integersOf, [](std::int64_t v) { return saturate<T>(v); });
}

std::int32_t write(const char* name, const TagValue& value) {
    try {
        std::lock_guard lock(g_mutex);
        StationStore* s = store();
        if (!s)
            return 1;
        s->setTag(nameOf(name), value);
        return 0;
    } catch (...) {
        return 1;
    }
}

template <typename Array, typename T>
std::int32_t writeArray(const char* name, const T* values, std::int32_t count) {
    if (count < 0 || (count > 0 && !values))
        return 1;
    return write(name, Array(values, values + count));
}

}  // namespace

VANTOREL_EXPORT std::int32_t WinCC_Connect(void) {
    std::lock_guard lock(g_mutex);
    const std::int32_t result = connectNow();
    g_link = result == 0 ? Link::Connected : Link::Closed;
    if (result == 0) {
        try {
            g_store->addClients(1);
        } catch (...) {
            // The count is for tests to look at; the connection stands without it.
        }
    }
    return result;
}

VANTOREL_EXPORT std::int32_t WinCC_Disconnect(void) {
    std::lock_guard lock(g_mutex);
    if (g_store && g_link == Link::Connected) {
        try {
            g_store->addClients(-1);
        } catch (...) {
        }
    }
    g_store.reset();
    g_link = Link::Closed;
    return 0;
}

VANTOREL_EXPORT std::int32_t ProjectStatus(void) {
    try {
        std::lock_guard lock(g_mutex);
        StationStore* s = store();
        return s && s->status() == ProjectState::Shutdown ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

VANTOREL_EXPORT std::int32_t GetDSN(char** buffer) {
    if (!buffer || !*buffer)
        return 1;
    char* out = *buffer;
    out[0] = '\0';
    try {
        std::lock_guard lock(g_mutex);
        StationStore* s = store();
        if (!s)
            return 1;
        const std::string dsn = utf8ToCp1251(s->dsn());
        const std::size_t n = std::min<std::size_t>(dsn.size(), 254);
        std::memcpy(out, dsn.data(), n);
        out[n] = '\0';
        return 0;
    } catch (...) {
        return 1;
    }
}

// --- scalar writers

VANTOREL_EXPORT std::int32_t WriteTag_Integer(const char* name, std::int32_t value) {
    return write(name, std::int64_t{value});
}

VANTOREL_EXPORT std::int32_t WriteTag_Word(const char* name, std::uint16_t value) {
    return write(name, std::int64_t{value});
}

// Values above the int64 range are kept as reals (nearest double).
VANTOREL_EXPORT std::int32_t WriteTag_Word64(const char* name, std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return write(name, static_cast<double>(value));
    return write(name, static_cast<std::int64_t>(value));
}

VANTOREL_EXPORT std::int32_t WriteTag_Real(const char* name, double value) {
    return write(name, value);
}

VANTOREL_EXPORT std::int32_t WriteTag_Text(const char* name, const char* value) {
    try {
        return write(name, value ? cp1251ToUtf8(value) : std::string());
    } catch (...) {
        return 1;
    }
}

// --- scalar readers

VANTOREL_EXPORT std::int32_t ReadTag_Boolean(const char* name) {
    return readScalar<std::int32_t>(name, [](const TagValue& v) {
        const double x = realOf(v);
        return x != 0 && !std::isnan(x) ? 1 : 0;
    });
}

VANTOREL_EXPORT std::uint8_t ReadTag_Byte(const char* name) {
    return readInteger<std::uint8_t>(name);
}

VANTOREL_EXPORT std::uint16_t ReadTag_Word(const char* name) {
    return readInteger<std::uint16_t>(name);
}

VANTOREL_EXPORT std::int32_t ReadTag_Integer(const char* name) {
    return readInteger<std::int32_t>(name);
}

VANTOREL_EXPORT std::int64_t ReadTag_Integer64(const char* name) {
    return readInteger<std::int64_t>(name);
}

VANTOREL_EXPORT float ReadTag_Real32(const char* name) {
    return readScalar<float>(name, [](const TagValue& v) { return static_cast<float>(realOf(v)); });
}

VANTOREL_EXPORT double ReadTag_Real64(const char* name) {
    return readScalar<double>(name, [](const TagValue& v) { return realOf(v); });
}

VANTOREL_EXPORT std::int32_t ReadTag_Text(const char* name, char* buffer, std::int32_t size) {
    const std::string text =
        readScalar<std::string>(name, [](const TagValue& v) { return utf8ToCp1251(textOf(v)); });
    if (buffer && size > 0) {
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return saturate<std::int32_t>(static_cast<std::int64_t>(text.size()));
}

// --- array readers

VANTOREL_EXPORT std::int32_t ReadTag_BoolArray(const char* name, std::uint8_t* values, std::int32_t count) {
    return readArray(name, values, count, realsOf,
                     [](double x) -> std::uint8_t { return x != 0 && !std::isnan(x); });
}

VANTOREL_EXPORT std::int32_t ReadTag_ByteArray(const char* name, std::uint8_t* values, std::int32_t count) {
    return readIntegerArray(name, values, count);
}

VANTOREL_EXPORT std::int32_t ReadTag_WordArray(const char* name, std::uint16_t* values, std::int32_t count) {
    return readIntegerArray(name, values, count);
}

VANTOREL_EXPORT std::int32_t ReadTag_IntegerArray(const char* name, std::int32_t* values,
                                                  std::int32_t count) {
    return readIntegerArray(name, values, count);
}

VANTOREL_EXPORT std::int32_t ReadTag_Integer64Array(const char* name, std::int64_t* values,
                                                    std::int32_t count) {
    return readIntegerArray(name, values, count);
}

VANTOREL_EXPORT std::int32_t ReadTag_Real32Array(const char* name, float* values, std::int32_t count) {
    return readArray(name, values, count, realsOf, [](double x) { return static_cast<float>(x); });
}

VANTOREL_EXPORT std::int32_t ReadTag_Real64Array(const char* name, double* values, std::int32_t count) {
    return readArray(name, values, count, realsOf, [](double x) { return x; });
}

// --- array writers

VANTOREL_EXPORT std::int32_t WriteTag_BoolArray(const char* name, const std::uint8_t* values,
                                                std::int32_t count) {
    if (count < 0 || (count > 0 && !values))
        return 1;
    IntegerArray bits(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) bits[static_cast<std::size_t>(i)] = values[i] != 0;
    return write(name, bits);
}

VANTOREL_EXPORT std::int32_t WriteTag_IntegerArray(const char* name, const std::int32_t* values,
                                                   std::int32_t count) {
    return writeArray<IntegerArray>(name, values, count);
}

VANTOREL_EXPORT std::int32_t WriteTag_WordArray(const char* name, const std::uint16_t* values,
                                                std::int32_t count) {
    return writeArray<IntegerArray>(name, values, count);
}

// An array holding any value above the int64 range is kept as an array of reals.
VANTOREL_EXPORT std::int32_t WriteTag_Word64Array(const char* name, const std::uint64_t* values,
                                                  std::int32_t count) {
    if (count < 0 || (count > 0 && !values))
        return 1;
    const bool fits = std::all_of(values, values + count, [](std::uint64_t v) {
        return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    });
    return fits ? writeArray<IntegerArray>(name, values, count) : writeArray<RealArray>(name, values, count);
}

VANTOREL_EXPORT std::int32_t WriteTag_RealArray(const char* name, const double* values, std::int32_t count) {
    return writeArray<RealArray>(name, values, count);
}

// Each entry point must have exactly the type that the program binds it with.
#define VANTOREL_CHECK_TYPE(fn) \
    static_assert(std::is_same_v<decltype(&(fn)), fn##_t>, #fn " has the wrong type");
VANTOREL_ENTRY_POINTS(VANTOREL_CHECK_TYPE)
#undef VANTOREL_CHECK_TYPE
