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
    } else if (!file_.fileName().isEmpty()) {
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
    unwritten_ = held;
    // Unbuffered: a failed write leaves nothing behind in a buffer to come out later.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        fileFailing_ = true;
        const QString error = file_.errorString();
        append(QStringLiteral(": Невозможно открыть файл журнала \"%1\"").arg(path));
        append(QStringLiteral(": Причина: ") + error);
        return;
    }
    writeToFile({});
}

void EventLog::writeToFile(const QString& line) {
    if (!line.isNull()) {
        if (unwritten_.size() >= kHeldLinesLimit) {
            unwritten_.removeFirst();
        }
        unwritten_.append(line);
    }
    // The failure lines below come back here while the file is being written: they wait their turn.
    if (writing_) {
        return;
    }
    writing_ = true;
    const QString error = writeKept();
    writing_ = false;
    if (error.isEmpty()) {
        fileFailing_ = false;
        return;
    }
    if (fileFailing_) {
        return;  // told once; every line tries again
    }
    fileFailing_ = true;
    append(QStringLiteral(": Ошибка записи в файл журнала \"%1\"").arg(file_.fileName()));
    append(QStringLiteral(": Причина: ") + error);
}

QString EventLog::writeKept() {
    if (!file_.isOpen() && !file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return file_.errorString();
    }
    while (!unwritten_.isEmpty()) {
        const QByteArray bytes = bl::toCp1251(unwritten_.first() + QStringLiteral("\r\n"));
        const qint64 before = file_.size();
        if (file_.write(bytes) != bytes.size()) {
            QString error = file_.errorString();
            // What part of the line got in is taken out again; the whole line goes in later.
            file_.resize(before);
            file_.close();
            return error;
        }
        unwritten_.removeFirst();
    }
    return {};
}

}  // namespace bl::shell
