// Our archive provider stand-in as the program finds it at run time: the library
// WinCCOLEDBProvider.1.so beside the program (report/ArchiveProviderLibrary.h), whose one entry
// point opens a connection of the stand-in (ArchiveStandIn.h). The station folder is looked up on
// every open, as the registered stand-in does: $STATION_DIR, else station-data beside the program.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "report/ArchiveProviderLibrary.h"
#include "station/ArchiveStandIn.h"

namespace {

// Writes `text` into the caller's buffer with its terminating NUL; a text that does not fit is
// cut before the character that would be split.
void putError(const std::string& text, char* error, std::size_t errorSize) {
    if (error == nullptr || errorSize == 0) {
        return;
    }
    std::size_t n = std::min(text.size(), errorSize - 1);
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

// The program's folder. The program has its application object; without one (a plain process
// that loads the library) the folder of the running executable serves.
QString programDir() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

}  // namespace

extern "C" bl::report::ArchiveConnection* OpenArchiveConnection(const char* connectionStringUtf8, char* error,
                                                                std::size_t errorSize) {
    try {
        const bl::report::ConnectionString where = bl::report::ConnectionString::parse(
            QString::fromUtf8(connectionStringUtf8 ? connectionStringUtf8 : ""));
        return bl::station::openArchiveCatalog(bl::station::defaultStationDir(programDir()), where.catalog)
            .release();
    } catch (const std::exception& e) {
        putError(e.what(), error, errorSize);
    } catch (...) {
        putError("The archive provider failed for a reason it could not tell", error, errorSize);
    }
    return nullptr;
}
