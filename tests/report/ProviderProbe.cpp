// Opens the station's archive the way the program does (the provider library registered under the
// station's ProgID, read through an archive channel) with the program directory given as the
// first argument, runs a query when one is given, and prints what happened. Run by the provider
// library tests in a process of its own, because a library once loaded into a process would be
// found again by name and hide mistakes. Links no provider code.
//
//   provider_probe PROGRAM_DIR CONNECTION_STRING [QUERY]
//
// Lines: "opened" or "open-failed <text>"; "mapped <file>" for every provider library file the
// process has mapped; then for a query "count <n>" and "row <f0>|<f1>|..." per row, or
// "query-failed <text>" (an ArchiveError) or "other-error <text>" (any other exception).
#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "report/ArchiveChannel.h"
#include "report/ArchiveProviderLibrary.h"

namespace {

QString fieldText(const bl::report::FieldValue& value) {
    struct Visitor {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(qint64 v) const { return QStringLiteral("i:") + QString::number(v); }
        QString operator()(double v) const { return QStringLiteral("r:") + QString::number(v, 'g', 17); }
        QString operator()(const QString& v) const { return QStringLiteral("t:") + v; }
        QString operator()(const QDateTime& v) const {
            return QStringLiteral("d:") + v.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                   (v.timeSpec() == Qt::UTC ? QStringLiteral("Z") : QStringLiteral("?"));
        }
    };
    return std::visit(Visitor{}, value);
}

// The files named like a provider library that the process has mapped, in the order of the map.
void printMapped(const QString& fileName) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return;
    }
    QSet<QString> seen;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0) {
            continue;
        }
        const QString path = QFile::decodeName(line.mid(slash));
        if (path.endsWith(QLatin1Char('/') + fileName) && !seen.contains(path)) {
            seen.insert(path);
            std::printf("mapped %s\n", qUtf8Printable(path));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: provider_probe PROGRAM_DIR CONNECTION_STRING [QUERY]\n");
        return 2;
    }
    bl::report::ProviderRegistry providers;
    bl::report::registerProviderLibrary(providers, bl::report::kArchiveProviderProgId,
                                        QString::fromLocal8Bit(argv[1]));
    bl::report::ArchiveChannel channel(providers);
    try {
        channel.reopen(QString::fromUtf8(argv[2]));
        std::printf("opened\n");
    } catch (const bl::report::ArchiveError& e) {
        std::printf("open-failed %s\n", e.what());
    }
    printMapped(bl::report::providerLibraryFileName(bl::report::kArchiveProviderProgId));
    if (argc > 3) {
        try {
            bl::report::RecordSet& set = channel.execute(QString::fromUtf8(argv[3]));
            std::printf("count %lld\n", static_cast<long long>(set.recordCount()));
            for (; !set.eof(); set.moveNext()) {
                QStringList fields;
                for (int i = 0; i < 3; ++i) fields << fieldText(set.field(i));
                std::printf("row %s\n", qUtf8Printable(fields.join(QLatin1Char('|'))));
            }
        } catch (const bl::report::ArchiveError& e) {
            std::printf("query-failed %s\n", e.what());
        } catch (const std::exception& e) {
            std::printf("other-error %s\n", e.what());
        }
    }
    channel.close();
    return 0;
}
