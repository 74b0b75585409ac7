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

namespace spool {

enum class RequestState : char { Pending = '0', Reported = '1', Sent = '2' };

inline constexpr char stateDigit(RequestState s) { return static_cast<char>(s); }

// "request.txt" and "report.txt": the two files a request folder holds.
extern const QString kRequestFileName;
extern const QString kReportFileName;

// yyyy_mm_dd__HH_MM_SS of a local date-time, every field zero-padded, no fraction, no zone.
QString spoolTimestamp(const QDateTime& local);
// The inverse; nullopt unless `text` is exactly that form with a valid date and time.
std::optional<QDateTime> parseSpoolTimestamp(const QString& text);

// Folder name of a mail request in the given state, from the mail's local date.
QString mailRequestName(RequestState state, const QDateTime& mailDate);
// Folder name of a tag-watch request (always Pending) for `tagName` at local time `now`.
// The tag name is used exactly as given.
QString tagRequestName(const QString& tagName, const QDateTime& now);

// What a folder name says. `tagName` is empty for a mail request.
struct ParsedRequestName {
    RequestState state;
    QString tagName;
    QDateTime stamp;
    bool isTagRequest() const { return !tagName.isEmpty(); }
};
// nullopt for a name that neither form produces (unknown state digit, bad stamp, ...).
std::optional<ParsedRequestName> parseRequestName(const QString& name);

// `name` with its first character replaced by the digit of `state`.
QString withState(const QString& name, RequestState state);

}  // namespace spool
