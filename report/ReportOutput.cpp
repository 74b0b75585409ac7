#include "report/ReportOutput.h"

#include <array>

#include "base/Cp1251.h"

namespace bl::report {

const QString kNoDataReport = QStringLiteral("Нет данных за указанное время.");
const QString kFailedRequestReport =
    QStringLiteral("Нет данных за указанное время, либо некорректный запрос.");

namespace {

// The code page as a direct table from UTF-16 unit to byte, built once; 0 marks a character the
// code page lacks (NUL itself is byte 0 anyway). Encoding row after row through it is several
// times faster than a general converter, which matters for reports of millions of rows.
struct Cp1251Table {
    std::array<unsigned char, 65536> byteOf{};

    Cp1251Table() {
        for (int b = 1; b < 256; ++b) {
            const char16_t c = bl::cp1251CharOf(static_cast<unsigned char>(b));
            if (c != 0)
                byteOf[c] = static_cast<unsigned char>(b);
        }
    }
};

const Cp1251Table& cp1251() {
    static const Cp1251Table table;
    return table;
}

}  // namespace

ReportLineWriter::ReportLineWriter(std::ostream& out) : out_(out) {}

void ReportLineWriter::line(const QString& text) {
    // One byte per UTF-16 unit at most, plus CR LF; the buffer is kept from line to line.
    const std::size_t room = std::size_t(text.size()) + 2;
    if (buffer_.size() < room)
        buffer_.resize(room);
    const auto& byteOf = cp1251().byteOf;
    char* end = buffer_.data();
    const QChar* c = text.constData();
    const QChar* const last = c + text.size();
    for (; c != last; ++c) {
        const char16_t u = c->unicode();
        if (u == 0) {
            *end++ = '\0';
        } else if (const unsigned char b = byteOf[u]) {
            *end++ = char(b);
        } else {
            // A character the code page lacks; a surrogate pair stands for one character.
            *end++ = '?';
            if (c->isHighSurrogate() && c + 1 != last && (c + 1)->isLowSurrogate())
                ++c;
        }
    }
    *end++ = '\r';
    *end++ = '\n';
    out_.write(buffer_.data(), end - buffer_.data());
    if (!out_)
        throw ReportError("The report could not be written");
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

}  // namespace bl::report
