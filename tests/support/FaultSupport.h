#pragma once
#include <string>
// What the fault and crash tests share: an SMTP server of their own that can be stopped and started
// again on the same port, the replies it delivered counted per request folder, and the process's
// memory figures.
#include <QMap>
#include <QString>
#include <QStringList>

namespace faults {

QString buildDir();

// The Brisklane.ini of a crash or power-loss run: the real POP3 server, the test's SMTP server, the
// user's mailbox, checks every minute, the event log in events.log, and then `more` (sections of
// the run's own, such as [TAGS]); written in code page 1251 into `programDir`. False when it could
// not be written.
bool writeHarnessIni(const QString& programDir, quint16 pop3Port, quint16 smtpPort, const QString& user,
                     const QString& password, const QString& more);
// The `station` tool of the build; its exit code.
int station(const QStringList& args);
QByteArray readAll(const QString& path);
// `s` in single quotes for the shell.
QString quoted(const QString& s);
// Whether the process runs; a zombie left for a parent that never reaps it counts as ended.
bool isRunning(qint64 pid);
// Runs a shell command; its standard output, and whether it exited with 0.
QString shell(const QString& command, bool* ok);

// An aiosmtpd server (scripts/mail-servers/smtp_server.py, no AUTH) delivering into a Maildir.
class SmtpServer {
  public:
    // The largest message it takes, as many mail servers: a larger one is refused (552).
    static constexpr int kDataSizeLimit = 32 * 1024 * 1024;
    ~SmtpServer() { stop(); }
    // Starts it on `port` (0: a free one); "" on success, otherwise what went wrong. `workDir` takes
    // its log; `maildir` is made when missing.
    QString start(const QString& workDir, const QString& maildir, quint16 port = 0);
    // Stops it and waits until it has gone; the port then refuses connections.
    void stop();
    quint16 port() const { return port_; }

  private:
    quint16 port_ = 0;
    qint64 pid_ = 0;
};

// A reply mail as delivered: its file, the request folder its body names (the text after
// "Отчет на запрос от ") and its attachments by name, decoded.
struct DeliveredReply {
    QString file;
    QString folder;
    std::string subject;
    std::string from;
    QMap<QString, QByteArray> attachments;
};
// Every mail in the Maildir (new and cur), oldest file name first.
QList<DeliveredReply> deliveredReplies(const QString& maildir);
// How many replies name each request, by the folder name without its state digit
// ("__2011_07_15__08_05_09").
QMap<QString, int> repliesPerRequest(const QString& maildir);
// The folder name without its first character (the state digit).
inline QString requestKey(const QString& folderName) {
    return folderName.mid(1);
}

// The process's resident set now and its peak since the last resetPeakMemory(), in KiB (from
// /proc/self/status). resetPeakMemory() returns false when the kernel does not allow it; the peak is
// then the peak of the whole process.
qint64 residentKiB();
qint64 peakResidentKiB();
bool resetPeakMemory();

}  // namespace faults
