#include "report/ReportOutput.h"

#include <QStringDecoder>
#include <array>

namespace report {

namespace {
constexpr char kCodePage[] = "windows-1251";
}

const QString kNoDataReport = QStringLiteral("Нет данных за указанное время.");
const QString kFailedRequestReport =
    QStringLiteral("Нет данных за указанное время, либо некорректный запрос.");

namespace {

// The code page as a table from UTF-16 unit to byte, built once from the system's own converter
// for the code page; 0 marks a character the code page lacks (NUL itself is byte 0 anyway).
// Encoding row after row through the table is several times faster than the general converter,
// which matters for reports of millions of rows.
struct Cp1251Table {
    std::array<unsigned char, 65536> byteOf{};
    bool valid = false;

    Cp1251Table() {
        QStringDecoder decode(kCodePage, QStringConverter::Flag::Stateless);
        if (!decode.isValid())
            return;
        for (int b = 1; b < 256; ++b) {
            const char byte = char(b);
            const QString c = decode(QByteArrayView(&byte, 1));
            if (c.size() == 1 && c[0] != QChar::ReplacementCharacter)
                byteOf[c[0].unicode()] = static_cast<unsigned char>(b);
        }
        valid = true;
    }
};

const Cp1251Table& cp1251() {
    static const Cp1251Table table;
    return table;
}

}  // namespace

ReportLineWriter::ReportLineWriter(std::ostream& out) : out_(out) {
    if (!cp1251().valid)
        throw ReportError("The code page windows-1251 is not available");
}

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

}  // namespace report
