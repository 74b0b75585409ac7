#pragma once
// The names of request folders in the spool. Every other module forms and reads these names
// through the functions here, so that the grammar lives in one place.
//
//   mail request:      <state>__yyyy_mm_dd__HH_MM_SS            e.g. 0__2011_03_27__14_05_09
//   tag-watch request: 0__<tag name>__yyyy_mm_dd__HH_MM_SS      e.g. 0__Pump1_Fault__2011_03_27__14_05_09
//
// The first character is the request's state; it is the only character that ever changes.
#include <QDateTime>
#include <QString>
#include <optional>

namespace bl::spool {

enum class RequestState : char { Pending = '0', Reported = '1', Sent = '2' };

inline constexpr char stateDigit(RequestState s) {
    return static_cast<char>(s);
}

// "request.txt" and "report.txt": the two files a request folder holds.
extern const QString kRequestFileName;
extern const QString kReportFileName;
// "chart.png": the trend chart a tag report may carry beside report.txt (optional).
extern const QString kChartFileName;

// yyyy_mm_dd__HH_MM_SS of a local date-time, every field zero-padded, no fraction, no zone.
// A date-time given in UTC or another zone is converted to local time first; the fraction of a
// second is dropped, not rounded. An invalid date-time gives an empty text.
QString SpoolTimestamp(const QDateTime& local);
// The inverse, as a local date-time; nullopt unless `text` is exactly that form (ASCII digits)
// with a valid date and time. A wall-clock time skipped by a daylight-saving change is not valid.
std::optional<QDateTime> parseSpoolTimestamp(const QString& text);

// Folder name of a mail request in the given state, from the mail's local date.
QString MailRequestName(RequestState state, const QDateTime& mailDate);
// Folder name of a tag-watch request (always Pending) for `tagName` at local time `now`.
// The tag name is used exactly as given; whether it is fit for a folder name is decided by
// isSafeTagName, which CreateRequestFolder applies to the tag part of every tag-request name.
QString TagRequestName(const QString& tagName, const QDateTime& now);

// False for a tag name that must not become part of a folder name: empty, "." or "..", or one
// holding '/', '\\' or a NUL character. Such a request is never created in the spool.
bool isSafeTagName(const QString& tagName);

// What a folder name says. `tagName` is empty for a mail request.
struct ParsedRequestName {
    RequestState state;
    QString tagName;
    QDateTime stamp;
    bool isTagRequest() const { return !tagName.isEmpty(); }
};
// nullopt for a name that neither form produces (unknown state digit, bad stamp, empty tag, ...).
// The stamp is the last 20 characters, so a tag name may itself contain "__".
std::optional<ParsedRequestName> parseRequestName(const QString& name);

// `name` with its first character replaced by the digit of `state`; an empty name stays empty.
QString withState(const QString& name, RequestState state);

}  // namespace bl::spool
