#include "report/ReportFile.h"

namespace bl::report {

void ReportFile::close() {
    if (!forceAndClose())
        throw cannotWrite();
}

std::streamsize ReportFile::xsputn(const char* bytes, std::streamsize size) {
    if (!writeAll(bytes, size))
        throw cannotWrite();
    written_ += size;
    if (written_ - writtenBack_ >= kWriteBackStep) {
        // Only a request to start: failures show when the file is forced.
        startWriteBack(writtenBack_, written_ - writtenBack_);
        writtenBack_ = written_;
    }
    return size;
}

ReportFile::int_type ReportFile::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

ReportError ReportFile::cannotWrite() const {
    return ReportError("Cannot write file \"" + path_.toStdString() + "\"");
}

}  // namespace bl::report
