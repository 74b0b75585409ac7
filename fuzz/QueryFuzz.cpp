// The archive stand-in's query parser on arbitrary text. Only QuerySyntaxError may come out of it.
// A query it accepts is written again in its plain form and parsed once more, which must give the
// same query; the time texts read back to what they were.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "station/ArchiveQuery.h"

namespace {

using namespace bl::station;

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::string secondsText(std::int64_t seconds) {
    return formatUtcMillis(seconds * 1000).substr(0, 19);
}

void checkAgain(const ArchiveQuery& first) {
    std::string text;
    if (const auto* tag = std::get_if<TagQuery>(&first)) {
        text = "TAG:R,'" + tag->tag + "'," + formatUtcMillis(tag->fromMs) + "," + formatUtcMillis(tag->toMs);
        const auto again = std::get<TagQuery>(parseArchiveQuery(text));
        check(again.tag == tag->tag && again.fromMs == tag->fromMs && again.toMs == tag->toMs);
        return;
    }
    const auto& alarm = std::get<AlarmQuery>(first);
    text = "ALARMVIEW:SELECT * FROM AlgView" + alarm.view + " WHERE ";
    if (alarm.msgNr)
        text += "MsgNr = " + std::to_string(*alarm.msgNr) + " AND ";
    text += "DateTime < '" + secondsText(alarm.beforeSeconds) + "' AND DateTime > '" +
            secondsText(alarm.afterSeconds) + "' ORDER BY DateTime";
    const auto again = std::get<AlarmQuery>(parseArchiveQuery(text));
    check(again.view == alarm.view && again.msgNr == alarm.msgNr &&
          again.beforeSeconds == alarm.beforeSeconds && again.afterSeconds == alarm.afterSeconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        checkAgain(parseArchiveQuery(text));
    } catch (const QuerySyntaxError& e) {
        check(std::string_view(e.what()).starts_with("Syntax error in query: "));
    }
    // The time readers alone: what they accept formats back to the same text.
    if (const auto ms = parseUtcMillis(text))
        check(formatUtcMillis(*ms) == text);
    if (const auto s = parseUtcSeconds(text))
        check(secondsText(*s) == text);
    return 0;
}
