#pragma once
// report.txt (and chart.png), created anew (an existing file is emptied), as the stream the report
// makers write to. What they hand over goes to the file as it comes (they collect lines into large
// pieces themselves); every few megabytes the system is asked to start writing them to disk, so
// that the disk works while the rows are still being composed and the flush at the end has little
// left to wait for. The calls on the file are the platform's: ReportFilePosix.cpp,
// ReportFileWin.cpp; what they share is in ReportFile.cpp.
#include <QString>
#include <cstdint>
#include <ostream>
#include <streambuf>

#include "report/ReportOutput.h"

namespace bl::report {

// A report file of ours that cannot be created or written: the disk's fault, not the request's.
// It is never answered with the failed-request report; the request stays Pending for a later tick.
class ReportFileError : public ReportError {
  public:
    // "<what> "<path>": <the system's text of errno value `error`>"
    ReportFileError(const char* what, const QString& path, int error);
};

class ReportFile final : public std::streambuf {
  public:
    // Throws ReportFileError "Cannot create file "<path>": <reason>" when the file cannot be created.
    explicit ReportFile(const QString& path);
    ~ReportFile() override;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ReportFile(ReportFile&&) = delete;
    ReportFile& operator=(ReportFile&&) = delete;

    // On disk before the folder moves to Reported: a power loss must not leave a Reported folder
    // whose report is empty. Throws ReportFileError when the data could not be forced or the file
    // closed.
    void close();

    // The stream to write with: a failure to write is this file's ReportError, thrown through it.
    std::ostream& stream() { return stream_; }

  protected:
    std::streamsize xsputn(const char* bytes, std::streamsize size) override;
    int_type overflow(int_type c) override;

  private:
    static constexpr std::int64_t kWriteBackStep = std::int64_t(8) << 20;

    // The platform's calls. writeAll writes every byte or fails; startWriteBack asks the system to
    // begin writing [from, from + length) to disk and does not wait (nothing where the system has no
    // such request); forceAndClose forces the data to disk and closes, saying whether both went well.
    // A failed call leaves the reason in errno.
    bool writeAll(const char* bytes, std::int64_t size);
    void startWriteBack(std::int64_t from, std::int64_t length);
    bool forceAndClose();

    ReportFileError cannotWrite(int error) const;

    QString path_;
    std::intptr_t handle_ = -1;  // the platform's handle of the open file; -1 once closed
    std::ostream stream_{this};
    std::int64_t written_ = 0;
    std::int64_t writtenBack_ = 0;
};

}  // namespace bl::report
