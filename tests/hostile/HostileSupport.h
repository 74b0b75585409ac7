#pragma once
// Readable gtest output for Qt texts in the hostile-input tables.
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    // Long texts (the 1 MB rows) are shown by their start and size only.
    if (s.size() > 200)
        *os << '"' << s.left(200).toStdString() << "\"... (" << s.size() << " characters)";
    else
        *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i ? ", " : " ");
        PrintTo(list[i], os);
    }
    *os << " }";
}
