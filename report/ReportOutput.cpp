/*
 * Collects report lines as code page 1251 bytes and hands them to the stream in large pieces,
 * checking the stream after each. Between rows, a pacer lets the window handle its events, reading
 * the clock only now and then.
 */
#include "report/ReportOutput.h"

#include "base/Cp1251Text.h"

namespace bl::report {

const QString kNoDataReport = QStringLiteral("Нет данных за указанное время.");
const QString kFailedRequestReport =
    QStringLiteral("Нет данных за указанное время, либо некорректный запрос.");

namespace {

// Lines are collected up to about this many bytes before they go to the stream.
constexpr std::size_t kWriteSize = std::size_t(1) << 20;

}  // namespace

ReportLineWriter::ReportLineWriter(std::ostream& out) : out_(out) {
    // The spare 4096 bytes usually let the line that crosses the limit fit without reallocation.
    buffer_.reserve(kWriteSize + 4096);
}

void ReportLineWriter::line(const QString& text) {
    appendCp1251(buffer_, text);
    endLine();
}

void ReportLineWriter::endLine() {
    buffer_ += "\r\n";
    if (buffer_.size() >= kWriteSize)
        write();
}

void ReportLineWriter::write() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
    if (!out_)
        throw ReportError("The report could not be written");
}

void ReportLineWriter::finish() {
    write();
    out_.flush();
    if (!out_)
        throw ReportError("The report could not be written");
}

void writeOneLineReport(std::ostream& out, const QString& text) {
    ReportLineWriter writer(out);
    writer.line(text);
    writer.finish();
}

// The pacer refers to the context's function rather than copying it, so the context must outlive
// it.
EventPacer::EventPacer(const ReportContext& context)
    : processEvents_(context.processEvents), intervalMs_(context.processEventsIntervalMs) {
    sinceLast_.start();
}

void EventPacer::rowWritten() {
    if (!processEvents_)
        return;
    if (intervalMs_ > 0) {
        // Rows 1 to 15 return here and row 16 reads the clock; if only 9 of 10 ms have passed, the
        // next look is at row 32.
        if (--rowsToClockRead_ > 0)
            return;
        rowsToClockRead_ = kRowsPerClockRead;
        if (sinceLast_.elapsed() < intervalMs_)
            return;
    }
    processEvents_();
    sinceLast_.restart();
}

}  // namespace bl::report
