/*
 * Runs and inspects what the fault and crash tests need on Linux: a throw-away SMTP server
 * process, the mails it left in a Maildir, the ini file of a run, and memory figures from /proc.
 * SmtpServer::start() builds a command line with quoted(), runs it through shell() and keeps the
 * port and process id the script prints; stop() signals that process and polls isRunning() until
 * it has ended. deliveredReplies() then parses the Maildir from disk, and repliesPerRequest()
 * condenses the result to one count per request.
 */
#include "tests/support/FaultSupport.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/QuotedPrintableDecoder.h>
#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace faults {

namespace {

const QString kScripts = QStringLiteral(BL_MAIL_SERVERS_DIR);

// Undoes a part's transfer encoding. The names are compared exactly, in lower case; under any
// other encoding, or none, the data is returned as it came.
std::string decoded(const std::string& data, const std::string& encoding) {
    std::istringstream in(data);
    if (encoding == "base64") {
        Poco::Base64Decoder decoder(in);
        return {std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>()};
    }
    if (encoding == "quoted-printable") {
        Poco::Net::QuotedPrintableDecoder decoder(in);
        return {std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>()};
    }
    return data;
}

// `key` carries its colon, as in "VmRSS:". From the line "VmRSS:   5124 kB" the key is cut off,
// the rest trimmed to "5124 kB", and the first word gives 5124. The result is -1 when the file
// cannot be opened or has no such line, so a caller can tell that from a real figure.
qint64 statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

QString buildDir() {
    return QString::fromLocal8Bit(qgetenv("BL_BUILD_DIR"));
}

int station(const QStringList& args) {
    // The arguments go to the program as a list, with no shell between, so they need no quoted().
    // A negative result comes from QProcess itself: the tool could not be started or it crashed.
    return QProcess::execute(buildDir() + QStringLiteral("/station"), args);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened yields a marker with its path, not an empty array, so a failed
    // comparison shows which file was absent and an empty file stays distinguishable.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

QString quoted(const QString& s) {
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: a'b becomes 'a'\''b'.
    return u'\'' + QString(s).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

bool isRunning(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The line reads like "4711 (python3) S 1 ...". The name in parentheses may itself hold spaces
    // or a ')', so the search is for the last ')'; the state letter stands two characters after
    // it.
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

QString shell(const QString& command, bool* ok) {
    FILE* p = ::popen(command.toLocal8Bit().constData(), "r");
    QByteArray out;
    if (p) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, qsizetype(n));
        *ok = ::pclose(p) == 0;
    } else {
        *ok = false;
    }
    // Trimming drops the final newline, which callers rely on: they split the text at spaces and
    // convert the last piece to a number.
    return QString::fromLocal8Bit(out).trimmed();
}

QString SmtpServer::start(const QString& workDir, const QString& maildir, quint16 port) {
    for (const char* sub : {"/new", "/cur", "/tmp"}) QDir().mkpath(maildir + QLatin1String(sub));
    bool ok = false;
    // Debian's Python, which has aiosmtpd.
    const QString out =
        shell(QStringLiteral("BL_SMTP_DATA_SIZE_LIMIT=%1 /usr/bin/python3 ").arg(kDataSizeLimit) +
                  quoted(kScripts + QStringLiteral("/smtp_server.py")) + QStringLiteral(" start ") +
                  quoted(workDir) + QStringLiteral(" noauth ") + quoted(maildir) +
                  QStringLiteral(" nobody ") + QString::number(port),
              &ok);
    // The script answers with the port and the process id, such as "2525 4711". Any other number
    // of words is taken as an error text and returned to the caller.
    const QStringList portPid = out.split(u' ');
    if (!ok || portPid.size() != 2)
        return QStringLiteral("smtp server did not start: ") + out;
    port_ = portPid[0].toUShort();
    pid_ = portPid[1].toLongLong();
    return {};
}

void SmtpServer::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_t(pid_), SIGTERM);
    // Waits at most 1000 times 10 ms, about 10 seconds. Clearing pid_ afterwards makes a second
    // stop(), such as the destructor's, do nothing.
    for (int i = 0; i < 1000 && isRunning(pid_); ++i) QThread::msleep(10);
    pid_ = 0;
}

QList<DeliveredReply> deliveredReplies(const QString& maildir) {
    QStringList files;
    for (const char* sub : {"/new", "/cur"}) {
        QDirIterator it(maildir + QLatin1String(sub), QDir::Files);
        while (it.hasNext()) files << it.next();
    }
    // QDirIterator promises no order, so the list is sorted to make the result repeatable. Whole
    // paths are compared.
    files.sort();
    QList<DeliveredReply> result;
    QStringDecoder cp1251("windows-1251");
    const QString bodyStart = QStringLiteral("Отчет на запрос от ");
    for (const QString& file : files) {
        std::ifstream in(file.toStdString(), std::ios::binary);
        DeliveredReply reply;
        reply.file = file;
        try {
            Poco::Net::MessageHeader header;
            // This consumes the header and the blank line after it, leaving the stream at the
            // body, where the MultipartReader below goes on.
            header.read(in);
            reply.subject = header.get("Subject", "");
            reply.from = header.get("From", "");
            std::string type;
            Poco::Net::NameValueCollection typeParams;
            Poco::Net::MessageHeader::splitParameters(header.get("Content-Type", ""), type, typeParams);
            Poco::Net::MultipartReader reader(in, typeParams.get("boundary", ""));
            while (reader.hasNextPart()) {
                Poco::Net::MessageHeader part;
                reader.nextPart(part);
                const std::string data = decoded(std::string(std::istreambuf_iterator<char>(reader.stream()),
                                                             std::istreambuf_iterator<char>()),
                                                 part.get("Content-Transfer-Encoding", ""));
                std::string disposition;
                Poco::Net::NameValueCollection params;
                Poco::Net::MessageHeader::splitParameters(part.get("Content-Disposition", ""), disposition,
                                                          params);
                const std::string name = params.get("filename", "");
                // A part with a file name is an attachment, and a later one of the same name
                // replaces it. A part without a name is taken as the text in code page 1251.
                if (!name.empty()) {
                    reply.attachments[QString::fromStdString(name)] = QByteArray::fromStdString(data);
                } else {
                    const QString body = cp1251(QByteArray::fromStdString(data));
                    const qsizetype at = body.indexOf(bodyStart);
                    // From "Отчет на запрос от 1__2011_07_15__08_05_09" and a line end, the folder
                    // becomes "1__2011_07_15__08_05_09": what follows the phrase, up to the first
                    // carriage return. Text without the phrase leaves the folder as it was.
                    if (at >= 0)
                        reply.folder = body.mid(at + bodyStart.size()).section(u'\r', 0, 0).trimmed();
                }
            }
        } catch (const std::exception&) {
            // An unreadable mail names no request; the counts show it as missing.
        }
        // Appended even after an exception, with whatever was filled in by then, so the list has
        // one entry per file.
        result.append(reply);
    }
    return result;
}

QMap<QString, int> repliesPerRequest(const QString& maildir) {
    QMap<QString, int> counts;
    // Replies that differ just in the first character of the folder share a key. Those without a
    // folder are counted together under the empty key.
    for (const DeliveredReply& reply : deliveredReplies(maildir)) ++counts[requestKey(reply.folder)];
    return counts;
}

qint64 residentKiB() {
    return statusKiB("VmRSS:");
}

qint64 peakResidentKiB() {
    return statusKiB("VmHWM:");
}

bool resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 here sets the kernel's VmHWM back to the current resident set, so
    // peakResidentKiB() afterwards covers what came later.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool writeHarnessIni(const QString& programDir, quint16 pop3Port, quint16 smtpPort, const QString& user,
                     const QString& password, const QString& more) {
    // The user and password are filled in by one arg() call, so a "%4" inside the user name is not
    // taken for a placeholder. `more` is joined on after that, and its percent signs stay as they
    // are.
    const QString ini = QStringLiteral(
                            "[pop3]\r\nAddress=127.0.0.1\r\nPort=%1\r\nTimeoutSeconds=5\r\n"
                            "[smtp]\r\nAddress=127.0.0.1\r\nPort=%2\r\nTimeoutSeconds=5\r\n"
                            "[UserName]\r\nLogin=%3\r\nServer=plant.local\r\n[Password]\r\nValue=%4\r\n"
                            "[From_Name]\r\nValue=Operator@Plant.local\r\n[Subject]\r\nValue=Запрос\r\n"
                            "[CheckTime]\r\nValue=1\r\n[SaveDirectory]\r\nExternal=0\r\n"
                            "[EventLog]\r\nFile=events.log\r\n")
                            .arg(pop3Port)
                            .arg(smtpPort)
                            .arg(user, password) +
                        more;
    // Opened without the Text flag, so the "\r\n" line ends reach the file unchanged on either
    // platform.
    QFile file(QDir(programDir).filePath(QStringLiteral("Brisklane.ini")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QStringEncoder encode("windows-1251");
    const QByteArray bytes = encode(ini);
    return file.write(bytes) == bytes.size();
}

}  // namespace faults
