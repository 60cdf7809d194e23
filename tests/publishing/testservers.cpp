#include "testservers.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

constexpr int kStartMs = 10'000;
// Whatever a test does, a relay gives up after this long without traffic.
constexpr int kRelayIdleMs = 20'000;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool Accepts(std::uint16_t port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    if (!process.waitForFinished(2'000)) {
        process.kill();
        process.waitForFinished(5'000);
    }
}

// Whether the server just started comes to accept connections on port in time; one that does
// not is stopped.
bool Listening(QProcess& process, std::uint16_t port) {
    if (!process.waitForStarted(kStartMs))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port))
            return true;
        if (process.waitForFinished(50))
            return false;
    }
    Stop(process);
    return false;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

std::uint16_t FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

FtpTestServer::FtpTestServer(const FtpServerOptions& options) {
    QStringList arguments{QStringLiteral(PUBLISHING_TESTS_DIR "/ftpserver.py"), root_.path(),
                          "--perm", QString::fromStdString(options.perm)};
    if (options.cutAfter > 0)
        arguments << "--cut-after" << QString::number(options.cutAfter);
    if (options.noRenameOver)
        arguments << "--no-rename-over";
    if (options.throttle > 0)
        arguments << "--throttle" << QString::number(options.throttle);
    // Debian's interpreter, which has pyftpdlib, whatever python3 comes first in PATH.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process_.waitForStarted(kStartMs) || !process_.waitForReadyRead(kStartMs))
        throw std::runtime_error("the FTP server did not start");
    while (!process_.canReadLine() && process_.waitForReadyRead(kStartMs)) {
    }
    const QByteArray line = process_.readLine().trimmed();
    if (!line.startsWith("port "))
        throw std::runtime_error("the FTP server said: " + line.toStdString());
    port_ = static_cast<std::uint16_t>(line.mid(5).toUInt());
}

FtpTestServer::~FtpTestServer() {
    Stop(process_);
}

std::string FtpTestServer::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

WebDavTestServer::WebDavTestServer() {
    const QDir work(work_.path());
    for (const char* const dir :
         {"www/dav", "www/putonly", "www/readonly", "www/gone", "www/open", "www/ignoring", "temp"})
        work.mkpath(dir);
    WriteText(work.filePath("htpasswd"), "keeper:{PLAIN}secret\n");
    // A port is taken between FreePort and nginx's bind only by bad luck: try again then.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (Start(FreePort()))
            return;
    throw std::runtime_error("nginx did not start");
}

bool WebDavTestServer::Start(std::uint16_t port) {
    const QString dir = work_.path();
    const QByteArray config = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 32; }
http {
    log_format wire "$request_method $uri $status $request_length $bytes_sent";
    access_log %1/access.log wire;
    client_body_temp_path %1/temp/body;
    proxy_temp_path %1/temp/proxy;
    fastcgi_temp_path %1/temp/fastcgi;
    uwsgi_temp_path %1/temp/uwsgi;
    scgi_temp_path %1/temp/scgi;
    client_max_body_size 64m;
    server {
        listen 127.0.0.1:%2;
        root %1/www;
        auth_basic "lovard";
        auth_basic_user_file %1/htpasswd;
        dav_access user:rw group:r all:r;
        location /dav/ { dav_methods PUT DELETE MOVE; }
        location /putonly/ { dav_methods PUT DELETE; }
        location /readonly/ { limit_except GET { deny all; } }
        location /gone/ { return 404; }
        location /open/ { auth_basic off; }
        location /ignoring/ { auth_basic off; etag off; if_modified_since off; }
    }
}
)")
                                  .arg(dir)
                                  .arg(port)
                                  .toUtf8();
    WriteText(work_.filePath("nginx.conf"), config);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral("/usr/sbin/nginx"),
                   {"-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"});
    if (!Listening(process_, port))
        return false;
    port_ = port;
    return true;
}

WebDavTestServer::~WebDavTestServer() {
    process_.kill();
    process_.waitForFinished(5'000);
}

std::string WebDavTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

namespace {

void Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kStartMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("failed: " + program.toStdString());
}

void Own(const QString& path, uid_t user, gid_t group) {
    if (chown(path.toLocal8Bit().constData(), user, group) != 0)
        throw std::runtime_error("cannot chown " + path.toStdString());
}

constexpr uid_t kNobody = 65534;

} // namespace

SftpTestServer::SftpTestServer(const QString& home) {
    const QDir work(work_.path());
    work.mkpath("root");
    const QDir ssh(home + "/.ssh");
    ssh.mkpath(".");
    Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", work.filePath("hostkey")});
    Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", ssh.filePath("id_ed25519")});
    QFile::copy(ssh.filePath("id_ed25519.pub"), work.filePath("authorized_keys"));
    const bool root = geteuid() == 0;
    if (root) {
        chmod(work_.path().toLocal8Bit().constData(), 0755);
        for (const char* const file : {"hostkey", "authorized_keys", "root"})
            Own(work.filePath(file), kNobody, kNobody);
        user_ = "nobody";
    } else {
        user_ = getpwuid(geteuid())->pw_name;
    }
    for (int attempt = 0; attempt < 3; ++attempt)
        if (Start(FreePort())) {
            QFile knownHosts(ssh.filePath("known_hosts"));
            if (!knownHosts.open(QIODevice::Append))
                throw std::runtime_error("cannot write known_hosts");
            knownHosts.write("[127.0.0.1]:" + QByteArray::number(port_) + ' ' +
                             ReadAll(work.filePath("hostkey.pub")));
            return;
        }
    throw std::runtime_error("sshd did not start");
}

bool SftpTestServer::Start(std::uint16_t port) {
    const QString dir = work_.path();
    const QByteArray config = QStringLiteral("ListenAddress 127.0.0.1:%2\n"
                                             "HostKey %1/hostkey\n"
                                             "PidFile none\n"
                                             "AuthorizedKeysFile %1/authorized_keys\n"
                                             "StrictModes no\n"
                                             // Without PAM, sshd takes nobody's account
                                             // for locked.
                                             "UsePAM yes\n"
                                             "PasswordAuthentication no\n"
                                             "KbdInteractiveAuthentication no\n"
                                             "PubkeyAuthentication yes\n"
                                             "Subsystem sftp internal-sftp\n"
                                             "LogLevel ERROR\n")
                                  .arg(dir)
                                  .arg(port)
                                  .toUtf8();
    WriteText(work_.filePath("sshd_config"), config);
    // PAM's session modules complain about files only root may write; that is no concern here.
    process_.setStandardErrorFile(QProcess::nullDevice());
    QStringList command{"/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sshd_config"};
    if (geteuid() == 0)
        command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    process_.start(geteuid() == 0 ? QStringLiteral("setpriv") : command.takeFirst(), command);
    if (!Listening(process_, port))
        return false;
    port_ = port;
    return true;
}

SftpTestServer::~SftpTestServer() {
    process_.terminate();
    if (!process_.waitForFinished(2'000)) {
        process_.kill();
        process_.waitForFinished(5'000);
    }
}

std::string SftpTestServer::Url(const std::string& path, std::uint16_t port) const {
    return "sftp://" + user_ + "@127.0.0.1:" + std::to_string(port ? port : port_) +
           Root().toStdString() + "/" + path;
}

VsftpdTestServer::VsftpdTestServer(bool tlsRequired) {
    const QDir work(work_.path());
    work.mkpath("root");
    work.mkpath("empty");
    const auto file = [&work](const char* name) { return work.filePath(name); };
    Run("openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=Lovard test authority", "-keyout", file("ca.key"), "-out", file("ca.pem")});
    Run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                    file("server.key"), "-out", file("server.csr")});
    WriteText(file("server.ext"), "subjectAltName=IP:127.0.0.1\n");
    Run("openssl", {"x509", "-req", "-days", "2", "-in", file("server.csr"), "-CA", file("ca.pem"),
                    "-CAkey", file("ca.key"), "-CAcreateserial", "-extfile", file("server.ext"),
                    "-out", file("server.pem")});
    for (int attempt = 0; attempt < 3; ++attempt)
        if (Start(FreePort(), tlsRequired))
            return;
    throw std::runtime_error("vsftpd did not start");
}

bool VsftpdTestServer::Start(std::uint16_t port, bool tlsRequired) {
    const QString required = tlsRequired ? QStringLiteral("YES") : QStringLiteral("NO");
    // run_as_launching_user keeps vsftpd from switching users (it could not without root) and
    // from a chroot; anonymous users then work in anon_root as the launching user.
    const QByteArray config = QStringLiteral("listen=YES\n"
                                             "listen_ipv6=NO\n"
                                             "background=NO\n"
                                             "listen_address=127.0.0.1\n"
                                             "listen_port=%2\n"
                                             "run_as_launching_user=YES\n"
                                             "secure_chroot_dir=%1/empty\n"
                                             "seccomp_sandbox=NO\n"
                                             "anonymous_enable=YES\n"
                                             "local_enable=NO\n"
                                             "no_anon_password=YES\n"
                                             "anon_root=%1/root\n"
                                             "write_enable=YES\n"
                                             "anon_upload_enable=YES\n"
                                             "anon_other_write_enable=YES\n"
                                             "anon_umask=022\n"
                                             "ssl_enable=YES\n"
                                             "allow_anon_ssl=YES\n"
                                             "force_anon_logins_ssl=%3\n"
                                             "force_anon_data_ssl=%3\n"
                                             "require_ssl_reuse=NO\n"
                                             "rsa_cert_file=%1/server.pem\n"
                                             "rsa_private_key_file=%1/server.key\n"
                                             "xferlog_enable=NO\n")
                                  .arg(work_.path())
                                  .arg(port)
                                  .arg(required)
                                  .toUtf8();
    WriteText(work_.filePath("vsftpd.conf"), config);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral("/usr/sbin/vsftpd"), {work_.filePath("vsftpd.conf")});
    if (!Listening(process_, port))
        return false;
    port_ = port;
    return true;
}

VsftpdTestServer::~VsftpdTestServer() {
    process_.kill();
    process_.waitForFinished(5'000);
}

std::string VsftpdTestServer::Url(const std::string& path) const {
    return "ftp://anonymous@127.0.0.1:" + std::to_string(port_) + "/" + path;
}

CuttingRelay::CuttingRelay(std::uint16_t serverPort, std::int64_t cutAfter) {
    if (pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("relay");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, serverPort, cutAfter] { Relay(serverPort, cutAfter); });
}

CuttingRelay::~CuttingRelay() {
    const char stop = 0;
    [[maybe_unused]] const auto written = write(wake_[1], &stop, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void CuttingRelay::Relay(std::uint16_t serverPort, std::int64_t cutAfter) {
    // A server may close a connection after a 401 and curl then opens another: serve each in turn.
    for (;;) {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(waiting, 2, kRelayIdleMs) <= 0 || !(waiting[0].revents & POLLIN))
            return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(serverPort);
        std::int64_t passed = 0;
        bool stopped = false;
        if (client >= 0 &&
            connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            char buffer[4096];
            for (;;) {
                pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                if (poll(fds, 3, kRelayIdleMs) <= 0 || fds[2].revents) {
                    stopped = true;
                    break;
                }
                if (fds[0].revents) {
                    const auto room = std::min<std::int64_t>(sizeof buffer, cutAfter - passed);
                    const ssize_t got = read(client, buffer, static_cast<size_t>(room));
                    if (got <= 0 || write(server, buffer, static_cast<size_t>(got)) != got)
                        break;
                    passed += got;
                    if (passed >= cutAfter) {
                        cut_ = true;
                        break;
                    }
                }
                if (fds[1].revents) {
                    const ssize_t got = read(server, buffer, sizeof buffer);
                    if (got <= 0 || write(client, buffer, static_cast<size_t>(got)) != got)
                        break;
                }
            }
        }
        // A reset rather than an orderly close, as when a link drops.
        const linger abrupt{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        close(client);
        close(server);
        if (stopped)
            return;
    }
}
