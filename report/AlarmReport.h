#pragma once
// The alarm archive report: the messages of an alarm view within a period, for "alarmtag" only
// those of one message number, oldest first.
//
// Query texts (end bound before start bound, both exclusive; suffix and number as written):
//   ALARMVIEW:Select * FROM AlgView<suffix> WHERE DateTime<'<end>' AND DateTime>'<start>' ORDER By DateTime
//   ASC ALARMVIEW:Select * FROM AlgView<suffix> WHERE  MsgNr =<number> AND DateTime<'<end>' AND ...
//
// Positions read from a record (from 0): 1 state code, 2 time stamp (UTC), 3 milliseconds,
// 6 + n PValue n, 16 + n PText n, 36 + n text block n (n = 1..10), 49..54 the colours of the
// states and 61..64 their texts (AlarmStateTable). No other position is read, and a colour or
// state text only for a state that uses it.
//
// report.txt is the no-data report when the result set reports fewer than 1 record, otherwise
// the header line (alarmReportHeader) and one line per record (FormatAlarmRow).
#include <QString>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report/ArchiveChannel.h"
#include "report/ArchiveTime.h"
#include "report/ReportOutput.h"

namespace bl::report {

// The view suffix passes when it is Latin letters and digits only, optionally followed by blanks
// (it may be empty); the message number when it is at least one digit, optionally with blanks
// before and after. Anything else never enters a query.
bool viewSuffixAccepted(const QString& suffix);
bool messageNumberAccepted(const QString& number);

// The query text; with a message number for "alarmtag". Bounds "yyyy-MM-dd HH:mm:ss" (UTC).
QString AlarmArchiveQuery(const QString& viewSuffix, const QString& startUtc, const QString& endUtc,
                          const std::optional<QString>& messageNumber = std::nullopt);

// The state columns of the rows of one report, from a state code and the record:
//   1: text of 61, colours 49/50     2: text of 62, colours 51/52     4: text of 63, colours 51/52
//   3: text of 64, colours 53/54    16: "Ack-system", colours 53/54
//   any other: the state code's own text, and the colours the latest row of a listed state left
// The colours belong to the report: they start empty and are carried from row to row. Texts are
// code page 1251 bytes.
class AlarmStateTable {
  public:
    // Sets the columns for the current record, reading only the positions its state uses.
    void select(int stateCode, const std::string& stateCodeText, const RecordSet& record,
                const TextForms& texts);
    const std::string& stateText() const { return stateText_; }
    const std::string& backgroundColour() const { return backgroundColour_; }
    const std::string& textColour() const { return textColour_; }

  private:
    std::string stateText_;
    std::string backgroundColour_;
    std::string textColour_;
};

// The message text: the text forms of the blocks that are not null, each followed by a blank;
// then for n = 1..10 the first "@n%s@" replaced by PText n, then for n = 1..10 the first
// "@n%d@" replaced by PValue n (exact match, one occurrence each).
QString ComposeAlarmText(const RecordSet& record, const TextForms& texts);

// The header line, with the zone caption of the window's time-zone label.
QString alarmReportHeader(const QString& timeZoneCaption);

// Composes the row lines of one report as code page 1251 bytes, keeping what the rows share: the
// state table's colours, the summer offset of the local time, the dates of the last row.
class AlarmRowWriter {
  public:
    explicit AlarmRowWriter(const ReportContext& context);

    // Appends the line of the current record, without its line end:
    //   <n> <UTC time> <local time>.<ms>;  <state text>; <message>; <background>; <text colour>;
    //   <PValue1>;...<PValue10>;<PText1>;...<PText10>;
    // Throws for a state code that is not a whole number or a time stamp that is not a date and
    // time, and for a position the record lacks (the positions are read in the order the row
    // needs them: time stamp, milliseconds, blocks, texts, values, state, state columns).
    void FormatAlarmRow(std::string& out, qint64 rowNumber, const RecordSet& record);

  private:
    const ReportContext& context_;
    AlarmStateTable states_;
    UtcToLocalMs toLocal_;
    ReportTimeBytes utcTime_;
    ReportTimeBytes localTime_;
    std::vector<FieldView> fields_;  // the current record's fields, by position
    std::string message_;
    std::string stateCode_;
};

// Writes the report from a fresh result set, row by row as they are read. Throws on any failure;
// what was written by then is to be discarded.
void WriteAlarmReport(RecordSet& records, std::ostream& out, const ReportContext& context);

}  // namespace bl::report
