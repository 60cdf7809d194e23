/*
 * Runs a real web server as a child process over a temporary folder and reads its access log back
 * as test results. The constructor lays out the folder and calls Start, which writes the
 * configuration for the kind and waits until the port accepts connections. The three
 * configurations log in one form, method, status and encoding, and StopAndReadAnswers relies on
 * it. That call stops the server, so it comes after the last request of a test.
 */
#include "staticwebserver.h"

#include "testservers.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// Bounds two waits separately: for the process to start, and for its port to accept.
constexpr int kStartMs = 10'000;

// A completed connection shows that something listens on the loopback port. No request is sent, so
// the probe adds no GET to the answers.
bool Accepts(std::uint16_t port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

} // namespace

StaticWebServer::StaticWebServer(Kind kind, bool compressing)
    : kind_(kind), compressing_(compressing), work_(QDir::tempPath() + "/lovard-web-XXXXXX") {
    const QDir work(work_.path());
    work.mkpath("www");
    work.mkpath("temp");
    // Apache's children run as www-data: they must reach the files.
    QFile::setPermissions(work_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
    QFile::setPermissions(Root(), QFile::permissions(work_.path()));
    // Each try takes a new port, because another process can grab the chosen one before the server
    // binds it.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (Start(FreePort()))
            return;
    throw std::runtime_error("the web server did not start");
}

// The server has to end before work_ is destroyed, which removes the folder it serves.
StaticWebServer::~StaticWebServer() {
    Stop();
}

// Termination is asked for first, as it lets the server write out log lines it still holds;
// killing is left for one that has not ended after 5 seconds. A second call does nothing.
void StaticWebServer::Stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5'000)) {
        process_.kill();
        process_.waitForFinished(3'000);
    }
}

std::string StaticWebServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

// Each arg() fills the lowest-numbered place left, so the calls must keep the order folder, port,
// compression. Log formats such as %m and %>s have no digit after the % and stay as they are.
QByteArray StaticWebServer::Config(std::uint16_t port) const {
    const QString dir = work_.path();
    switch (kind_) {
    case Kind::Nginx:
        // With neither daemon nor master process, nginx stays the very process that process_
        // started, so Stop signals the right one.
        return QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/server.pid;
error_log %1/error.log;
events { worker_connections 32; }
http {
    log_format answers "$request_method $status $sent_http_content_encoding";
    access_log %1/access.log answers;
    client_body_temp_path %1/temp/body;
    proxy_temp_path %1/temp/proxy;
    fastcgi_temp_path %1/temp/fastcgi;
    uwsgi_temp_path %1/temp/uwsgi;
    scgi_temp_path %1/temp/scgi;
    default_type text/plain;
    gzip %3;
    gzip_types *;
    server { listen 127.0.0.1:%2; root %1/www; }
}
)")
            .arg(dir)
            .arg(port)
            .arg(compressing_ ? "on" : "off")
            .toUtf8();
    case Kind::Apache:
        return QStringLiteral(R"(ServerRoot /usr/lib/apache2
LoadModule mpm_prefork_module modules/mod_mpm_prefork.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule mime_module modules/mod_mime.so
LoadModule filter_module modules/mod_filter.so
LoadModule deflate_module modules/mod_deflate.so
ServerName 127.0.0.1
Listen 127.0.0.1:%2
PidFile %1/server.pid
DefaultRuntimeDir %1/temp
ErrorLog %1/error.log
User www-data
Group www-data
StartServers 1
MinSpareServers 1
MaxSpareServers 2
DocumentRoot %1/www
<Directory %1/www>
    Require all granted
</Directory>
LogFormat "%m %>s %{Content-Encoding}o" answers
CustomLog %1/access.log answers
TypesConfig /etc/mime.types
AddType text/plain .ini
%3
)")
            .arg(dir)
            .arg(port)
            .arg(compressing_ ? "SetOutputFilter DEFLATE" : "")
            .toUtf8();
    case Kind::Lighttpd:
        return QStringLiteral(R"(server.document-root = "%1/www"
server.bind = "127.0.0.1"
server.port = %2
server.errorlog = "%1/error.log"
server.modules = ("mod_accesslog"%3)
accesslog.filename = "%1/access.log"
accesslog.format = "%m %s %{Content-Encoding}o"
mimetype.assign = (".ini" => "text/plain")
# A file replaced within a second of its last look would be answered from the cache.
server.stat-cache-engine = "disable"
%4
)")
            .arg(dir)
            .arg(port)
            .arg(compressing_ ? ", \"mod_deflate\"" : "")
            .arg(compressing_ ? "deflate.mimetypes = (\"text/plain\")\n"
                                "deflate.allowed-encodings = (\"gzip\")\n"
                              : "")
            .toUtf8();
    }
    return {};
}

// Gives false when the server ends early or does not accept in time, so that the constructor can
// try another port. A configuration that cannot be written throws at once, without another try.
bool StaticWebServer::Start(std::uint16_t port) {
    const QString config = work_.filePath("server.conf");
    QFile file(config);
    const QByteArray text = Config(port);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw std::runtime_error("cannot write " + config.toStdString());
    file.close();
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    // Apache stopping signals its whole process group, which would take the tests with it.
    process_.setChildProcessModifier([] { setsid(); });
    switch (kind_) {
    case Kind::Nginx:
        process_.start("/usr/sbin/nginx",
                       {"-p", work_.path(), "-e", work_.filePath("error.log"), "-c", config});
        break;
    case Kind::Apache:
        process_.start("/usr/sbin/apache2", {"-f", config, "-DFOREGROUND"});
        break;
    case Kind::Lighttpd:
        process_.start("/usr/sbin/lighttpd", {"-D", "-f", config});
        break;
    }
    if (!process_.waitForStarted(kStartMs))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port)) {
            port_ = port;
            return true;
        }
        // This wait is also the pause between probes, and it notices a server that has quit, for
        // instance over a taken port.
        if (process_.waitForFinished(50))
            return false;
    }
    // process_ must have ended before the next try can start it again.
    process_.kill();
    process_.waitForFinished(3'000);
    return false;
}

std::vector<std::string> StaticWebServer::StopAndReadAnswers() {
    Stop();
    QFile log(work_.filePath("access.log"));
    std::vector<std::string> answers;
    if (!log.open(QIODevice::ReadOnly))
        return answers;
    for (const QByteArray& line : log.readAll().split('\n')) {
        // "GET 304 -" becomes "304 -", and a line without a third field gets "-" as well. The
        // empty piece after the last newline has a single field and is skipped.
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() < 2 || fields[0] != "GET")
            continue;
        const QByteArray encoding = fields.size() > 2 && !fields[2].isEmpty() ? fields[2] : "-";
        answers.push_back((fields[1] + ' ' + encoding).toStdString());
    }
    return answers;
}
