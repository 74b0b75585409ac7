#include "report/ReportCycle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <ostream>

#include "base/LogText.h"
#include "report/AlarmReport.h"
#include "report/ArchiveTime.h"
#include "report/ReportFile.h"
#include "report/ReportOutput.h"
#include "report/RequestLanguage.h"
#include "report/TagReport.h"
#include "report/TrendChart.h"
#include "spool/Spool.h"

namespace bl::report {

namespace {

using spool::RequestState;

// The line that names the request taken, its file's path as the system writes paths.
QString processingLine(const QString& requestPath) {
    return QStringLiteral(": обработка запроса ") + QDir::toNativeSeparators(requestPath);
}
const QString kFailedRequestText =
    QStringLiteral(": Нет данных за указанное время, либо некорректный запрос");
// Why a request was answered with the failed-request report or set aside: on a line of its own
// right after the failure line, which stays as it is.
const QString kCauseText = QStringLiteral(": Причина: ");

// Lets go of the archive when the tick ends, however it ends.
class ChannelRelease {
  public:
    explicit ChannelRelease(ArchiveChannel* channel) : channel_(channel) {}
    ~ChannelRelease() {
        if (channel_)
            channel_->close();
    }
    ChannelRelease(const ChannelRelease&) = delete;
    ChannelRelease& operator=(const ChannelRelease&) = delete;
    ChannelRelease(ChannelRelease&&) = delete;
    ChannelRelease& operator=(ChannelRelease&&) = delete;

  private:
    ArchiveChannel* channel_;
};

class BusyFlag {
  public:
    explicit BusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
    BusyFlag(BusyFlag&&) = delete;
    BusyFlag& operator=(BusyFlag&&) = delete;

  private:
    bool& flag_;
};

void log(const CycleEnvironment& env, const QString& text) {
    if (env.log)
        env.log(text);
}

ReportContext reportContext(const CycleEnvironment& env) {
    ReportContext context;
    context.bias = env.bias;
    context.timeZoneCaption = env.timeZoneCaption;
    context.texts = TextForms(env.locale);
    context.processEvents = env.processEvents;
    context.processEventsIntervalMs = env.processEventsIntervalMs;
    return context;
}

// A request folder proper: a directory, not a link to one elsewhere.
bool isRequestFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

struct RequestText {
    std::optional<QString> text;  // nullopt when request.txt is missing or cannot be read
    QString whyNot;               // then, why
};

RequestText readRequestText(const QString& path) {
    if (!QFileInfo(path).isFile())
        return {std::nullopt, QStringLiteral("нет файла ") + spool::kRequestFileName};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt,
                QStringLiteral("файл %1 не читается: %2").arg(spool::kRequestFileName, file.errorString())};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt,
                QStringLiteral("файл %1 не читается: %2").arg(spool::kRequestFileName, file.errorString())};
    return {decodeRequestText(bytes), QString()};
}

// A cause fit for one log line: the provider's text may quote the request, which may be long and
// hold anything.
QString causeLine(const QString& cause) {
    return kCauseText + bl::printableLine(cause, 300);
}

// The failed-request report, its log line and the cause. A failure to write it leaves the tick.
void answerFailedRequest(const CycleEnvironment& env, const QString& reportPath, const QString& cause) {
    ReportFile file(reportPath);
    writeOneLineReport(file.stream(), kFailedRequestReport);
    file.close();
    log(env, kFailedRequestText);
    log(env, causeLine(cause));
}

// An entry that can take no report and could never be mailed (a plain file, a folder without a
// readable request.txt): logged like a request with the failure line and its cause, and moved
// straight to Sent, where nothing looks at it again. Reported would only make the dispatch
// complain about it at every tick.
// Moves the entry on; what the spool could not do is logged with its cause. A request that did
// not move is taken again at the next tick.
void advance(const CycleEnvironment& env, const QString& name, RequestState state) {
    QString failure;
    const bool moved = spool::AdvanceRequest(env.spoolDir, name, state, &failure);
    if (failure.isEmpty())
        return;
    log(env, moved ? QStringLiteral(": Каталог запросов не записан на диск после переименования ") +
                         spool::shownFolderPath(env.spoolDir, spool::withState(name, state))
                   : QStringLiteral(": Невозможно переименовать каталог ") +
                         spool::shownFolderPath(env.spoolDir, name));
    log(env, kCauseText + failure);
}

void setAside(const CycleEnvironment& env, const QString& name, const QString& requestPath,
              const QString& cause) {
    log(env, processingLine(requestPath));
    log(env, kFailedRequestText);
    log(env, causeLine(cause) + QStringLiteral("; запрос отложен без ответа"));
    advance(env, name, RequestState::Sent);
}

// The chart beside the report, on disk before the folder moves on. A chart that cannot be drawn
// is no reason to hold the report back: it is logged, removed and left out. One the disk does not
// take holds the request back like its report would: it stays Pending and is drawn again.
void saveChart(const CycleEnvironment& env, const TrendChart& chart, const QString& chartPath) {
    try {
        const QByteArray png = chart.png();
        ReportFile file(chartPath);
        file.stream().write(png.constData(), png.size());
        file.close();
    } catch (const ReportFileError&) {
        QFile::remove(chartPath);
        throw;
    } catch (const std::exception& e) {
        QFile::remove(chartPath);
        log(env, QStringLiteral(": График не сохранен"));
        log(env, causeLine(QString::fromUtf8(e.what())));
    }
}

using ReportWriterFn = void (*)(RecordSet&, std::ostream&, const ReportContext&);

// A chart fed while the report is written, and where it goes.
struct ChartOutput {
    TrendChart* chart = nullptr;
    QString path;
};

// The protected part: run the query and write report.txt from its result. Whatever fails here,
// report.txt ends up holding the failed-request report alone (and no chart is saved); except the
// disk: report.txt that cannot be created or written leaves the tick, the request Pending.
void reportStep(const CycleEnvironment& env, const QString& query, ReportWriterFn write,
                const QString& reportPath, const ChartOutput& chart = {}) {
    std::optional<QString> failure;
    try {
        RecordSet& records = env.channel->execute(query);
        ReportFile file(reportPath);
        ReportContext context = reportContext(env);
        context.chart = chart.chart;
        write(records, file.stream(), context);
        file.close();
    } catch (const ReportFileError&) {
        // A full or failing disk is not the request's fault: answering it with the failed-request
        // report would tell the correspondent the archive holds nothing.
        throw;
    } catch (const std::exception& e) {
        // The file, if it was opened, is closed by now; what it holds is replaced below. The
        // provider's own text is the one clue the operator has.
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    if (failure)
        answerFailedRequest(env, reportPath, *failure);
    else if (chart.chart)
        saveChart(env, *chart.chart, chart.path);
}

// Lines are counted from 1 here, as the operator counts them in an editor.
const QString kNotADate =
    QStringLiteral("начало или конец периода (строки 3 и 4 запроса) не является датой и временем");

struct UtcBounds {
    QString start;
    QString end;
    QDateTime startLocal;  // as the request names them
    QDateTime endLocal;
};

// Lines 2 and 3 as UTC texts for the query, or nullopt when either is not a date and time.
std::optional<UtcBounds> utcBounds(const CycleEnvironment& env, const QStringList& lines) {
    const auto start = parseRequestDateTime(requestLine(lines, 2), env.locale);
    const auto end = parseRequestDateTime(requestLine(lines, 3), env.locale);
    if (!start || !end)
        return std::nullopt;
    return UtcBounds{queryTimeText(LocalToUtc(*start, env.bias)), queryTimeText(LocalToUtc(*end, env.bias)),
                     *start, *end};
}

// Opening the channel is not protected: an archive that cannot be reached leaves the request
// pending for a later tick.
void reopenChannel(const CycleEnvironment& env) {
    if (env.channel == nullptr)
        throw ArchiveError("No archive channel");
    env.channel->reopen(ArchiveConnectionString(env.archiveCatalog));
}

void answerTagRequest(const CycleEnvironment& env, const QStringList& lines, const QString& reportPath,
                      const QString& chartPath) {
    // A chart left from an earlier answer to this request must not go out with this one.
    QFile::remove(chartPath);
    const QString tagName = requestLine(lines, 1);
    const std::optional<UtcBounds> bounds = utcBounds(env, lines);
    if (!bounds) {
        answerFailedRequest(env, reportPath, kNotADate);
        return;
    }
    if (!tagNameAccepted(tagName)) {
        answerFailedRequest(env, reportPath, QStringLiteral("недопустимое имя тега в строке 2 запроса"));
        return;
    }
    const QString query = TagArchiveQuery(tagName, bounds->start, bounds->end);
    reopenChannel(env);
    std::optional<TrendChart> chart;
    if (env.chart)
        chart.emplace(ChartFrame{tagName, bounds->startLocal, bounds->endLocal, env.bias, env.timeZoneCaption,
                                 env.locale});
    reportStep(env, query, &WriteTagReport, reportPath, {chart ? &*chart : nullptr, chartPath});
}

void answerAlarmRequest(const CycleEnvironment& env, const QStringList& lines, bool byMessageNumber,
                        const QString& reportPath) {
    const QString suffix = requestLine(lines, 1);
    const std::optional<QString> number =
        byMessageNumber ? std::optional<QString>(requestLine(lines, 4)) : std::nullopt;
    const std::optional<UtcBounds> bounds = utcBounds(env, lines);
    if (!bounds) {
        answerFailedRequest(env, reportPath, kNotADate);
        return;
    }
    const QString query = AlarmArchiveQuery(suffix, bounds->start, bounds->end, number);
    reopenChannel(env);
    // The lines that enter the query are checked before it runs; refused, it never runs.
    if (!viewSuffixAccepted(suffix)) {
        answerFailedRequest(env, reportPath,
                            QStringLiteral("недопустимое имя представления в строке 2 запроса"));
        return;
    }
    if (number && !messageNumberAccepted(*number)) {
        answerFailedRequest(env, reportPath,
                            QStringLiteral("недопустимый номер сообщения в строке 5 запроса"));
        return;
    }
    reportStep(env, query, &WriteAlarmReport, reportPath);
}

}  // namespace

void ReportCycle::Timer_ReportTimer(const CycleEnvironment& env) {
    if (busy_)
        return;
    BusyFlag busy(busy_);
    // Nothing of the archive is held between ticks: a result set left open keeps a read
    // transaction on the archive until the next request comes, which may be days away.
    ChannelRelease release(env.channel);

    if (env.clearRequestBox)
        env.clearRequestBox();
    const std::optional<QString> name = spool::FindFirstRequest(env.spoolDir, RequestState::Pending);
    if (!name)
        return;
    const QString requestPath = spool::filePath(env.spoolDir, *name, spool::kRequestFileName);
    const QString reportPath = spool::filePath(env.spoolDir, *name, spool::kReportFileName);

    if (!isRequestFolder(spool::folderPath(env.spoolDir, *name))) {
        setAside(env, *name, requestPath, QStringLiteral("это не каталог запроса"));
        return;
    }

    const RequestText request = readRequestText(requestPath);
    if (!request.text) {
        setAside(env, *name, requestPath, request.whyNot);
        return;
    }
    if (env.showRequest)
        env.showRequest(*request.text);
    log(env, processingLine(requestPath));

    const QStringList lines = splitRequestLines(*request.text);
    switch (requestKindOf(requestLine(lines, 0))) {
        case RequestKind::TagArchive:
            answerTagRequest(env, lines, reportPath,
                             spool::filePath(env.spoolDir, *name, spool::kChartFileName));
            break;
        case RequestKind::AlarmArchive:
            answerAlarmRequest(env, lines, false, reportPath);
            break;
        case RequestKind::AlarmArchiveForMessage:
            answerAlarmRequest(env, lines, true, reportPath);
            break;
        case RequestKind::None:
            answerFailedRequest(
                env, reportPath,
                lines.isEmpty() || (lines.size() == 1 && lines.first().isEmpty())
                    ? QStringLiteral("файл %1 пуст").arg(spool::kRequestFileName)
                    : QStringLiteral("неизвестный вид запроса в строке 1 (ожидается tlg, alg или AlarmTag)"));
            break;
    }
    advance(env, *name, RequestState::Reported);
}

}  // namespace bl::report
