#include "shell/EventLog.h"

#include "base/Cp1251Text.h"

namespace bl::shell {

QString EventLog::formatLine(const QDateTime& when, const QString& text) {
    // The time separator of the regional settings is ':' in every locale this runs under.
    return when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + text;
}

QString EventLog::append(const QString& text) {
    QString line = formatLine(clock_.now(), text);
    if (sink_) {
        sink_(line);
    }
    if (echo_) {
        echo_(line);
    }
    if (!fileDecided_) {
        if (held_.size() >= kHeldLinesLimit) {
            held_.removeFirst();
        }
        held_.append(line);
    } else if (file_.isOpen()) {
        writeToFile(line);
    }
    return line;
}

void EventLog::useFile(const QString& path) {
    if (fileDecided_) {
        return;
    }
    fileDecided_ = true;
    const QStringList held = std::exchange(held_, {});
    if (path.isEmpty()) {
        return;
    }
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        append(QStringLiteral(": Невозможно открыть файл журнала \"%1\": %2").arg(path, file_.errorString()));
        return;
    }
    for (const QString& line : held) {
        writeToFile(line);
    }
}

void EventLog::writeToFile(const QString& line) {
    const QByteArray bytes = bl::toCp1251(line + QStringLiteral("\r\n"));
    // Flushed line by line: the file is the record of a run that may end by a crash.
    if (file_.write(bytes) != bytes.size() || !file_.flush()) {
        const QString error = file_.errorString();
        file_.close();
        append(QStringLiteral(": Ошибка записи в файл журнала \"%1\": %2").arg(file_.fileName(), error));
    }
}

}  // namespace bl::shell
