/*
 * Runs a small scripted HTTP server on a thread of its own, so that a test can decide byte for
 * byte what a client receives. The free functions build replies; Route and RouteConditional store
 * them by target, and Answer picks one once a request's head has arrived. The test's thread and
 * the server thread share the routes and the request records, guarded by mutex_. The waits go
 * through WaitFor, which also watches a wake pipe, so the destructor can end a blocked wait by
 * writing one byte.
 */
#include "httptestserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// Applies anew to each wait for request bytes or for room to send, but limits the closing wait
// after a reply as a whole.
constexpr std::chrono::milliseconds kReadTimeout{10'000};
constexpr std::chrono::milliseconds kHoldLimit{20'000};

// Reads errno, so call it straight after the call that failed.
[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

// Ends with the blank line, so a body can be appended to the result directly.
std::string HttpHead(std::string_view status, const std::vector<std::string>& headers) {
    std::string head = "HTTP/1.1 " + std::string(status) + "\r\n";
    for (const std::string& header : headers)
        head += header + "\r\n";
    return head + "Connection: close\r\n\r\n";
}

ScriptedReply HttpReply(std::string_view status, std::string_view body,
                        const std::vector<std::string>& headers) {
    std::vector<std::string> all = headers;
    all.push_back("Content-Length: " + std::to_string(body.size()));
    return {HttpHead(status, all) + std::string(body)};
}

// The body "abcdef" with chunkSize 4 goes out as "4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n", sizes in
// hexadecimal. chunkSize must be above 0, or the loop would not advance through a body that isn't
// empty.
ScriptedReply ChunkedReply(std::string_view body, std::size_t chunkSize) {
    std::string bytes = HttpHead("200 OK", {"Transfer-Encoding: chunked"});
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const std::string_view chunk = body.substr(at, chunkSize);
        snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        bytes += size + std::string(chunk) + "\r\n";
    }
    return {bytes + "0\r\n\r\n"};
}

ScriptedReply RedirectReply(std::string_view location) {
    return HttpReply("302 Found", "", {"Location: " + std::string(location)});
}

HttpTestServer::HttpTestServer() {
    int wake[2];
    if (pipe(wake) != 0)
        ThrowSystemError("pipe");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        ThrowSystemError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowSystemError("listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, as Serve uses the listener and the pipe. The socket already listens here, so a
    // client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { Serve(); });
}

// The byte is never read from the pipe, so later waits see it too and the thread unwinds from
// wherever it is. The descriptors are closed only after the join, while nothing polls them any
// more.
HttpTestServer::~HttpTestServer() {
    const char stop = 's';
    (void)!write(wakeWrite_, &stop, 1);
    thread_.join();
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

// Can be called while the server runs; a second reply for the same target replaces the first.
void HttpTestServer::Route(const std::string& target, ScriptedReply reply) {
    const std::lock_guard lock(mutex_);
    routes_[target] = std::move(reply);
}

void HttpTestServer::RouteConditional(const std::string& target, ScriptedReply reply) {
    const std::lock_guard lock(mutex_);
    conditionalRoutes_[target] = std::move(reply);
}

std::string HttpTestServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> HttpTestServer::RequestLines() const {
    const std::lock_guard lock(mutex_);
    return requestLines_;
}

std::vector<std::string> HttpTestServer::RequestHeads() const {
    const std::lock_guard lock(mutex_);
    return requestHeads_;
}

int HttpTestServer::Connections() const {
    const std::lock_guard lock(mutex_);
    return connections_;
}

// False when the server is stopping, the time ran out, or fd is in error.
bool HttpTestServer::WaitFor(int fd, short events, std::chrono::milliseconds timeout) const {
    // A stop wins even when fd is ready as well. A timeout of -1 ms waits without limit.
    pollfd fds[] = {{fd, events, 0}, {wakeRead_, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
    return ready > 0 && fds[1].revents == 0 && (fds[0].revents & events) != 0;
}

void HttpTestServer::Serve() {
    // The next connection is accepted only after this one is closed, so a reply with holdOpen
    // keeps later clients waiting in the listen queue.
    while (WaitFor(listener_, POLLIN, std::chrono::milliseconds(-1))) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        {
            const std::lock_guard lock(mutex_);
            ++connections_;
        }
        Answer(connection);
        close(connection);
    }
}

void HttpTestServer::Answer(int connection) {
    std::string request;
    // The head may arrive in several pieces. A client that closes or stalls before the blank line
    // gets no reply and leaves no request line, though its connection was counted.
    while (request.find("\r\n\r\n") == std::string::npos) {
        char buffer[4096];
        if (!WaitFor(connection, POLLIN, kReadTimeout))
            return;
        const ssize_t received = recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(received));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    // For "GET /x HTTP/1.1" the first space is at 3, so the target starts at 4 and runs to the
    // space at 6: "/x".
    const std::size_t targetStart = line.find(' ') + 1;
    const std::string target = line.substr(targetStart, line.find(' ', targetStart) - targetStart);

    ScriptedReply reply = HttpReply("404 Not Found", "no such page");
    {
        // The request is recorded before anything is sent, so a client holding its reply finds its
        // request in the records. The reply is copied under the lock, and a later Route cannot
        // change it while it is being sent.
        const std::lock_guard lock(mutex_);
        requestLines_.push_back(line);
        requestHeads_.push_back(request.substr(0, request.find("\r\n\r\n") + 2));
        // The added 2 keeps the line end of the last header and drops the blank line. The searches
        // below start with a line end, so they match only at the start of a header line, and only
        // in this spelling.
        const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
        const bool conditional = head.find("\r\nIf-None-Match:") != std::string::npos ||
                                 head.find("\r\nIf-Modified-Since:") != std::string::npos;
        if (const auto routed = conditionalRoutes_.find(target);
            conditional && routed != conditionalRoutes_.end())
            reply = routed->second;
        else if (const auto plain = routes_.find(target); plain != routes_.end())
            reply = plain->second;
    }
    if (reply.delay.count() > 0 && WaitFor(wakeRead_, POLLIN, reply.delay))
        return;
    if (!(reply.dripBytes > 0 ? Drip(connection, reply) : SendAll(connection, reply.bytes)))
        return;
    // Shut down the sending side only, and wait for the client to close: closing at once with
    // anything unread could reset the connection before the client has read the reply.
    if (!reply.holdOpen)
        shutdown(connection, SHUT_WR);
    HoldUntilClosed(connection, reply.holdOpen ? kHoldLimit : kReadTimeout);
}

bool HttpTestServer::SendAll(int connection, std::string_view bytes) const {
    while (!bytes.empty()) {
        if (!WaitFor(connection, POLLOUT, kReadTimeout))
            return false;
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the client into an error instead of a SIGPIPE that would end the test process.
        const ssize_t sent = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// False when the client went away or the server is stopping.
bool HttpTestServer::Drip(int connection, const ScriptedReply& reply) const {
    for (std::size_t at = 0; at < reply.bytes.size(); at += reply.dripBytes) {
        if (at > 0 && WaitFor(wakeRead_, POLLIN, reply.dripInterval))
            return false;
        if (!SendAll(connection, std::string_view(reply.bytes).substr(at, reply.dripBytes)))
            return false;
    }
    return true;
}

void HttpTestServer::HoldUntilClosed(int connection, std::chrono::milliseconds limit) const {
    // A fixed end, so a client that keeps sending cannot prolong the wait. What it sends, such as
    // the rest of a request body, is read and dropped.
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitFor(connection, POLLIN, left) ||
            recv(connection, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}
