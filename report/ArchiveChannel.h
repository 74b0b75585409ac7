#pragma once
// The archive query channel: how the report engine reaches the station's archives. The station's
// archive provider is named by a ProgID in the connection string; providers are registered under
// their ProgID when the program starts (the program registers the provider library of the ProgID,
// report/ArchiveProviderLibrary.h; tests may register a provider of their own). A query text goes
// to the provider as it stands; the provider alone interprets it.
//
// Every failure of a provider is an ArchiveError whose what() is the provider's own text (UTF-8).
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <variant>

namespace bl::report {

class ArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The value of one field: null, a whole number, a real, a text, or a date-time (UTC, Qt::UTC).
using FieldValue = std::variant<std::monostate, qint64, double, QString, QDateTime>;

// The same value as a provider holds it, read without a QString or a QDateTime: the report makers
// read millions of fields. Only the member of its kind holds anything.
struct FieldView {
    enum class Kind : unsigned char { Null, Integer, Real, Text, DateTime };
    Kind kind = Kind::Null;
    qint64 integer = 0;  // Integer; DateTime: milliseconds since 1970-01-01 00:00:00 UTC
    double real = 0;     // Real
    // Text, in UTF-8, as it stands: a byte-order mark at its start is a character of the text.
    // The bytes stay valid until the record set moves or the same position is read again.
    QByteArrayView text;
};

// The result of one query, read forwards; it stands on its first row after the query, or at its
// end when there is none. Rows may be fetched as they are read: a result set need not hold them.
class RecordSet {
  public:
    virtual ~RecordSet() = default;
    virtual bool eof() const = 0;
    // The exact number of rows of the whole result.
    virtual qint64 recordCount() = 0;
    virtual void moveFirst() = 0;
    virtual void moveNext() = 0;
    // The field at `position` (from 0) of the current row. Throws ArchiveError for a position the
    // result does not have, or when the set stands at its end.
    virtual FieldValue field(int position) const = 0;
    // The same field as a FieldView; throws as field() does. The default goes through field(); a
    // provider that holds its values otherwise hands them straight through. A date and time that
    // is not valid has no instant: it reads as the text its text form is, empty text.
    virtual FieldView fieldView(int position) const;

  private:
    // The UTF-8 texts the default fieldView() hands out, one per position.
    mutable QHash<int, QByteArray> texts_;
};

// An open connection to one archive catalog.
class ArchiveConnection {
  public:
    virtual ~ArchiveConnection() = default;
    // Runs a query text; throws ArchiveError when the provider refuses or cannot run it.
    virtual std::unique_ptr<RecordSet> execute(const QString& queryText) = 0;
};

// The parts of a connection string "Key=value;Key=value;..." (keys without regard to case).
struct ConnectionString {
    QString provider;
    QString dataSource;
    QString catalog;
    QString text;  // the whole connection string as given, for a provider that reads it itself
    static ConnectionString parse(const QString& text);
};

// Opens connections for a provider ProgID.
using ProviderFactory = std::function<std::unique_ptr<ArchiveConnection>(const ConnectionString&)>;

class ProviderRegistry {
  public:
    void add(const QString& progId, ProviderFactory factory);
    // Throws ArchiveError when no provider of that ProgID is registered.
    std::unique_ptr<ArchiveConnection> open(const ConnectionString& where) const;

  private:
    QHash<QString, ProviderFactory> factories_;
};

// "Provider=WinCCOLEDBProvider.1;Data Source=.\WinCC;Catalog=" + catalog + "R;"
QString ArchiveConnectionString(const QString& archiveCatalog);
inline const QString kArchiveProviderProgId = QStringLiteral("WinCCOLEDBProvider.1");

// The channel the window owns: one connection, reopened for every report, and the result set of
// the last query, kept until the next query or close().
class ArchiveChannel {
  public:
    explicit ArchiveChannel(const ProviderRegistry& providers) : providers_(providers) {}
    ~ArchiveChannel() = default;
    ArchiveChannel(const ArchiveChannel&) = delete;
    ArchiveChannel& operator=(const ArchiveChannel&) = delete;
    ArchiveChannel(ArchiveChannel&&) = delete;
    ArchiveChannel& operator=(ArchiveChannel&&) = delete;

    // Closes the connection and the last result set.
    void close();
    // Closes, then opens a connection to the catalog. Throws ArchiveError.
    void reopen(const QString& connectionString);
    // Runs the query on the open connection and keeps its result set. Throws ArchiveError.
    RecordSet& execute(const QString& queryText);

  private:
    const ProviderRegistry& providers_;
    std::unique_ptr<RecordSet> result_;
    std::unique_ptr<ArchiveConnection> connection_;
};

}  // namespace bl::report
