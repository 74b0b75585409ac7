// The report tests' roads on Linux: the rows in memory (the station's archive is read through the
// provider library in tests/station and tests/e2e).
#include "tests/report/ReportRoad.h"

namespace report_test {

const std::vector<std::unique_ptr<ReportRoad>>& reportRoads() {
    static const std::vector<std::unique_ptr<ReportRoad>> roads = [] {
        std::vector<std::unique_ptr<ReportRoad>> list;
        list.push_back(std::make_unique<MemoryRoad>(TextViews::Converted));
        list.push_back(std::make_unique<MemoryRoad>(TextViews::AsStored));
        return list;
    }();
    return roads;
}

}  // namespace report_test
