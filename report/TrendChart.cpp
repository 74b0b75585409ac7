#include "report/TrendChart.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "report/ArchiveTime.h"
#include "report/ReportOutput.h"

namespace bl::report {

namespace {

const QColor kLineColor(25, 80, 170);
const QColor kGridColor(228, 228, 228);
const QColor kFrameColor(150, 150, 150);
const QColor kTextColor(40, 40, 40);
const QColor kNoteColor(120, 120, 120);

// The axis labels need about this many pixels apart to stay readable.
constexpr int kTimeLabelSpacing = 110;
constexpr int kValueTicksWanted = 6;

// 1, 2, 2.5 or 5 times a power of ten, the smallest not below `rough`.
double niceStep(double rough) {
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double f = rough / power;
    const double nice = f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10;
    return nice * power;
}

struct ValueScale {
    double low = 0;
    double high = 1;
    double step = 1;
};

// A step of the time axis: seconds (within a day) or whole months.
struct TimeStep {
    qint64 seconds;
    int months;
};

constexpr TimeStep kTimeSteps[] = {
    {1, 0},     {2, 0},     {5, 0},      {10, 0},     {15, 0},   {30, 0},   {60, 0},    {120, 0},
    {300, 0},   {600, 0},   {900, 0},    {1800, 0},   {3600, 0}, {7200, 0}, {10800, 0}, {21600, 0},
    {43200, 0}, {86400, 0}, {172800, 0}, {604800, 0}, {0, 1},    {0, 2},    {0, 3},     {0, 6},
    {0, 12},    {0, 24},    {0, 60},     {0, 120},    {0, 240},  {0, 600},  {0, 1200},
};

constexpr qint64 kDaySeconds = 86400;

// The step whose ticks fit the plot's width: the finest that gives at most `maxTicks` ticks.
TimeStep chooseTimeStep(qint64 spanSeconds, int maxTicks) {
    for (const TimeStep& s : kTimeSteps) {
        const double length = s.months > 0 ? s.months * 30.44 * double(kDaySeconds) : double(s.seconds);
        if (double(spanSeconds) / length <= maxTicks)
            return s;
    }
    return kTimeSteps[std::size(kTimeSteps) - 1];
}

QDateTime midnight(const QDate& date) {
    return wallClock(date, QTime(0, 0));
}

// The first tick at or after `start` (a wall clock value) for the step: a multiple of the step
// counted from midnight, a Monday for weeks, the first of a month whose number (counted from year
// 0) is a multiple of the months.
QDateTime firstTick(const QDateTime& start, const TimeStep& step) {
    if (step.months > 0) {
        QDate d(start.date().year(), start.date().month(), 1);
        if (midnight(d) < start)
            d = d.addMonths(1);
        while ((d.year() * 12 + d.month() - 1) % step.months != 0) d = d.addMonths(1);
        return midnight(d);
    }
    if (step.seconds <= kDaySeconds) {
        const QDateTime day = midnight(start.date());
        const qint64 stepMs = step.seconds * 1000;
        const qint64 intoDay = day.msecsTo(start);
        return day.addMSecs((intoDay + stepMs - 1) / stepMs * stepMs);
    }
    QDate d = start.date();
    if (midnight(d) < start)
        d = d.addDays(1);
    if (step.seconds == 7 * kDaySeconds) {
        while (d.dayOfWeek() != Qt::Monday) d = d.addDays(1);
    } else {
        const qint64 days = step.seconds / kDaySeconds;
        while (d.toJulianDay() % days != 0) d = d.addDays(1);
    }
    return midnight(d);
}

QDateTime nextTick(const QDateTime& t, const TimeStep& step) {
    return step.months > 0 ? t.addMonths(step.months) : t.addSecs(step.seconds);
}

QString tickLabel(const QDateTime& t, const TimeStep& step) {
    if (step.months >= 12)
        return t.toString(QStringLiteral("yyyy"));
    if (step.months > 0)
        return t.toString(QStringLiteral("MM.yyyy"));
    if (step.seconds >= kDaySeconds)
        return t.toString(QStringLiteral("dd.MM.yyyy"));
    if (step.seconds >= 60)
        return t.toString(QStringLiteral("HH:mm"));
    return t.toString(QStringLiteral("HH:mm:ss"));
}

// The period as the title shows it: minutes, and seconds only when the request named them.
QString periodText(const QDateTime& t) {
    return t.toString(t.time().second() != 0 ? QStringLiteral("dd.MM.yyyy HH:mm:ss")
                                             : QStringLiteral("dd.MM.yyyy HH:mm"));
}

QFont fontOfSize(int pixels, bool bold = false) {
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

}  // namespace

TrendChart::TrendChart(ChartFrame frame)
    : frame_(std::move(frame)), columns_(std::size_t(kPlotArea.width())) {
    startMs_ = LocalToUtc(frame_.startLocal, frame_.bias).toMSecsSinceEpoch();
    const qint64 endMs = LocalToUtc(frame_.endLocal, frame_.bias).toMSecsSinceEpoch();
    spanMs_ = std::max<qint64>(endMs - startMs_, 1);
}

int TrendChart::columnOf(qint64 utcMs) const {
    const qint64 into = std::clamp<qint64>(utcMs - startMs_, 0, spanMs_);
    // At most about 3e12 ms (a century) times the width: far inside 64 bits.
    const qint64 column = into * kPlotArea.width() / spanMs_;
    return int(std::min<qint64>(column, kPlotArea.width() - 1));
}

void TrendChart::add(qint64 utcMs, std::optional<double> value) {
    if (utcMs < startMs_ || utcMs - startMs_ > spanMs_)
        return;
    if (!value || !std::isfinite(*value)) {
        lastColumn_ = -1;
        return;
    }
    const double v = *value;
    const int c = columnOf(utcMs);
    Column& column = columns_[std::size_t(c)];
    if (!column.filled) {
        column.min = column.max = column.first = v;
        column.joinFrom = lastColumn_ < c ? lastColumn_ : -1;
        column.filled = true;
    } else {
        column.min = std::min(column.min, v);
        column.max = std::max(column.max, v);
    }
    column.last = v;
    lastColumn_ = c;
    ++values_;
}

namespace {

ValueScale valueScale(double low, double high) {
    if (!(high - low > std::abs(high) * 1e-12)) {
        // One value, or all alike: a band around it.
        const double around = low != 0 ? std::abs(low) * 0.1 : 1.0;
        low -= around;
        high += around;
    } else {
        // A little room, so that the line does not run along the frame.
        const double room = (high / 2 - low / 2) * 0.04;
        low -= room;
        high += room;
    }
    ValueScale scale;
    // Halves first, so that the widest range of doubles does not overflow.
    scale.step = niceStep((high / 2 - low / 2) * 2 / kValueTicksWanted);
    scale.low = std::floor(low / scale.step) * scale.step;
    scale.high = std::ceil(high / scale.step) * scale.step;
    if (scale.high <= scale.low)
        scale.high = scale.low + scale.step;
    return scale;
}

}  // namespace

std::optional<std::pair<double, double>> TrendChart::valueBounds() const {
    std::optional<std::pair<double, double>> bounds;
    for (const Column& c : columns_) {
        if (!c.filled)
            continue;
        if (bounds) {
            bounds->first = std::min(bounds->first, c.min);
            bounds->second = std::max(bounds->second, c.max);
        } else {
            bounds.emplace(c.min, c.max);
        }
    }
    return bounds;
}

std::pair<double, double> TrendChart::valueRange() const {
    const auto bounds = valueBounds();
    if (!bounds)
        return {0, 1};
    const ValueScale scale = valueScale(bounds->first, bounds->second);
    return {scale.low, scale.high};
}

QImage TrendChart::render() const {
    // Fonts need the GUI application; without one Qt would end the process.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        throw ReportError("The chart needs Qt's GUI application object to draw its texts");
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const QRect plot = kPlotArea;
    const int bottom = plot.top() + plot.height() - 1;

    // Title: the tag and the period.
    p.setPen(kTextColor);
    p.setFont(fontOfSize(17, true));
    const QString title = frame_.tagName + QStringLiteral("   ") + periodText(frame_.startLocal) +
                          QStringLiteral(" – ") + periodText(frame_.endLocal);
    p.drawText(QRect(20, 12, kWidth - 40, 30), Qt::AlignCenter,
               QFontMetrics(p.font()).elidedText(title, Qt::ElideMiddle, kWidth - 40));

    // Time axis: ticks on whole minutes, hours, days or months of local time.
    p.setFont(fontOfSize(12));
    const QFontMetrics metrics(p.font());
    const qint64 spanSeconds = frame_.startLocal.secsTo(frame_.endLocal);
    if (spanSeconds > 0) {
        const TimeStep step = chooseTimeStep(spanSeconds, plot.width() / kTimeLabelSpacing);
        QDate previousDate;
        int shown = 0;
        for (QDateTime t = firstTick(frame_.startLocal, step); t <= frame_.endLocal && shown < 64;
             t = nextTick(t, step), ++shown) {
            const int x = plot.left() + columnOf(LocalToUtc(t, frame_.bias).toMSecsSinceEpoch());
            p.setPen(kGridColor);
            p.drawLine(x, plot.top(), x, bottom);
            p.setPen(kFrameColor);
            p.drawLine(x, bottom, x, bottom + 5);
            p.setPen(kTextColor);
            // Centred under the tick, but kept inside the picture at its edges.
            const int labelLeft = std::clamp(x - 60, 0, kWidth - 120);
            p.drawText(QRect(labelLeft, bottom + 7, 120, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                       tickLabel(t, step));
            // Below times of day, the date where it changes (and under the first tick).
            if (step.months == 0 && step.seconds < kDaySeconds && t.date() != previousDate)
                p.drawText(QRect(labelLeft, bottom + 7 + metrics.height(), 120, metrics.height()),
                           Qt::AlignHCenter | Qt::AlignTop, t.toString(QStringLiteral("dd.MM.yyyy")));
            previousDate = t.date();
        }
    }
    p.setPen(kNoteColor);
    p.drawText(QRect(plot.left(), kHeight - metrics.height() - 8, plot.width(), metrics.height()),
               Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("местное время, ") + frame_.timeZoneCaption.trimmed());

    const auto bounds = valueBounds();
    if (!bounds) {
        p.setPen(kFrameColor);
        p.drawRect(plot.adjusted(0, 0, -1, -1));
        p.setPen(kNoteColor);
        p.setFont(fontOfSize(18));
        p.drawText(plot, Qt::AlignCenter, kNoDataReport);
        return image;
    }

    // Value axis: round steps, the regional decimal separator, no group separators.
    const ValueScale scale = valueScale(bounds->first, bounds->second);
    QLocale locale = frame_.locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const bool scientific = scale.step >= 1e7 || scale.step < 1e-6;
    const double mantissa = scale.step / std::pow(10.0, std::floor(std::log10(scale.step)));
    const int decimals = std::max(0, int(-std::floor(std::log10(scale.step))) + (mantissa == 2.5 ? 1 : 0));
    const auto yOf = [&](double v) {
        return double(bottom) - (v - scale.low) / (scale.high - scale.low) * double(plot.height() - 1);
    };
    const int ticks = int(std::lround((scale.high - scale.low) / scale.step));
    for (int i = 0; i <= ticks && i <= 100; ++i) {
        double v = scale.low + i * scale.step;
        if (std::abs(v) < scale.step * 1e-9)
            v = 0;  // no "-0"
        const int y = int(std::lround(yOf(v)));
        p.setPen(kGridColor);
        p.drawLine(plot.left(), y, plot.left() + plot.width() - 1, y);
        p.setPen(kFrameColor);
        p.drawLine(plot.left() - 5, y, plot.left(), y);
        p.setPen(kTextColor);
        const QString label = scientific ? locale.toString(v, 'g', 6) : locale.toString(v, 'f', decimals);
        p.drawText(QRect(0, y - metrics.height() / 2, plot.left() - 8, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    p.setPen(kFrameColor);
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    // The line: each column's range, joined to the column before unless a null came between. The
    // ranges are upright bars, filled as rectangles; the joins are drawn smooth, all in one call.
    p.setClipRect(plot);
    std::vector<bool> continued(columns_.size(), false);
    for (const Column& c : columns_) {
        if (c.filled && c.joinFrom >= 0)
            continued[std::size_t(c.joinFrom)] = true;
    }
    std::vector<QLineF> joins;
    joins.reserve(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        if (!c.filled)
            continue;
        const double x = plot.left() + double(i) + 0.5;
        if (c.joinFrom >= 0) {
            joins.emplace_back(plot.left() + c.joinFrom + 0.5, yOf(columns_[std::size_t(c.joinFrom)].last), x,
                               yOf(c.first));
        }
        if (c.max > c.min)
            p.fillRect(QRectF(x - 1, yOf(c.max) - 1, 2, yOf(c.min) - yOf(c.max) + 2), kLineColor);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(kLineColor);
    pen.setWidthF(2.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLines(joins.data(), int(joins.size()));
    // A value with no neighbour on the line would be a single pixel: a dot instead.
    p.setBrush(kLineColor);
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        if (c.filled && c.joinFrom < 0 && !continued[i])
            p.drawEllipse(QPointF(plot.left() + double(i) + 0.5, yOf(c.first)), 2.5, 2.5);
    }
    return image;
}

QByteArray TrendChart::png() const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!render().save(&buffer, "PNG"))
        throw ReportError("The chart could not be encoded as PNG");
    return bytes;
}

}  // namespace bl::report
