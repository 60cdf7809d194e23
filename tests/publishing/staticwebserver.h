#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

// A web server of those members' guilds use, serving the files of Root() to anyone on a free
// port of 127.0.0.1 with its own answers to conditional requests, optionally compressing them
// as its usual module does. Throws std::runtime_error when it cannot start within a few
// seconds. Run by root, Apache serves as www-data, so Root() is open to all for reading.
class StaticWebServer {
public:
    enum class Kind { Nginx, Apache, Lighttpd };

    StaticWebServer(Kind kind, bool compressing);
    ~StaticWebServer();
    StaticWebServer(const StaticWebServer&) = delete;
    StaticWebServer& operator=(const StaticWebServer&) = delete;

    QString Root() const { return work_.filePath("www"); }
    // "http://127.0.0.1:<port>/" + path
    std::string Url(const std::string& path) const;

    // Stops the server, so that its log is complete (lighttpd holds its lines for a while), and
    // gives one entry a GET answered, in order: its status and the Content-Encoding sent ("-"
    // for none), as "304 -" or "200 gzip".
    std::vector<std::string> StopAndReadAnswers();

private:
    bool Start(std::uint16_t port);
    void Stop();
    QByteArray Config(std::uint16_t port) const;

    Kind kind_;
    bool compressing_;
    // Named without blanks, which the servers' configuration files would have to quote.
    QTemporaryDir work_;
    QProcess process_;
    std::uint16_t port_ = 0;
};
