#pragma once
// Fakes for the report tests: an archive provider registered under the station's ProgID whose
// result sets are rows held in memory, and which records every connection and query; plus
// readable gtest output for Qt values and the code page 1251 bytes of expected texts.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report/ArchiveChannel.h"
#include "tests/support/SystemCp1251.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QDateTime& t, std::ostream* os) {
    *os << t.toString(Qt::ISODateWithMs).toStdString();
}

namespace report_test {

using bl::report::FieldValue;
using Row = std::vector<FieldValue>;

// A UTC instant as record sets deliver it.
inline QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The bytes of report.txt for these lines: code page 1251, every line ended by CR LF.
inline std::string reportBytes(const QStringList& lines) {
    std::string bytes;
    for (const QString& line : lines) {
        const QByteArray encoded = test_support::systemCp1251(line);
        bytes.append(encoded.constData(), encoded.size());
        bytes += "\r\n";
    }
    return bytes;
}

// The text of report bytes, for failure messages.
inline QString decoded(const std::string& bytes) {
    return test_support::fromSystemCp1251(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

// What one query gives.
struct FakeResult {
    std::vector<Row> rows;
    std::optional<qint64> reportedCount;  // RecordCount; the number of rows when not set
};

// How a record set hands its text values to the report makers.
enum class TextViews {
    Converted,  // through the record set's own fieldView(), as a provider without views of its own
    AsStored,   // the text's UTF-8 bytes straight, as the station's provider hands them over
};

class FakeRecordSet : public bl::report::RecordSet {
  public:
    explicit FakeRecordSet(FakeResult result, TextViews views = TextViews::Converted)
        : result_(std::move(result)), views_(views) {}
    bool eof() const override { return at_ >= result_.rows.size(); }
    qint64 recordCount() override { return result_.reportedCount.value_or(qint64(result_.rows.size())); }
    void moveFirst() override { at_ = 0; }
    void moveNext() override {
        if (eof())
            throw bl::report::ArchiveError("Either BOF or EOF is True");
        ++at_;
    }
    FieldValue field(int position) const override {
        if (eof())
            throw bl::report::ArchiveError("Either BOF or EOF is True");
        const Row& row = result_.rows[at_];
        if (position < 0 || std::size_t(position) >= row.size())
            throw bl::report::ArchiveError("Item cannot be found in the collection");
        return row[std::size_t(position)];
    }
    bl::report::FieldView fieldView(int position) const override {
        const FieldValue value = field(position);
        const auto* text = std::get_if<QString>(&value);
        if (views_ == TextViews::Converted || text == nullptr)
            return RecordSet::fieldView(position);
        QByteArray& bytes = stored_[position];
        bytes = text->toUtf8();
        bl::report::FieldView view;
        view.kind = bl::report::FieldView::Kind::Text;
        view.text = bytes;
        return view;
    }

  private:
    FakeResult result_;
    TextViews views_;
    std::size_t at_ = 0;
    mutable std::map<int, QByteArray> stored_;  // the bytes handed out, by position
};

// The archive: every connection and query is recorded; every query returns `result`, or is
// refused when `refuseQueries` is set; opening fails when `refuseConnections` is set.
class FakeArchive {
  public:
    FakeArchive() {
        registry.add(bl::report::kArchiveProviderProgId, [this](const bl::report::ConnectionString& where) {
            if (refuseConnections)
                throw bl::report::ArchiveError("The archive cannot be reached");
            catalogs.push_back(where.catalog);
            return std::make_unique<Connection>(*this);
        });
    }

    bl::report::ProviderRegistry registry;
    FakeResult result;
    bool refuseConnections = false;
    bool refuseQueries = false;
    QStringList catalogs;
    QStringList queries;
    // Connections and result sets not yet destroyed.
    int liveConnections = 0;
    int liveResults = 0;

  private:
    class CountedRecordSet : public FakeRecordSet {
      public:
        CountedRecordSet(FakeResult result, int& live) : FakeRecordSet(std::move(result)), live_(live) {
            ++live_;
        }
        ~CountedRecordSet() override { --live_; }

      private:
        int& live_;
    };

    class Connection : public bl::report::ArchiveConnection {
      public:
        explicit Connection(FakeArchive& archive) : archive_(archive) { ++archive_.liveConnections; }
        ~Connection() override { --archive_.liveConnections; }
        std::unique_ptr<bl::report::RecordSet> execute(const QString& queryText) override {
            archive_.queries << queryText;
            if (archive_.refuseQueries)
                throw bl::report::ArchiveError("Syntax error in the query");
            return std::make_unique<CountedRecordSet>(archive_.result, archive_.liveResults);
        }

      private:
        FakeArchive& archive_;
    };
};

// A record of an alarm view: 65 positions, all null.
inline Row alarmRecord() {
    return Row(65);
}

}  // namespace report_test
