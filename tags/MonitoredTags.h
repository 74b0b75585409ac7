#pragma once
// The table of monitored tags the window shows: a heading row and one row per tag with its name,
// its last known value as decimal text, and the message number filed with its alarm requests.
// The value column is the tag watch's only memory: a change is the new value's text differing
// from what the table holds. The window draws this table; it keeps no copy of its own.
#include <QString>
#include <array>
#include <cstddef>
#include <vector>

namespace bl::tags {

class MonitoredTags {
  public:
    enum Column { NameColumn = 0, ValueColumn = 1, MessageColumn = 2 };
    static constexpr int kColumns = 3;
    using Row = std::array<QString, kColumns>;

    // The shape before start-up fills it: headings without texts and four empty rows.
    MonitoredTags() : rows_(4) {}

    // "Имя тега", "Зн.", "№ сообщения".
    void setStandardHeadings();
    const Row& headings() const { return headings_; }

    // Rows below the heading; `count` of 0 or less leaves only the heading row.
    void setRowCount(int count);
    int rowCount() const { return static_cast<int>(rows_.size()); }

    // Row index counts from 1, as the heading is row 0. A row outside the table throws
    // std::out_of_range.
    const QString& cell(int row, Column column) const { return rows_.at(index(row))[column]; }
    void setCell(int row, Column column, const QString& text) { rows_.at(index(row))[column] = text; }

  private:
    // The place of `row` in rows_; the heading row and those before it map past the end, so that
    // at() refuses them as it refuses rows after the last.
    std::size_t index(int row) const { return row >= 1 ? static_cast<std::size_t>(row - 1) : rows_.size(); }

    Row headings_;
    std::vector<Row> rows_;
};

}  // namespace bl::tags
