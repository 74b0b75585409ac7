/*
 * Starts the authorization server script as a separate process and steers it over plain HTTP on
 * the loopback address. start() learns two ports and a process id from the script's output, and
 * the URLs and control() are built from them, so it has to succeed before the rest is used. Each
 * operation of a test is a small JSON object with an "op" field that control() posts; queries pick
 * their answer out of the JSON that comes back.
 */
#include "tests/support/OAuthServer.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <signal.h>

#include <QJsonDocument>
#include <QThread>
#include <sstream>

#include "tests/support/FaultSupport.h"

namespace {

const QString kScripts = QStringLiteral(BL_MAIL_SERVERS_DIR);

}  // namespace

QString OAuthServer::start(const QString& dir) {
    dir_ = dir;
    bool ok = false;
    // Debian's Python, as for the other servers.
    const QString out = faults::shell(QStringLiteral("/usr/bin/python3 ") +
                                          faults::quoted(kScripts + QStringLiteral("/oauth_server.py")) +
                                          QStringLiteral(" start ") + faults::quoted(dir),
                                      &ok);
    // The output is a line such as "https=40001 http=40002 pid=4711". The words are told apart by
    // prefix, so their order does not matter and unknown ones are skipped.
    for (const QString& kv : out.split(u' ')) {
        if (kv.startsWith(u"https="))
            https_ = kv.mid(6).toUShort();
        else if (kv.startsWith(u"http="))
            http_ = kv.mid(5).toUShort();
        else if (kv.startsWith(u"pid="))
            pid_ = kv.mid(4).toLongLong();
    }
    // A number that cannot be converted becomes 0, so this catches a missing value as well as a
    // garbled one.
    if (!ok || https_ == 0 || http_ == 0 || pid_ == 0)
        return QStringLiteral("oauth server did not start: ") + out;
    return {};
}

void OAuthServer::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_t(pid_), SIGTERM);
    // Gives the process up to 500 times 10 ms, about 5 seconds, to end.
    for (int i = 0; i < 500 && faults::isRunning(pid_); ++i) QThread::msleep(10);
    pid_ = 0;
}

QString OAuthServer::tokenEndpoint() const {
    return QStringLiteral("https://localhost:%1/token").arg(https_);
}

QString OAuthServer::deviceEndpoint() const {
    return QStringLiteral("https://localhost:%1/device").arg(https_);
}

QString OAuthServer::introspectionUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/introspect").arg(http_);
}

// One request on a connection of its own. Poco throws when the server cannot be reached or stays
// silent for 10 seconds, and that passes through to the test. The HTTP status is not looked at; a
// reply that is not a JSON object becomes an empty one, from which callers read "" or 0.
QJsonObject OAuthServer::control(const QJsonObject& command) {
    Poco::Net::HTTPClientSession session("127.0.0.1", http_);
    session.setTimeout(Poco::Timespan(10, 0));
    const std::string body = QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString();
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/control",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/json");
    // The length is the UTF-8 byte count, and must be set before sendRequest() writes the header,
    // so that the server knows where the body ends.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::ostringstream answer;
    answer << in.rdbuf();
    return QJsonDocument::fromJson(QByteArray::fromStdString(answer.str())).object();
}

QString OAuthServer::issueRefreshToken(const QString& user) {
    return control({{"op", "issue"}, {"user", user}}).value("refresh_token").toString();
}

void OAuthServer::set(const QJsonObject& settings) {
    QJsonObject command = settings;
    // Written after the copy, so an "op" among the settings cannot turn this into another command.
    command["op"] = "set";
    control(command);
}

void OAuthServer::expireAccessTokens() {
    control({{"op", "expire"}});
}

void OAuthServer::revoke(const QString& user) {
    control({{"op", "revoke"}, {"user", user}});
}

void OAuthServer::planDevice(const QString& user, const QStringList& answers, qint64 intervalSeconds,
                             int expiresInSeconds, const QStringList& omit) {
    control({{"op", "device"},
             {"user", user},
             {"answers", QJsonArray::fromStringList(answers)},
             {"interval", intervalSeconds},
             {"expires_in", expiresInSeconds},
             {"omit", QJsonArray::fromStringList(omit)}});
}

QStringList OAuthServer::refreshGrants() {
    QStringList grants;
    // The list is fetched anew on each call and is the server's running total, so a test
    // interested in one step compares before and after.
    for (const QJsonValue& v : control({{"op", "stats"}}).value("refresh_grants").toArray())
        grants << v.toString();
    return grants;
}

int OAuthServer::devicePolls() {
    return control({{"op", "stats"}}).value("device_polls").toInt();
}
