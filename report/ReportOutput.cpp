#include "report/ReportOutput.h"

namespace report {

const QString kNoDataReport = QStringLiteral("Нет данных за указанное время.");
const QString kFailedRequestReport = QStringLiteral("Нет данных за указанное время, либо некорректный запрос.");

ReportLineWriter::ReportLineWriter(std::ostream& out)
    : out_(out), encoder_("windows-1251", QStringConverter::Flag::Stateless) {
    if (!encoder_.isValid())
        throw ReportError("The code page windows-1251 is not available");
}

void ReportLineWriter::line(const QString& text) {
    QByteArray bytes = encoder_.encode(text);
    bytes.append("\r\n", 2);
    out_.write(bytes.constData(), bytes.size());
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
