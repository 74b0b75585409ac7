/*
 * Passes bytes from the report stream straight to the platform's file calls, without a buffer of
 * its own. Those calls return false with the reason in errno, which is turned into a
 * ReportFileError here. A finished file needs close(), the step that forces its data to disk.
 */
#include "report/ReportFile.h"

#include <cerrno>
#include <cstring>

namespace bl::report {

ReportFileError::ReportFileError(const char* what, const QString& path, int error)
    : ReportError(std::string(what) + " \"" + path.toStdString() + "\": " + std::strerror(error)) {}

void ReportFile::close() {
    if (!forceAndClose())
        throw cannotWrite(errno);
}

std::streamsize ReportFile::xsputn(const char* bytes, std::streamsize size) {
    if (!writeAll(bytes, size))
        throw cannotWrite(errno);
    written_ += size;
    if (written_ - writtenBack_ >= kWriteBackStep) {
        // Only a request to start: failures show when the file is forced.
        startWriteBack(writtenBack_, written_ - writtenBack_);
        writtenBack_ = written_;
    }
    return size;
}

ReportFile::int_type ReportFile::overflow(int_type c) {
    // An eof argument carries no byte, so success is returned without writing.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

ReportFileError ReportFile::cannotWrite(int error) const {
    return {"Cannot write file", path_, error};
}

}  // namespace bl::report
