#include "httptestserver.h"
#include "scopedenvironment.h"
#include "transfersession.h"
#include "urlrules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The session as the client's download sets it up: the bounds are tested on it once, for every
// user of the network layer.
const SessionOptions kDownloadOptions{.schemes = "http,https,ftp,file",
                                      .userAgent = "lovard-client",
                                      .followRedirects = true,
                                      .decodeBodies = true};
const SessionOptions kUploadOptions{.schemes = "ftp,ftps,sftp,http,https,file",
                                    .userAgent = "lovard-catalogue"};

// Catalogues as the manager writes them: Windows-1251 text with CR LF line ends.
const QByteArray kEarlierCatalogue("[global]\r\nqnt=1\r\ntagsqnt=1\r\n[tags]\r\n"
                                   "tag0=\xCE\xF0\xF3\xE6\xE8\xE5\r\n"
                                   "[item1]\r\nname=\xCC\xE5\xF7\r\nqnt=3\r\n");
const QByteArray kNewCatalogue("[global]\r\nqnt=1\r\ntagsqnt=1\r\n[tags]\r\n"
                               "tag0=\xC1\xF0\xEE\xED\xFF\r\n"
                               "[item1]\r\nname=\xD9\xE8\xF2\r\nqnt=12\r\n");

// Limits short enough for a stalled or oversized transfer to end quickly.
const TransferLimits kTestLimits{.connectTimeout = 1'000ms, .stallTime = 1s, .maxBodyBytes = 1'000};

std::string Text(const QByteArray& bytes) {
    return bytes.toStdString();
}

std::string Bytes(std::size_t count, char value = 'x') {
    return std::string(count, value);
}

// data compressed as a server sends it: gzip with windowBits 31, the zlib format of
// "Content-Encoding: deflate" with 15.
std::string Compressed(std::string_view data, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Gzip(std::string_view data) {
    return Compressed(data, 31);
}

ScriptedReply GzipReply(std::string_view body) {
    return HttpReply("200 OK", Gzip(body), {"Content-Encoding: gzip"});
}

// The gzip form of count zero bytes (at least one), made without compressing them all: a MiB
// compressed after a full flush, which forgets what came before, is the same bytes every time,
// and is repeated. Only the compressed form, about a thousandth of count, is held.
std::string GzipOfZeros(std::int64_t count) {
    constexpr std::int64_t kPiece = 1024 * 1024;
    std::vector<Bytef> zeros(kPiece, 0);
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const auto compressed = [&stream, &zeros](std::int64_t length, int flush) {
        // Room for the block and the flush's empty block after it.
        std::string out(deflateBound(&stream, static_cast<uLong>(length)) + 64, '\0');
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    const std::int64_t pieces = (count - 1) / kPiece;
    const std::int64_t last = count - pieces * kPiece;
    const std::string piece = pieces > 0 ? compressed(kPiece, Z_FULL_FLUSH) : std::string();
    std::string gzip("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    gzip.reserve(gzip.size() + piece.size() * static_cast<std::size_t>(pieces) + 1024);
    for (std::int64_t i = 0; i < pieces; ++i)
        gzip += piece;
    gzip += compressed(last, Z_FINISH);
    deflateEnd(&stream);

    const uLong pieceCrc = crc32_z(0, zeros.data(), kPiece);
    const uLong pieceStep = crc32_combine_gen(kPiece);
    uLong crc = crc32_z(0, nullptr, 0);
    for (std::int64_t i = 0; i < pieces; ++i)
        crc = crc32_combine_op(crc, pieceCrc, pieceStep);
    crc = crc32_combine(crc, crc32_z(0, zeros.data(), static_cast<z_size_t>(last)), last);
    // The trailer: the CRC-32 and the length modulo 2^32, least significant byte first.
    for (const std::uint64_t value :
         {static_cast<std::uint64_t>(crc), static_cast<std::uint64_t>(count)})
        for (int byte = 0; byte < 4; ++byte)
            gzip += static_cast<char>((value >> (8 * byte)) & 0xFF);
    return gzip;
}

// Bytes that do not compress: their gzip form is longer than they are.
std::string Noise(std::size_t count) {
    std::string bytes(count, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

ScriptedReply Dripping(ScriptedReply reply, std::size_t bytes, std::chrono::milliseconds every) {
    reply.dripBytes = bytes;
    reply.dripInterval = every;
    return reply;
}

// Chains hops redirects, each with another status, from /r1 to finalUrl; returns /r1's URL.
std::string RouteRedirects(HttpTestServer& server, int hops, const std::string& finalUrl) {
    const char* const statuses[] = {"301 Moved Permanently", "302 Found", "303 See Other",
                                    "307 Temporary Redirect", "308 Permanent Redirect"};
    for (int hop = 1; hop <= hops; ++hop) {
        const std::string next =
            hop == hops ? finalUrl : server.Url("/r" + std::to_string(hop + 1));
        server.Route("/r" + std::to_string(hop),
                     HttpReply(statuses[(hop - 1) % 5], "", {"Location: " + next}));
    }
    return server.Url("/r1");
}

// A loopback port that nothing listens on: connecting to it is refused.
std::uint16_t ClosedPort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

// A loopback port whose queue of connections waiting to be accepted is full, so that a further
// connection attempt is neither accepted nor refused: it waits, as for a host that is down.
class UnansweringPort {
public:
    UnansweringPort() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int& filler : fillers_) {
            filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~UnansweringPort() {
        for (const int filler : fillers_)
            close(filler);
        close(listener_);
    }
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[3] = {-1, -1, -1};
    std::uint16_t port_ = 0;
};

class QtApplication {
public:
    QtApplication() : application_(argc_, argv_) {}

private:
    int argc_ = 1;
    char name_[24] = "transfersession_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication application_;
};

class TransferSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy set on the machine must not take the loopback requests away.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        ASSERT_TRUE(sourceDir_.isValid());
        WriteFile(SourceFile(), kNewCatalogue);
    }

    QString SourceFile() const { return sourceDir_.filePath("catalogue.ini"); }
    std::string SourceUrl() const {
        return QUrl::fromLocalFile(SourceFile()).toString().toStdString();
    }

    static void WriteFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The body received, or nothing when the transfer failed.
    static std::optional<std::string> Receive(TransferSession& session, const std::string& url) {
        std::string body;
        const TransferResult result =
            session.Run({.url = SentForm(QString::fromStdString(url)),
                         .receive = [&body](const char* data, std::int64_t length) {
                             body.append(data, static_cast<std::size_t>(length));
                             return true;
                         }});
        if (!result.Ok())
            return std::nullopt;
        return body;
    }
    static std::optional<std::string> Receive(const std::string& url,
                                              const TransferLimits& limits = kTestLimits) {
        TransferSession session(kDownloadOptions, limits);
        return Receive(session, url);
    }

    // The fault of an upload of a small catalogue, or nothing when it succeeded.
    static std::optional<TransferFault> Send(const std::string& url,
                                             const TransferLimits& limits = kTestLimits) {
        TransferSession session(kUploadOptions, limits);
        const TransferResult result =
            session.Run({.url = SentForm(QString::fromStdString(url)), .upload = &kNewCatalogue});
        if (result.Ok())
            return std::nullopt;
        return result.fault;
    }

    QTemporaryDir sourceDir_;
    HttpTestServer server_;
};

struct FailureCase {
    const char* name;
    // Routes the server's replies and gives the URL to fetch.
    std::function<std::string(HttpTestServer& server, const std::string& localFileUrl)> script;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

const FailureCase kFailures[] = {
    {"NotFound",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("404 Not Found", "<html>no catalogue here</html>"));
         return server.Url("/c");
     }},
    {"NotModifiedThoughNothingWasAsked",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("304 Not Modified", "", {"ETag: \"v1\""}));
         return server.Url("/c");
     }},
    {"ServerError",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("500 Internal Server Error", "broken"));
         return server.Url("/c");
     }},
    {"UnauthorisedWithoutCredentials",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("401 Unauthorized", "log in first",
                                      {"WWW-Authenticate: Basic realm=\"lovard\""}));
         return server.Url("/c");
     }},
    {"UnauthorisedWithCredentialsSent",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("401 Unauthorized", "wrong password",
                                      {"WWW-Authenticate: Basic realm=\"lovard\""}));
         return "http://keeper:secret@127.0.0.1:" + std::to_string(server.Port()) + "/c";
     }},
    {"UnauthorisedWithoutChallengeWithCredentialsSent",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("401 Unauthorized", "wrong password"));
         return "http://keeper:secret@127.0.0.1:" + std::to_string(server.Port()) + "/c";
     }},
    {"RedirectWithoutLocation",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("302 Found", "moved somewhere"));
         return server.Url("/c");
     }},
    {"ConnectionRefused",
     [](HttpTestServer&, const std::string&) {
         return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/c";
     }},
    {"CutOffBeforeContentLength",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", {HttpHead("200 OK", {"Content-Length: 500"}) + Bytes(100)});
         return server.Url("/c");
     }},
    {"CutOffInChunkedBody",
     [](HttpTestServer& server, const std::string&) {
         std::string bytes = ChunkedReply(Text(kNewCatalogue), 16).bytes;
         bytes.resize(bytes.size() - std::string("0\r\n\r\n").size());
         server.Route("/c", {bytes});
         return server.Url("/c");
     }},
    {"OverLimitWithContentLength",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("200 OK", Bytes(1'001)));
         return server.Url("/c");
     }},
    {"OverLimitChunked",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", ChunkedReply(Bytes(1'001), 100));
         return server.Url("/c");
     }},
    {"OverLimitUntilClose",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", {HttpHead("200 OK") + Bytes(5'000)});
         return server.Url("/c");
     }},
    {"RedirectToFileRefused",
     [](HttpTestServer& server, const std::string& localFileUrl) {
         server.Route("/c", RedirectReply(localFileUrl));
         return server.Url("/c");
     }},
    {"RedirectToFtpRefused",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", RedirectReply("ftp://127.0.0.1:" + std::to_string(server.Port()) +
                                          "/catalogue.ini"));
         return server.Url("/c");
     }},
    {"SixRedirectsRefused",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("200 OK", Text(kNewCatalogue)));
         return RouteRedirects(server, 6, server.Url("/c"));
     }},
    {"StallBeforeReply",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", {"", true});
         return server.Url("/c");
     }},
    {"StallAfterHead",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", {HttpHead("200 OK", {"Content-Length: 100"}), true});
         return server.Url("/c");
     }},
    {"StallMidBody",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", {HttpHead("200 OK", {"Content-Length: 100"}) + Bytes(10), true});
         return server.Url("/c");
     }},
    {"UnsupportedScheme",
     [](HttpTestServer& server, const std::string&) {
         return "gopher://127.0.0.1:" + std::to_string(server.Port()) + "/c";
     }},
    {"DecodedOneByteOverLimit",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", GzipReply(Bytes(1'001)));
         return server.Url("/c");
     }},
    {"DecompressionBomb",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", GzipReply(Bytes(10'000'000, '\0')));
         return server.Url("/c");
     }},
    {"MissingLocalFile",
     [](HttpTestServer&, const std::string& localFileUrl) { return localFileUrl + ".missing"; }},
    {"MalformedUrl", [](HttpTestServer&, const std::string&) { return std::string("http://[c"); }},
};

class ReceiveFailureTest : public TransferSessionTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReceiveFailureTest, FailsTheTransfer) {
    EXPECT_EQ(Receive(GetParam().script(server_, SourceUrl())), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReceiveFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A body over the bound (1,000 bytes here; a length announced up to 1,024 bytes over it may
// still decode within it): the fault says so, with the length when it was known beforehand and
// is the body's own, and a length known beforehand over the allowance stops it before any of
// the body is passed on.
struct OversizedCase {
    const char* name;
    std::function<std::string(HttpTestServer& server, const QString& dir)> script;
    std::int64_t announcedLength;
    bool nothingPassedOn;
};

void PrintTo(const OversizedCase& oversized, std::ostream* out) {
    *out << oversized.name;
}

const OversizedCase kOversized[] = {
    {"AnnouncedPastAllowance",
     [](HttpTestServer& server, const QString&) {
         server.Route("/c", {HttpHead("200 OK", {"Content-Length: 5000"}) + Bytes(5'000)});
         return server.Url("/c");
     },
     5'000, true},
    {"AnnouncedWithinAllowance",
     [](HttpTestServer& server, const QString&) {
         server.Route("/c", HttpReply("200 OK", Bytes(1'500)));
         return server.Url("/c");
     },
     1'500, false},
    {"Chunked",
     [](HttpTestServer& server, const QString&) {
         server.Route("/c", ChunkedReply(Bytes(1'001), 100));
         return server.Url("/c");
     },
     -1, false},
    {"UntilClose",
     [](HttpTestServer& server, const QString&) {
         server.Route("/c", {HttpHead("200 OK") + Bytes(5'000)});
         return server.Url("/c");
     },
     -1, false},
    {"EncodedLengthIsNotTheBodys",
     [](HttpTestServer& server, const QString&) {
         server.Route("/c", GzipReply(Noise(1'500)));
         return server.Url("/c");
     },
     -1, false},
    {"DecodedPastLimit",
     [](HttpTestServer& server, const QString&) {
         server.Route("/c", GzipReply(Bytes(1'001)));
         return server.Url("/c");
     },
     -1, false},
    {"LocalFile",
     [](HttpTestServer&, const QString& dir) {
         QFile file(dir + "/c.ini");
         if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1'001, 'x')) != 1'001)
             ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
         return "file://" + file.fileName().toStdString();
     },
     1'001, true},
};

class OversizedTest : public TransferSessionTest,
                      public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(OversizedTest, FailsAsTooLargeWithLengthKnownBeforehand) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TransferSession session(kDownloadOptions, kTestLimits);
    std::int64_t passedOn = 0;
    const TransferResult result = session.Run(
        {.url = SentForm(QString::fromStdString(GetParam().script(server_, dir.path()))),
         .receive = [&passedOn](const char*, std::int64_t length) {
             passedOn += length;
             return true;
         }});
    EXPECT_EQ(result.fault, TransferFault::TooLarge);
    EXPECT_EQ(result.announcedLength, GetParam().announcedLength);
    EXPECT_LE(passedOn, kTestLimits.maxBodyBytes);
    if (GetParam().nothingPassedOn) {
        EXPECT_EQ(passedOn, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Oversized, OversizedTest, ::testing::ValuesIn(kOversized),
                         [](const auto& info) { return std::string(info.param.name); });

// A conditional request: the validators it sends, the answer, and whether the copy it asked
// about counts as current; and what is kept of the answer's validators.
struct ConditionalCase {
    const char* name;
    CopyValidators known;
    ScriptedReply reply;
    // The conditional headers the request carries, in order.
    std::vector<std::string> sent;
    bool current;
    // The body received; nothing when the transfer fails.
    std::optional<std::string> body;
    CopyValidators kept;
};

void PrintTo(const ConditionalCase& conditional, std::ostream* out) {
    *out << conditional.name;
}

const CopyValidators kKnown{.etag = "\"5f-1a\"", .lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"};
const std::string kLongEtag = "\"" + std::string(255, 'e') + "\"";

const ConditionalCase kConditionals[] = {
    {"CurrentAnswers304",
     kKnown,
     HttpReply("304 Not Modified", "", {"ETag: \"5f-1a\""}),
     {"If-None-Match: \"5f-1a\"", "If-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT"},
     true,
     "",
     {.etag = "\"5f-1a\""}},
    {"ChangedAnswersWithBodyAndNewValidators",
     kKnown,
     HttpReply("200 OK", Text(kNewCatalogue),
               {"ETag: W/\"60-1b\"", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT"}),
     {"If-None-Match: \"5f-1a\"", "If-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT"},
     false,
     Text(kNewCatalogue),
     {.etag = "W/\"60-1b\"", .lastModified = "Tue, 15 Dec 2026 10:00:00 GMT"}},
    {"EtagGzipSuffixedByApacheLeftOutForTheDate",
     {.etag = "\"5f-1a-gzip\"", .lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"},
     HttpReply("304 Not Modified", ""),
     {"If-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT"},
     true,
     "",
     {}},
    {"EtagBrotliSuffixedByApacheLeftOutForTheDate",
     {.etag = "\"5f-1a-br\"", .lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"},
     HttpReply("304 Not Modified", ""),
     {"If-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT"},
     true,
     "",
     {}},
    {"EtagGzipSuffixedWithoutDateStillSent",
     {.etag = "\"5f-1a-gzip\""},
     HttpReply("304 Not Modified", ""),
     {"If-None-Match: \"5f-1a-gzip\""},
     true,
     "",
     {}},
    {"EtagEndingInGzipOutsideTheQuotesSent",
     {.etag = "W/\"5f-1a\"-gzip", .lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"},
     HttpReply("304 Not Modified", ""),
     {"If-None-Match: W/\"5f-1a\"-gzip", "If-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT"},
     true,
     "",
     {}},
    {"OnlyLastModifiedKnown",
     {.lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"},
     HttpReply("304 Not Modified", ""),
     {"If-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT"},
     true,
     "",
     {}},
    {"NothingKnownAsksNothing",
     {},
     HttpReply("200 OK", Text(kNewCatalogue)),
     {},
     false,
     Text(kNewCatalogue),
     {}},
    {"NotModifiedWithoutQuestionFails",
     {.modifiedNs = 5, .size = 10},
     HttpReply("304 Not Modified", ""),
     {},
     false,
     std::nullopt,
     {}},
    {"StoredValueWithLineBreakNotSent",
     {.etag = "\"a\"\r\nX-Injected: 1", .lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"},
     HttpReply("200 OK", Text(kNewCatalogue)),
     {"If-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT"},
     false,
     Text(kNewCatalogue),
     {}},
    {"StoredValueOverlongNotSent",
     {.etag = "\"" + QByteArray(256, 'e') + "\""},
     HttpReply("200 OK", Text(kNewCatalogue)),
     {},
     false,
     Text(kNewCatalogue),
     {}},
    {"AnswerWithControlCharacterNotKept",
     {},
     HttpReply("200 OK", Text(kNewCatalogue),
               {"ETag: \"a\x01b\"", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT"}),
     {},
     false,
     Text(kNewCatalogue),
     {.lastModified = "Tue, 15 Dec 2026 10:00:00 GMT"}},
    {"AnswerAtTheLongestKept",
     {},
     HttpReply("200 OK", Text(kNewCatalogue), {"ETag: \"" + std::string(254, 'e') + "\""}),
     {},
     false,
     Text(kNewCatalogue),
     {.etag = "\"" + QByteArray(254, 'e') + "\""}},
    {"AnswerOverlongNotKept",
     {},
     HttpReply("200 OK", Text(kNewCatalogue), {"ETag: " + kLongEtag}),
     {},
     false,
     Text(kNewCatalogue),
     {}},
};

class ConditionalTest : public TransferSessionTest,
                        public ::testing::WithParamInterface<ConditionalCase> {};

TEST_P(ConditionalTest, AsksWhetherTheCopyChanged) {
    const ConditionalCase& conditional = GetParam();
    server_.Route("/c", conditional.reply);
    TransferSession session(kDownloadOptions, kTestLimits);
    std::string body;
    const TransferResult result =
        session.Run({.url = SentForm(QString::fromStdString(server_.Url("/c"))),
                     .receive =
                         [&body](const char* data, std::int64_t length) {
                             body.append(data, static_cast<std::size_t>(length));
                             return true;
                         },
                     .unlessCurrent = &conditional.known});

    ASSERT_EQ(server_.RequestHeads().size(), 1u);
    std::vector<std::string> sent;
    std::istringstream head(server_.RequestHeads().front());
    for (std::string line; std::getline(head, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("If-") || line.starts_with("X-Injected"))
            sent.push_back(line);
    }
    EXPECT_EQ(sent, conditional.sent);
    EXPECT_EQ(result.Ok() ? std::optional(body) : std::nullopt, conditional.body);
    EXPECT_EQ(result.current, conditional.current);
    EXPECT_EQ(result.validators.etag.toStdString(), conditional.kept.etag.toStdString());
    EXPECT_EQ(result.validators.lastModified.toStdString(),
              conditional.kept.lastModified.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Conditionals, ConditionalTest, ::testing::ValuesIn(kConditionals),
                         [](const auto& info) { return std::string(info.param.name); });

// A file's time and size stand for it: a file found with both as known is not read.
struct LocalConditionalCase {
    const char* name;
    // Added to the file's time and size to make what is known of it.
    std::int64_t timeShiftNs;
    std::int64_t sizeShift;
    bool current;
};

void PrintTo(const LocalConditionalCase& local, std::ostream* out) {
    *out << local.name;
}

const LocalConditionalCase kLocalConditionals[] = {
    {"SameTimeAndSize", 0, 0, true},
    {"OneNanosecondNewer", 1, 0, false},
    {"OneByteLonger", 0, 1, false},
};

class LocalConditionalTest : public TransferSessionTest,
                             public ::testing::WithParamInterface<LocalConditionalCase> {};

TEST_P(LocalConditionalTest, ComparesTimeAndSize) {
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(SourceFile()).constData(), &status), 0);
    const CopyValidators file{.modifiedNs = std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 +
                                            status.st_mtim.tv_nsec,
                              .size = std::int64_t(status.st_size)};
    CopyValidators known = file;
    known.modifiedNs += GetParam().timeShiftNs;
    known.size += GetParam().sizeShift;
    TransferSession session(kDownloadOptions, kTestLimits);
    std::string body;
    const TransferResult result =
        session.Run({.url = SentForm(QString::fromStdString(SourceUrl())),
                     .receive =
                         [&body](const char* data, std::int64_t length) {
                             body.append(data, static_cast<std::size_t>(length));
                             return true;
                         },
                     .unlessCurrent = &known});
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(result.current, GetParam().current);
    EXPECT_EQ(body, GetParam().current ? std::string() : Text(kNewCatalogue));
    EXPECT_TRUE(result.validators == file);
}

INSTANTIATE_TEST_SUITE_P(LocalConditionals, LocalConditionalTest,
                         ::testing::ValuesIn(kLocalConditionals),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounds hold an upload as they hold a download: its answer, too, must come in time.
struct SendCase {
    const char* name;
    ScriptedReply reply;
    std::optional<TransferFault> fault;
    TransferLimits limits = kTestLimits;
};

void PrintTo(const SendCase& send, std::ostream* out) {
    *out << send.name;
}

const SendCase kSends[] = {
    {"AnsweredCreated", HttpReply("201 Created", ""), std::nullopt},
    {"RefusedWithStatusIsNoFaultButFails", HttpReply("403 Forbidden", "no"), TransferFault::None},
    {"NeverAnsweredStalls", {"", true}, TransferFault::TimedOut},
    {"AnswerCutOff",
     {HttpHead("200 OK", {"Content-Length: 500"}) + Bytes(100)},
     TransferFault::ConnectionCut},
    {"AnswerDrippingBelowAverageSpeedFails",
     Dripping(HttpReply("200 OK", Bytes(100'000)), 2, 50ms),
     TransferFault::TimedOut,
     {.speedWindow = 1s}},
};

class SendTest : public TransferSessionTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, HoldsUploadToTheBounds) {
    server_.Route("/c", GetParam().reply);
    EXPECT_EQ(Send(server_.Url("/c"), GetParam().limits), GetParam().fault);
    EXPECT_EQ(server_.RequestLines(), std::vector<std::string>{"PUT /c HTTP/1.1"});
}

INSTANTIATE_TEST_SUITE_P(Sends, SendTest, ::testing::ValuesIn(kSends),
                         [](const auto& info) { return std::string(info.param.name); });

struct SuccessCase {
    const char* name;
    ScriptedReply reply;
    std::string body;
};

void PrintTo(const SuccessCase& success, std::ostream* out) {
    *out << success.name;
}

std::string EveryByteValue() {
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

const SuccessCase kSuccesses[] = {
    {"CatalogueWithContentLength", HttpReply("200 OK", Text(kNewCatalogue)), Text(kNewCatalogue)},
    {"CatalogueChunked", ChunkedReply(Text(kNewCatalogue), 7), Text(kNewCatalogue)},
    {"CatalogueUntilClose", {HttpHead("200 OK") + Text(kNewCatalogue)}, Text(kNewCatalogue)},
    {"EveryByteValue", HttpReply("200 OK", EveryByteValue()), EveryByteValue()},
    {"ExactlyTheLimitWithContentLength", HttpReply("200 OK", Bytes(1'000)), Bytes(1'000)},
    {"ExactlyTheLimitChunked", ChunkedReply(Bytes(1'000), 64), Bytes(1'000)},
    {"EmptyBody", HttpReply("200 OK", ""), ""},
    {"GzipEncoded", GzipReply(Text(kNewCatalogue)), Text(kNewCatalogue)},
    {"DeflateEncoded",
     HttpReply("200 OK", Compressed(Text(kNewCatalogue), 15), {"Content-Encoding: deflate"}),
     Text(kNewCatalogue)},
    {"DecodedExactlyTheLimit", GzipReply(Bytes(1'000)), Bytes(1'000)},
    {"EncodedLongerThanLimitDecodedWithin", GzipReply(Noise(1'000)), Noise(1'000)},
};

class ReceiveSuccessTest : public TransferSessionTest,
                           public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(ReceiveSuccessTest, ReceivesTheWholeBody) {
    server_.Route("/c", GetParam().reply);
    EXPECT_EQ(Receive(server_.Url("/c")), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Successes, ReceiveSuccessTest, ::testing::ValuesIn(kSuccesses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferSessionTest, AsksForCompressedBodies) {
    server_.Route("/c", HttpReply("200 OK", Text(kNewCatalogue)));
    ASSERT_EQ(Receive(server_.Url("/c")), Text(kNewCatalogue));
    const std::vector<std::string> heads = server_.RequestHeads();
    ASSERT_EQ(heads.size(), 1u);
    const std::size_t at = heads[0].find("\r\nAccept-Encoding: ");
    ASSERT_NE(at, std::string::npos) << heads[0];
    const std::string encodings = heads[0].substr(at, heads[0].find("\r\n", at + 2) - at);
    EXPECT_NE(encodings.find("gzip"), std::string::npos) << encodings;
    EXPECT_NE(encodings.find("deflate"), std::string::npos) << encodings;
}

// The programs' own bound, not a test's: a reply a thousandth of it long that decodes to one
// byte more. What arrives is counted and dropped, so the test holds only the compressed reply.
TEST_F(TransferSessionTest, DecompressionBombStopsAtProgramLimit) {
    const std::int64_t limit = TransferLimits{}.maxBodyBytes;
    server_.Route("/c", HttpReply("200 OK", GzipOfZeros(limit + 1), {"Content-Encoding: gzip"}));
    TransferSession session(kDownloadOptions);
    std::int64_t received = 0;
    const TransferResult result =
        session.Run({.url = SentForm(QString::fromStdString(server_.Url("/c"))),
                     .receive = [&received](const char*, std::int64_t length) {
                         received += length;
                         return true;
                     }});
    EXPECT_EQ(result.fault, TransferFault::TooLarge);
    EXPECT_LE(received, limit);
}

struct PaceCase {
    const char* name;
    TransferLimits limits;
    ScriptedReply reply;
    bool succeeds;
};

void PrintTo(const PaceCase& pace, std::ostream* out) {
    *out << pace.name;
}

// The transfers are 5 to 30 times faster or slower than the limits they meet, so that a busy
// machine does not change the outcome.
const PaceCase kPaces[] = {
    {"DripBelowAverageSpeedFails",
     {.speedWindow = 1s, .maxBodyBytes = 1'000'000},
     Dripping(HttpReply("200 OK", Bytes(100'000)), 2, 50ms),
     false},
    {"DripInHeadFails",
     {.speedWindow = 1s},
     Dripping({HttpHead("200 OK", {"X-Padding: " + Bytes(10'000)})}, 2, 50ms),
     false},
    {"SteadyTransferPastLongestDurationFails",
     {.minAverageSpeed = 256,
      .speedWindow = 500ms,
      .maxDuration = 1'500ms,
      .maxBodyBytes = 1'000'000},
     Dripping(HttpReply("200 OK", Bytes(200'000)), 2'000, 50ms),
     false},
    {"SlowTransferAboveAverageSpeedSucceeds",
     {.minAverageSpeed = 256, .speedWindow = 500ms, .maxBodyBytes = 1'000'000},
     Dripping(HttpReply("200 OK", Bytes(8'000)), 400, 50ms),
     true},
};

class PaceTest : public TransferSessionTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(PaceTest, HoldsTransferToItsPace) {
    server_.Route("/c", GetParam().reply);
    const std::optional<std::string> body = Receive(server_.Url("/c"), GetParam().limits);
    if (!GetParam().succeeds) {
        EXPECT_EQ(body, std::nullopt);
        return;
    }
    ASSERT_NE(body, std::nullopt);
    EXPECT_EQ(body->size(), 8'000u);
}

INSTANTIATE_TEST_SUITE_P(Paces, PaceTest, ::testing::ValuesIn(kPaces),
                         [](const auto& info) { return std::string(info.param.name); });

struct LocalFileCase {
    const char* name;
    // Makes what the address names inside dir and gives the address.
    std::function<std::string(const QString& dir)> address;
    std::optional<std::string> stored;
};

void PrintTo(const LocalFileCase& local, std::ostream* out) {
    *out << local.name;
}

std::string FileUrl(const QString& path) {
    return "file://" + path.toStdString();
}

std::string MadeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) < 0)
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return FileUrl(path);
}

std::string MadeFifo(const QString& path) {
    if (mkfifo(path.toLocal8Bit().constData(), 0600) != 0)
        ADD_FAILURE() << "cannot make FIFO " << path.toStdString();
    return FileUrl(path);
}

std::string MadeLink(const QString& path, const QString& target) {
    if (symlink(target.toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0)
        ADD_FAILURE() << "cannot make link " << path.toStdString();
    return FileUrl(path);
}

const LocalFileCase kLocalFiles[] = {
    {"RegularFile", [](const QString& dir) { return MadeFile(dir + "/c.ini", "[global]\r\n"); },
     "[global]\r\n"},
    {"EmptyRegularFileIsEmptyCatalogue",
     [](const QString& dir) { return MadeFile(dir + "/c.ini", ""); }, ""},
    {"LocalhostAsHost",
     [](const QString& dir) {
         MadeFile(dir + "/c.ini", "[tags]\r\n");
         return "file://localhost" + dir.toStdString() + "/c.ini";
     },
     "[tags]\r\n"},
    {"LinkToRegularFile",
     [](const QString& dir) {
         MadeFile(dir + "/c.ini", "[item1]\r\n");
         return MadeLink(dir + "/link.ini", dir + "/c.ini");
     },
     "[item1]\r\n"},
    {"FifoFails", [](const QString& dir) { return MadeFifo(dir + "/pipe.ini"); }, std::nullopt},
    {"LinkToFifoFails",
     [](const QString& dir) {
         MadeFifo(dir + "/pipe.ini");
         return MadeLink(dir + "/link.ini", dir + "/pipe.ini");
     },
     std::nullopt},
    {"EndlessDeviceFails", [](const QString&) { return std::string("file:///dev/zero"); },
     std::nullopt},
    {"DirectoryFails", [](const QString& dir) { return FileUrl(dir); }, std::nullopt},
    {"OverLimitFails", [](const QString& dir) { return MadeFile(dir + "/c.ini", Bytes(1'001)); },
     std::nullopt},
    {"EncodedNulInPathFails",
     [](const QString& dir) {
         MadeFile(dir + "/c.ini", "[global]\r\n");
         return FileUrl(dir + "/c.ini%00.txt");
     },
     std::nullopt},
};

class LocalFileTest : public TransferSessionTest,
                      public ::testing::WithParamInterface<LocalFileCase> {};

TEST_P(LocalFileTest, ReadsOnlyRegularFiles) {
    const QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(Receive(GetParam().address(source.path())), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(LocalFiles, LocalFileTest, ::testing::ValuesIn(kLocalFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferSessionTest, FollowsFiveRedirectsOfEveryKind) {
    HttpTestServer elsewhere;
    elsewhere.Route("/catalogue.ini", HttpReply("200 OK", Text(kNewCatalogue)));

    EXPECT_EQ(Receive(RouteRedirects(server_, 5, elsewhere.Url("/catalogue.ini"))),
              Text(kNewCatalogue));
    EXPECT_EQ(server_.RequestLines().size(), 5u);
    EXPECT_EQ(elsewhere.RequestLines(), std::vector<std::string>{"GET /catalogue.ini HTTP/1.1"});
}

TEST_F(TransferSessionTest, RedirectToFileIsNotRead) {
    server_.Route("/c", RedirectReply(SourceUrl()));
    EXPECT_EQ(Receive(server_.Url("/c")), std::nullopt);
    EXPECT_EQ(server_.RequestLines(), std::vector<std::string>{"GET /c HTTP/1.1"});
    EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(TransferSessionTest, UnsupportedSchemeContactsNoServer) {
    EXPECT_EQ(Receive("gopher://127.0.0.1:" + std::to_string(server_.Port()) + "/c"), std::nullopt);
    EXPECT_EQ(server_.Connections(), 0);
}

TEST_F(TransferSessionTest, ReadsLocalFileUrl) {
    EXPECT_EQ(Receive(SourceUrl()), Text(kNewCatalogue));
}

TEST_F(TransferSessionTest, AddressWithBlanksIsFetched) {
    const QString spaced = sourceDir_.filePath("мой каталог.ini");
    WriteFile(spaced, kNewCatalogue);
    const std::string asTyped = "file://" + spaced.toStdString(); // blanks as the user typed them
    EXPECT_EQ(Receive(asTyped), Text(kNewCatalogue));

    server_.Route("/my%20catalogue.ini", HttpReply("200 OK", "[global]\r\nqnt=0\r\n"));
    EXPECT_EQ(Receive(server_.Url("/my catalogue.ini")), "[global]\r\nqnt=0\r\n");
}

TEST_F(TransferSessionTest, NoConnectionWithinTimeoutFails) {
    const UnansweringPort port;
    const std::string url = "http://127.0.0.1:" + std::to_string(port.Port()) + "/c";
    TransferLimits limits = kTestLimits;
    limits.connectTimeout = 500ms;
    EXPECT_EQ(Receive(url, limits), std::nullopt);
    EXPECT_EQ(Send(url, limits), TransferFault::TimedOut);
}

TEST_F(TransferSessionTest, ProxyVariableIsHonoured) {
    server_.Route("http://catalogue.example/itembase.ini",
                  HttpReply("200 OK", Text(kNewCatalogue)));
    const ScopedEnvironment proxy("http_proxy", server_.Url(""));

    EXPECT_EQ(Receive("http://catalogue.example/itembase.ini"), Text(kNewCatalogue));
    EXPECT_EQ(server_.RequestLines(),
              std::vector<std::string>{"GET http://catalogue.example/itembase.ini HTTP/1.1"});
}

// A window runs the session on a worker thread: nothing of the calling thread's event loop may
// run inside a transfer, or a window's handler would re-enter it.
TEST_F(TransferSessionTest, ProcessesNoEventsWhileWaiting) {
    const QtApplication application;
    ScriptedReply slow = HttpReply("200 OK", Text(kNewCatalogue));
    slow.delay = 300ms;
    server_.Route("/c", slow);
    bool ranDuringTransfer = false;
    QTimer::singleShot(0, [&] { ranDuringTransfer = true; });

    EXPECT_EQ(Receive(server_.Url("/c"), TransferLimits{}), Text(kNewCatalogue));
    EXPECT_FALSE(ranDuringTransfer) << "an event ran while the transfer was under way";
}

// The server holds its answer far beyond any bound of the test: only the cancel can end it.
TEST_F(TransferSessionTest, CancelFromAnotherThreadEndsTransfer) {
    server_.Route("/c", {HttpHead("200 OK", {"Content-Length: 500"}) + "[global]\r\n", true});
    TransferSession session(kDownloadOptions);
    std::atomic<bool> received = false;
    std::thread canceller([&] {
        while (!received)
            std::this_thread::sleep_for(5ms);
        session.Cancel();
    });

    const TransferResult result =
        session.Run({.url = SentForm(QString::fromStdString(server_.Url("/c"))),
                     .receive = [&](const char*, std::int64_t) { return received = true; }});
    canceller.join();
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.fault, TransferFault::Cancelled);
}

TEST_F(TransferSessionTest, StopRequestEndsTransferButNotCleanup) {
    ScriptedReply slow = HttpReply("200 OK", Text(kNewCatalogue));
    slow.delay = 300ms;
    server_.Route("/c", slow);
    TransferSession session(kDownloadOptions, kTestLimits);
    session.SetStopRequest([] { return true; });
    const QByteArray url = SentForm(QString::fromStdString(server_.Url("/c")));

    EXPECT_EQ(session.Run({.url = url}).fault, TransferFault::Cancelled);
    EXPECT_TRUE(session.Run({.url = url, .cleanup = true}).Ok());
}

TEST_F(TransferSessionTest, CancelOutsideTransferDoesNotStopNextOne) {
    server_.Route("/c", HttpReply("200 OK", Text(kNewCatalogue)));
    TransferSession session(kDownloadOptions, kTestLimits);
    session.Cancel();
    EXPECT_EQ(Receive(session, server_.Url("/c")), Text(kNewCatalogue));
}

TEST_F(TransferSessionTest, TransferStartedDuringTransferFails) {
    ScriptedReply slow = HttpReply("200 OK", Text(kNewCatalogue));
    slow.delay = 500ms;
    server_.Route("/c", slow);
    TransferSession session(kDownloadOptions, kTestLimits);
    std::optional<std::string> nested = "not run";
    std::atomic<bool> begun = false;
    session.SetStopRequest([&begun] {
        begun = true;
        return false;
    });
    std::thread second([&] {
        while (!begun)
            std::this_thread::sleep_for(5ms);
        nested = Receive(session, server_.Url("/c"));
    });

    EXPECT_EQ(Receive(session, server_.Url("/c")), Text(kNewCatalogue));
    second.join();
    EXPECT_EQ(nested, std::nullopt);
    EXPECT_EQ(server_.RequestLines().size(), 1u);
}

} // namespace
