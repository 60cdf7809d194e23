#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Servers the publishing tests run on 127.0.0.1 for their own use, each serving a temporary
// directory and stopped when the object goes. Each throws std::runtime_error when it cannot
// start within a few seconds.

// pyftpdlib serving Root() to the user keeper with the password "secret".
struct FtpServerOptions {
    // pyftpdlib's permission letters; without "w" the user cannot store, without "f" rename.
    std::string perm = "elradfmw";
    // Drops the connections after this many bytes of an upload have arrived (0: never).
    int cutAfter = 0;
    // Refuses RNTO onto an existing file, as some servers do.
    bool noRenameOver = false;
    // Takes uploads at this many bytes a second (0: as fast as they come), as a slow line.
    int throttle = 0;
};

class FtpTestServer {
public:
    explicit FtpTestServer(const FtpServerOptions& options = {});
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;
    QString Root() const { return root_.path(); }
    // "ftp://127.0.0.1:<port>/" + path
    std::string Url(const std::string& path) const;

private:
    QTemporaryDir root_;
    QProcess process_;
    std::uint16_t port_ = 0;
};

// nginx with its WebDAV methods, asking for the user keeper with the password "secret".
// Under Root(): "dav/" takes PUT, DELETE and MOVE, "putonly/" PUT and DELETE (as a plain PUT
// server), "readonly/" only GET, and "gone/" answers everything with 404, as a server without
// WebDAV or without that folder. "open/" serves its files to anyone, with nginx's ETag and
// Last-Modified and its answers to conditional requests; "ignoring/" as well, but without an
// ETag and answering every request in full, as a server that ignores them.
class WebDavTestServer {
public:
    WebDavTestServer();
    ~WebDavTestServer();
    WebDavTestServer(const WebDavTestServer&) = delete;
    WebDavTestServer& operator=(const WebDavTestServer&) = delete;
    QString Root() const { return work_.filePath("www"); }
    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>/" + path
    std::string Url(const std::string& path) const;
    // One line a request: method, path, status, then the bytes of the request and of the
    // answer, headers included, as they went over the connection.
    QString AccessLog() const { return work_.filePath("access.log"); }

private:
    bool Start(std::uint16_t port);

    QTemporaryDir work_;
    QProcess process_;
    std::uint16_t port_ = 0;
};

// OpenSSH's sshd with its own SFTP server, logged into with a key only. Run by root it serves
// as the user nobody (sshd run by root would want its system directories); otherwise as the
// user running the tests. The constructor writes the client's side into home: a key in
// ~/.ssh/id_ed25519 and the server's key in ~/.ssh/known_hosts.
class SftpTestServer {
public:
    explicit SftpTestServer(const QString& home);
    ~SftpTestServer();
    SftpTestServer(const SftpTestServer&) = delete;
    SftpTestServer& operator=(const SftpTestServer&) = delete;
    // Writable by the server's user; the test's own files beside it are not.
    QString Root() const { return work_.filePath("root"); }
    std::uint16_t Port() const { return port_; }
    // "sftp://<user>@127.0.0.1:<port>" + Root() + "/" + path
    std::string Url(const std::string& path, std::uint16_t port = 0) const;

private:
    bool Start(std::uint16_t port);

    QTemporaryDir work_;
    QProcess process_;
    std::string user_;
    std::uint16_t port_ = 0;
};

// vsftpd with TLS, serving Root() to anonymous users, who may store, rename and delete there.
// Its key pair and certificate (for 127.0.0.1) are made for it with openssl and signed by a
// certificate authority of its own, CaFile(), which a client must trust to reach it. With
// tlsRequired, a login without TLS is answered "530 Anonymous sessions must use encryption.";
// otherwise TLS is offered and not required. It runs as the user running the tests (as root
// too: anonymous users need no account of the system), on a free port of 127.0.0.1.
class VsftpdTestServer {
public:
    explicit VsftpdTestServer(bool tlsRequired);
    ~VsftpdTestServer();
    VsftpdTestServer(const VsftpdTestServer&) = delete;
    VsftpdTestServer& operator=(const VsftpdTestServer&) = delete;
    QString Root() const { return work_.filePath("root"); }
    QString CaFile() const { return work_.filePath("ca.pem"); }
    // "ftp://anonymous@127.0.0.1:<port>/" + path
    std::string Url(const std::string& path) const;

private:
    bool Start(std::uint16_t port, bool tlsRequired);

    QTemporaryDir work_;
    QProcess process_;
    std::uint16_t port_ = 0;
};

// Passes one TCP connection through to a server and cuts both ends once the client has sent
// cutAfter bytes, as a dropped network would.
class CuttingRelay {
public:
    CuttingRelay(std::uint16_t serverPort, std::int64_t cutAfter);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;
    std::uint16_t Port() const { return port_; }
    bool Cut() const { return cut_; }

private:
    void Relay(std::uint16_t serverPort, std::int64_t cutAfter);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> cut_ = false;
    std::thread thread_;
};

// A port of 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort();
