#pragma once
// The trend chart a tag report may carry as chart.png: the tag's values over the requested period
// as a line chart of 1200 x 600 pixels, the time in the station's local time along the bottom, the
// values up the left with the regional decimal separator, a title with the tag's name and the
// period, and a note in place of the line when the period held no values.
//
// It is fed row by row from the very pass that writes report.txt (add(), once per row), so the
// archive is asked only once. Of the rows it keeps only, per pixel column of the plot, the least
// and the greatest value and the first and last one (so that the line joins up from column to
// column): its memory is the same for ten rows and for ten million, and a row costs a few
// comparisons. A null value breaks the line; the next value starts it afresh.
//
// Drawing needs the application object of Qt's GUI module (fonts), as the program has; no screen.
#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QRect>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace bl::report {

// What the chart shows besides the values.
struct ChartFrame {
    QString tagName;
    // The requested period as local wall clock values (see ArchiveTime.h); the chart spans it.
    QDateTime startLocal;
    QDateTime endLocal;
    int bias = 0;             // standard-time bias in minutes: local time as report.txt shows it
    QString timeZoneCaption;  // the zone text of report headings, e.g. " GMT(+03:00) "
    QLocale locale = QLocale::c();
};

class TrendChart {
  public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 600;
    // Where the values are drawn; the axes' labels and the title lie around it.
    static constexpr QRect kPlotArea{100, 60, 1070, 460};

    explicit TrendChart(ChartFrame frame);

    // One row: its time stamp (UTC, milliseconds since 1970) and its value, nullopt for a null.
    // A value that is no finite number breaks the line like a null; a row outside the period is
    // left out.
    void add(qint64 utcMs, std::optional<double> value);

    // How many values lie on the chart.
    qint64 valueCount() const { return values_; }

    // The chart as an image of kWidth x kHeight, and as the bytes of a PNG file. Throw ReportError
    // when there is no GUI application object (QGuiApplication or QApplication).
    QImage render() const;
    QByteArray png() const;

    // The value range of the value axis, bottom and top of kPlotArea (a nice round range around
    // the values; meaningless while valueCount() is 0).
    std::pair<double, double> valueRange() const;
    // The pixel column of kPlotArea (from its left edge) that a time stamp inside the period falls in.
    int columnOf(qint64 utcMs) const;

  private:
    // The least and the greatest value on the chart; nullopt when there is none.
    std::optional<std::pair<double, double>> valueBounds() const;

    struct Column {
        double min = 0;
        double max = 0;
        double first = 0;
        double last = 0;
        int joinFrom = -1;  // the column whose last value the line comes from; -1: it starts here
        bool filled = false;
    };

    ChartFrame frame_;
    qint64 startMs_ = 0;  // the period in UTC
    qint64 spanMs_ = 1;
    std::vector<Column> columns_;
    qint64 values_ = 0;
    int lastColumn_ = -1;  // the column of the latest value; -1 after a null and at the start
};

}  // namespace bl::report
