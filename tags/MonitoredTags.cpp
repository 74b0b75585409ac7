/*
 * Fills the tag table's headings and sets its row count.
 */
#include "tags/MonitoredTags.h"

namespace bl::tags {

void MonitoredTags::setStandardHeadings() {
    headings_ = {QStringLiteral("Имя тега"), QStringLiteral("Зн."), QStringLiteral("№ сообщения")};
}

void MonitoredTags::setRowCount(int count) {
    // Remaining rows keep their texts; added ones start empty.
    rows_.resize(count > 0 ? static_cast<size_t>(count) : 0);
}

}  // namespace bl::tags
