#pragma once
// Readable gtest output for Qt values, and short ways to write local times and byte texts.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <ostream>

#include "tests/support/SystemCp1251.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toStdString() << '"';
}
inline void PrintTo(const QDateTime& t, std::ostream* os) {
    *os << t.toString(Qt::ISODateWithMs).toStdString();
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[';
    for (const QString& s : l) *os << "\n  \"" << s.toStdString() << '"';
    *os << "\n]";
}

inline QDateTime local(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// Bytes in code page 1251 of a text, as the correspondent's client sends it (the system's converter,
// which Qt for Windows lacks).
inline QByteArray cp1251(const QString& text) {
    return test_support::systemCp1251(text);
}

// The event-log line that gives a failure's cause.
inline QString causeLine(const QString& cause) {
    return QStringLiteral(": Причина: ") + cause;
}

// Whether `line` is the cause line `expected`. An expected cause ending in "…" leaves the rest open:
// what follows there is the detail of a system or library message, which varies between versions.
inline ::testing::AssertionResult isCauseLine(const QString& line, const QString& expected) {
    const QString want = causeLine(expected);
    const bool open = want.endsWith(QChar(u'…'));
    const bool ok = open ? line.startsWith(want.chopped(1)) && line.size() > want.size() - 1 : line == want;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the line \"" << line.toStdString()
                                         << "\" is not the cause line \"" << want.toStdString() << '"';
}
