#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the server sends for one request: the bytes as they are (status line, headers, body, in
// any framing, cut anywhere), after an optional delay; with dripBytes, in pieces of that many
// bytes with dripInterval between them. Then it closes the connection, or, with holdOpen, keeps
// it open without sending anything until the client closes it, the server stops, or 20 s have
// passed.
struct ScriptedReply {
    std::string bytes;
    bool holdOpen = false;
    std::chrono::milliseconds delay{0};
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};
};

// Status line and headers, closing the connection after the reply.
std::string HttpHead(std::string_view status, const std::vector<std::string>& headers = {});
// A complete reply whose body length is announced in Content-Length.
ScriptedReply HttpReply(std::string_view status, std::string_view body,
                        const std::vector<std::string>& headers = {});
// A complete 200 reply whose body comes in chunks of chunkSize bytes.
ScriptedReply ChunkedReply(std::string_view body, std::size_t chunkSize);
// A 302 reply to location.
ScriptedReply RedirectReply(std::string_view location);

// An HTTP/1.1 server on a free port of 127.0.0.1, answering one connection at a time on its
// own thread until it is destroyed. Each request's target (a path, or the absolute URL a
// proxy is sent) is answered with the reply routed to it, or else with a 404.
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void Route(const std::string& target, ScriptedReply reply);
    // Answers a request for target that asks whether a copy changed (If-None-Match or
    // If-Modified-Since) with reply instead of the routed one, as a server answering 304 does.
    void RouteConditional(const std::string& target, ScriptedReply reply);
    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(std::string_view path) const;
    // The request lines received so far, such as "GET /x HTTP/1.1".
    std::vector<std::string> RequestLines() const;
    // The requests received so far, request line and headers, as sent.
    std::vector<std::string> RequestHeads() const;
    // The connections accepted so far, whether or not a request came on them.
    int Connections() const;

private:
    void Serve();
    void Answer(int connection);
    bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) const;
    bool SendAll(int connection, std::string_view bytes) const;
    bool Drip(int connection, const ScriptedReply& reply) const;
    void HoldUntilClosed(int connection, std::chrono::milliseconds limit) const;

    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, ScriptedReply> routes_;
    std::map<std::string, ScriptedReply> conditionalRoutes_;
    std::vector<std::string> requestLines_;
    std::vector<std::string> requestHeads_;
    int connections_ = 0;
    std::thread thread_;
};
