#include "report/ReportOutput.h"

namespace report {

namespace {
constexpr char kCodePage[] = "windows-1251";
}

const QString kNoDataReport = QStringLiteral("Нет данных за указанное время.");
const QString kFailedRequestReport =
    QStringLiteral("Нет данных за указанное время, либо некорректный запрос.");

ReportLineWriter::ReportLineWriter(std::ostream& out)
    : out_(out), encoder_(kCodePage, QStringConverter::Flag::Stateless) {
    if (!encoder_.isValid())
        throw ReportError("The code page windows-1251 is not available");
}

void ReportLineWriter::line(const QString& text) {
    // One byte per UTF-16 unit at most, plus CR LF; the buffer is kept from line to line.
    const std::size_t room = std::size_t(encoder_.requiredSpace(text.size())) + 2;
    if (buffer_.size() < room)
        buffer_.resize(room);
    char* end = encoder_.appendToBuffer(buffer_.data(), text);
    if (encoder_.hasError())
        end = encodeCharByChar(text);
    *end++ = '\r';
    *end++ = '\n';
    out_.write(buffer_.data(), end - buffer_.data());
    if (!out_)
        throw ReportError("The report could not be written");
}

// The code page's converter puts a control character (SUB) where a character is missing; a
// line holding such a character is encoded again one character at a time, with "?" instead.
// An encoder keeps its error once set, so each character gets a fresh one, and so does the line
// writer for the lines that follow.
char* ReportLineWriter::encodeCharByChar(const QString& text) {
    encoder_ = QStringEncoder(kCodePage, QStringConverter::Flag::Stateless);
    char* end = buffer_.data();
    for (qsizetype i = 0; i < text.size();) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        QStringEncoder one(kCodePage, QStringConverter::Flag::Stateless);
        char* next = one.appendToBuffer(end, QStringView(text).mid(i, length));
        end = one.hasError() ? (*end = '?', end + 1) : next;
        i += length;
    }
    return end;
}

void writeOneLineReport(std::ostream& out, const QString& text) {
    ReportLineWriter(out).line(text);
}

EventPacer::EventPacer(const ReportContext& context)
    : processEvents_(context.processEvents), intervalMs_(context.processEventsIntervalMs) {
    sinceLast_.start();
}

void EventPacer::rowWritten() {
    if (!processEvents_ || sinceLast_.elapsed() < intervalMs_)
        return;
    processEvents_();
    sinceLast_.restart();
}

}  // namespace report
