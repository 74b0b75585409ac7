#include "tags/IoTags.h"

#include <QFile>
#include <array>

#include "base/Cp1251Text.h"
#include "tags/TagLibraryLoader.h"

namespace bl::tags {

const char* const kEntryPointNames[29] = {
#define BL_NAME(name) #name,
    VANTOREL_ENTRY_POINTS(BL_NAME)
#undef BL_NAME
};

namespace {

// Text crossing the library's interface is code page 1251.
QByteArray toAnsi(const QString& text) {
    return bl::toCp1251(text);
}

QString fromAnsi(const char* text) {
    // At most 254 bytes: the length fits any size type.
    return bl::fromCp1251(QByteArrayView(text, static_cast<qsizetype>(qstrnlen(text, 254))));
}

}  // namespace

IoTags::~IoTags() {
    release();
}

QStringList IoTags::defaultCandidates(const QString& programDir) {
    return {programDir + QStringLiteral("/Vantorel.Dll"), QStringLiteral("Vantorel.Dll")};
}

IoTags::BindResult IoTags::bind(const QStringList& candidates) {
    BindResult result;
    if (handle_ != nullptr) {
        result.outcome = Outcome::Bound;
        return result;
    }
    QStringList errors;
    for (const QString& candidate : candidates) {
        // A path names one file; a bare name goes through the system's search order.
        if (candidate.contains(QLatin1Char('/')) && !QFile::exists(candidate)) {
            continue;
        }
        QString error;
        handle_ = loader::load(candidate, error);
        if (handle_ != nullptr) {
            result.loadedFrom = candidate;
            break;
        }
        errors << error;
    }
    if (handle_ == nullptr) {
        result.outcome = Outcome::LoadFailed;
        result.detail = errors.join(QStringLiteral("; "));
        return result;
    }

    // Every entry point must be present, also those the program never calls: a library that
    // lacks one is not the library the program was written for.
#define BL_LOOKUP(name)                                                   \
    name##_ = reinterpret_cast<name##_t>(loader::lookUp(handle_, #name)); \
    if (name##_ == nullptr) {                                             \
        result.outcome = Outcome::EntryPointMissing;                      \
        result.missingEntry = QStringLiteral(#name);                      \
        return result;                                                    \
    }
    VANTOREL_ENTRY_POINTS(BL_LOOKUP)
#undef BL_LOOKUP
    result.outcome = Outcome::Bound;
    return result;
}

void IoTags::release() {
    if (handle_ == nullptr) {
        return;
    }
#define BL_CLEAR(name) name##_ = nullptr;
    VANTOREL_ENTRY_POINTS(BL_CLEAR)
#undef BL_CLEAR
    loader::unload(handle_);
    handle_ = nullptr;
}

qint32 IoTags::connect() {
    return WinCC_Connect_();
}

void IoTags::disconnect() {
    WinCC_Disconnect_();
}

qint32 IoTags::projectStatus() {
    return ProjectStatus_();
}

QString IoTags::dataSourceName() {
    // The library writes into the buffer the variable points to and leaves the variable alone.
    // A library that writes no terminator (after a failed connection, say) gives at most the
    // 254 characters the buffer can hold; one that writes nothing gives an empty name.
    std::array<char, 255> buffer{};
    char* variable = buffer.data();
    GetDSN_(&variable);
    buffer.back() = '\0';
    return fromAnsi(buffer.data());
}

qint32 IoTags::readTagInteger(const QString& name) {
    const QByteArray ansi = toAnsi(name);
    return ReadTag_Integer_(ansi.constData());
}

}  // namespace bl::tags
