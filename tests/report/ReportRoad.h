#pragma once
// The roads by which the rows of a report test reach the report maker. Each platform has its list
// (ReportRoadsPosix.cpp, ReportRoadsWin.cpp): the rows held in memory, their texts converted by the
// record set or handed over as stored, everywhere; on Windows also the station's archive read
// through the OLE DB provider registered for the ProgID, as the program reads it there. The byte
// tables run on every road of the platform and expect the same bytes on each.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/report/ReportTestSupport.h"

namespace report_test {

// The kind of query the rows answer.
enum class Query { Tag, Alarm };

class ReportRoad {
  public:
    virtual ~ReportRoad() = default;
    virtual std::string name() const = 0;
    // Runs `maker` on `rows` as this road delivers them to a report maker for a query of `kind`.
    // False, with nothing run, when the road cannot carry these rows as they are (a reported count
    // of their own, a record of fewer fields than the archive has, a date and time where the
    // archive keeps none).
    virtual bool read(const FakeResult& rows, Query kind,
                      const std::function<void(bl::report::RecordSet&)>& maker) = 0;
};

// The rows in memory, through FakeRecordSet.
class MemoryRoad final : public ReportRoad {
  public:
    explicit MemoryRoad(TextViews views) : views_(views) {}
    std::string name() const override {
        return views_ == TextViews::AsStored ? "memory, texts as stored" : "memory, texts converted";
    }
    bool read(const FakeResult& rows, Query,
              const std::function<void(bl::report::RecordSet&)>& maker) override {
        FakeRecordSet records(rows, views_);
        maker(records);
        return true;
    }

  private:
    TextViews views_;
};

// The roads of this platform.
const std::vector<std::unique_ptr<ReportRoad>>& reportRoads();

}  // namespace report_test
