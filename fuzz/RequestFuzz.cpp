// The request language on arbitrary request.txt bytes, as the report cycle reads them: decoding,
// lines, the kind word, the start and end under several regional settings, the checks of the
// lines that enter a query, and the query texts. Each query the cycle would run is then read back
// with the archive stand-in's parser: a line the cycle accepts must come out of the query exactly
// where it was put (the tag as the tag, the view suffix as the view, the number as the number),
// so that no request line can change what the query asks for.
#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>

#include "report/AlarmReport.h"
#include "report/ArchiveTime.h"
#include "report/RequestLanguage.h"
#include "report/TagReport.h"
#include "report/TextForms.h"
#include "station/ArchiveQuery.h"

namespace {

using namespace bl::report;
namespace st = bl::station;

void check(bool condition) {
    if (!condition)
        std::abort();
}

const QLocale& locale(int n) {
    static const QLocale locales[] = {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia),
                                      QLocale(QLocale::German, QLocale::Germany),
                                      QLocale(QLocale::English, QLocale::UnitedStates)};
    return locales[n];
}
constexpr int kLocales = 4;
constexpr int kBiases[] = {-180, 0, 300};  // Moscow, UTC, US east coast

// A bound as the stand-in reads it, when the text has the query form (years 1 to 9999).
std::optional<std::int64_t> boundSeconds(const QString& text) {
    return st::parseUtcSeconds(text.toStdString());
}

void checkTagQuery(const QString& tag, const QString& start, const QString& end) {
    const QString query = TagArchiveQuery(tag, start, end);
    const auto from = boundSeconds(start);
    const auto to = boundSeconds(end);
    try {
        const st::ArchiveQuery parsed = st::parseArchiveQuery(query.toStdString());
        const auto& q = std::get<st::TagQuery>(parsed);
        check(q.tag == tag.toStdString());
        check(from && q.fromMs == *from * 1000);
        check(to && q.toMs == *to * 1000);
    } catch (const st::QuerySyntaxError&) {
        // Refused only for a bound outside the years the archive knows.
        check(!from || !to);
    }
}

void checkAlarmQuery(const QString& suffix, const std::optional<QString>& number, const QString& start,
                     const QString& end) {
    const QString query = AlarmArchiveQuery(suffix, start, end, number);
    const auto after = boundSeconds(start);
    const auto before = boundSeconds(end);
    bool numberFits = true;
    const qint64 value = number ? number->trimmed().toLongLong(&numberFits) : 0;
    try {
        const st::ArchiveQuery parsed = st::parseArchiveQuery(query.toStdString());
        const auto& q = std::get<st::AlarmQuery>(parsed);
        QString bare = suffix;
        while (bare.endsWith(u' ')) bare.chop(1);
        check(q.view == bare.toStdString());
        check(q.msgNr.has_value() == number.has_value());
        check(!number || (numberFits && *q.msgNr == value));
        check(after && q.afterSeconds == *after);
        check(before && q.beforeSeconds == *before);
    } catch (const st::QuerySyntaxError&) {
        check(!after || !before || !numberFits);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = decodeRequestText(bytes);
    const QStringList lines = splitRequestLines(text);
    const RequestKind kind = requestKindOf(requestLine(lines, 0));
    check(kind == RequestKind::None || requestLine(lines, 0).size() <= 8);
    const QString line1 = requestLine(lines, 1);
    const QString number = requestLine(lines, 4);

    // The line checks hold whatever the kind.
    const bool tagAccepted = tagNameAccepted(line1);
    check(tagAccepted == !line1.contains(u'\''));
    const bool suffixAccepted = viewSuffixAccepted(line1);
    const bool numberAccepted = messageNumberAccepted(number);

    for (int l = 0; l < kLocales; ++l) {
        const auto start = parseRequestDateTime(requestLine(lines, 2), locale(l));
        const auto end = parseRequestDateTime(requestLine(lines, 3), locale(l));
        // The whole text as one date as well: long inputs reach the date readers too.
        (void)parseRequestDateTime(text, locale(l));
        if (!start || !end)
            continue;
        check(start->isValid() && end->isValid() && start->timeSpec() == Qt::UTC);
        for (const int bias : kBiases) {
            const QString startUtc = queryTimeText(LocalToUtc(*start, bias));
            const QString endUtc = queryTimeText(LocalToUtc(*end, bias));
            (void)UtcToLocal(LocalToUtc(*start, bias), bias);
            if (tagAccepted)
                checkTagQuery(line1, startUtc, endUtc);
            if (suffixAccepted)
                checkAlarmQuery(line1, std::nullopt, startUtc, endUtc);
            if (suffixAccepted && numberAccepted)
                checkAlarmQuery(line1, number, startUtc, endUtc);
        }
    }
    return 0;
}
