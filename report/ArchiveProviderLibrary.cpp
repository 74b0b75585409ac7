#include "report/ArchiveProviderLibrary.h"

#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
#include <utility>
#include <vector>

namespace bl::report {
namespace {

using Library = std::shared_ptr<void>;

// The reason a provider may write when it returns no connection; longer texts are cut.
constexpr std::size_t kErrorSize = 4096;

// Calls into the library. An ArchiveError made there is thrown again as one made here: its type
// information and code live in the library, and the exception may well outlive the connection
// that threw it (the channel closes when a query fails), and with it the library.
template <typename Call>
decltype(auto) intoLibrary(Call call) {
    try {
        return call();
    } catch (const ArchiveError& e) {
        throw ArchiveError(e.what());
    }
}

// A record set of the library; it keeps the library loaded while it lives.
class LibraryRecordSet final : public RecordSet {
  public:
    LibraryRecordSet(std::unique_ptr<RecordSet> inner, Library library)
        : library_(std::move(library)), inner_(std::move(inner)) {}

    bool eof() const override {
        return intoLibrary([&] { return inner_->eof(); });
    }
    qint64 recordCount() override {
        return intoLibrary([&] { return inner_->recordCount(); });
    }
    void moveFirst() override {
        intoLibrary([&] { inner_->moveFirst(); });
    }
    void moveNext() override {
        intoLibrary([&] { inner_->moveNext(); });
    }
    FieldValue field(int position) const override {
        return intoLibrary([&] { return inner_->field(position); });
    }
    FieldView fieldView(int position) const override {
        return intoLibrary([&] { return inner_->fieldView(position); });
    }

  private:
    Library library_;  // declared first: released after the set
    std::unique_ptr<RecordSet> inner_;
};

// A connection of the library; it keeps the library loaded while it lives.
class LibraryConnection final : public ArchiveConnection {
  public:
    LibraryConnection(std::unique_ptr<ArchiveConnection> inner, Library library)
        : library_(std::move(library)), inner_(std::move(inner)) {}

    std::unique_ptr<RecordSet> execute(const QString& queryText) override {
        std::unique_ptr<RecordSet> set = intoLibrary([&] { return inner_->execute(queryText); });
        if (!set) {
            return nullptr;
        }
        return std::make_unique<LibraryRecordSet>(std::move(set), library_);
    }

  private:
    Library library_;  // declared first: released after the connection
    std::unique_ptr<ArchiveConnection> inner_;
};

}  // namespace

QString providerLibraryFileName(const QString& progId) {
    return progId + QStringLiteral(".so");
}

QStringList providerLibraryCandidates(const QString& programDir, const QString& progId) {
    const QString file = providerLibraryFileName(progId);
    return {programDir + QLatin1Char('/') + file, file};
}

ProviderLibrary::ProviderLibrary(QStringList candidates) : candidates_(std::move(candidates)) {}

ProviderLibrary::~ProviderLibrary() = default;

QString ProviderLibrary::loadedFrom() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return loadedFrom_;
}

void ProviderLibrary::load() {
    QStringList reasons;
    for (const QString& candidate : candidates_) {
        // A path names one file; a bare name goes through the system's search order.
        if (candidate.contains(QLatin1Char('/')) && !QFile::exists(candidate)) {
            reasons << candidate + QStringLiteral(": no such file");
            continue;
        }
        void* handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            reasons << QString::fromLocal8Bit(dlerror());
            continue;
        }
        // The first library that loads is the provider: one that lacks the function is not
        // passed over for another.
        auto entry = reinterpret_cast<ArchiveProviderEntry>(dlsym(handle, kArchiveProviderEntryPoint));
        if (entry == nullptr) {
            dlclose(handle);
            throw ArchiveError(QStringLiteral("The archive provider library %1 has no function %2")
                                   .arg(candidate, QLatin1String(kArchiveProviderEntryPoint))
                                   .toStdString());
        }
        handle_ = Library(handle, [](void* loaded) { dlclose(loaded); });
        entry_ = entry;
        loadedFrom_ = candidate;
        return;
    }
    const QString file = candidates_.isEmpty() ? QString() : QFileInfo(candidates_.first()).fileName();
    throw ArchiveError(QStringLiteral("The archive provider library %1 cannot be loaded: %2")
                           .arg(file, reasons.join(QStringLiteral("; ")))
                           .toStdString());
}

std::unique_ptr<ArchiveConnection> ProviderLibrary::open(const QString& connectionString) {
    Library library;
    ArchiveProviderEntry entry = nullptr;
    QString from;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!handle_) {
            load();
        }
        library = handle_;
        entry = entry_;
        from = loadedFrom_;
    }
    const QByteArray text = connectionString.toUtf8();
    std::vector<char> error(kErrorSize, '\0');
    std::unique_ptr<ArchiveConnection> connection(entry(text.constData(), error.data(), error.size()));
    if (!connection) {
        error.back() = '\0';
        std::string reason(error.data());
        if (reason.empty()) {
            reason = QStringLiteral("The archive provider library %1 opened no connection and gave no reason")
                         .arg(from)
                         .toStdString();
        }
        throw ArchiveError(reason);
    }
    return std::make_unique<LibraryConnection>(std::move(connection), std::move(library));
}

void registerProviderLibrary(ProviderRegistry& registry, const QString& progId, const QString& programDir) {
    auto library = std::make_shared<ProviderLibrary>(providerLibraryCandidates(programDir, progId));
    registry.add(progId, [library](const ConnectionString& where) { return library->open(where.text); });
}

}  // namespace bl::report
