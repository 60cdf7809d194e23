#include "transfersession.h"

#include "curlhandles.h"
#include "fileaccess.h"
#include "parsedurl.h"
#include "readablefile.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>

namespace {

using namespace curlhandles;

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 5;
// How often a transfer looks at its stop request and its pace while curl waits.
constexpr std::chrono::milliseconds kWatchInterval{50};
// A compressed body is a little longer than its content when the content does not compress:
// an announced length up to this much over the limit may still decode to a body within it.
constexpr std::int64_t kEncodingOverheadPerMiB = 1024;
// A local file is read in pieces this large, so that a stop request is seen between them.
constexpr std::size_t kFileChunkBytes = 64 * 1024;

// Set by Run before it is made, cleared when it ends.
class RunningFlag {
public:
    explicit RunningFlag(std::atomic<bool>& flag) : flag_(flag) {}
    ~RunningFlag() { flag_ = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    std::atomic<bool>& flag_;
};

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TextList = std::unique_ptr<curl_slist, ListDeleter>;

TextList MakeList(const std::vector<QByteArray>& lines) {
    curl_slist* list = nullptr;
    for (const QByteArray& line : lines) {
        curl_slist* const longer = curl_slist_append(list, line.constData());
        if (!longer) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return TextList(list);
}

// What is received, held to the bound on its size.
struct Body {
    const TransferRequest& request;
    std::int64_t room;
    bool tooLarge = false;
    std::exception_ptr error = {};
    // The last line that reads as an FTP reply ("530 ..."): HTTP header lines never start with
    // three digits.
    QByteArray lastReply = {};

    bool Append(const char* data, std::int64_t length) {
        if (length > room) {
            tooLarge = true;
            return false;
        }
        room -= length;
        return !request.receive || request.receive(data, length);
    }
};

// An exception must not unwind through curl's C frames: it is kept and rethrown afterwards.
size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    Body& body = *static_cast<Body*>(context);
    try {
        const auto length = static_cast<std::int64_t>(size * count);
        return body.Append(data, length) ? static_cast<size_t>(length) : 0;
    } catch (...) {
        body.error = std::current_exception();
        return 0;
    }
}

constexpr qsizetype kLongestReply = 200;

size_t TakeHeader(char* data, size_t size, size_t count, void* context) {
    Body& body = *static_cast<Body*>(context);
    const size_t length = size * count;
    const QByteArrayView line(data, static_cast<qsizetype>(length));
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && (line[3] == ' ' || line[3] == '-')) {
        QByteArray reply;
        for (const char c : line.first(std::min(line.size(), kLongestReply)))
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
                reply += c;
        body.lastReply = reply.trimmed();
    }
    return length;
}

struct Source {
    const QByteArray& bytes;
    std::int64_t offset = 0;
    bool begun = false;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* context) {
    Source& source = *static_cast<Source*>(context);
    source.begun = true;
    const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(size * count),
                                               source.bytes.size() - source.offset);
    std::memcpy(buffer, source.bytes.constData() + source.offset, static_cast<size_t>(length));
    source.offset += length;
    return static_cast<size_t>(length);
}

// curl rewinds the body when a server asks for credentials after the first try.
int SeekBody(void* context, curl_off_t offset, int origin) {
    Source& source = *static_cast<Source*>(context);
    if (origin != SEEK_SET || offset < 0 || offset > source.bytes.size())
        return CURL_SEEKFUNC_CANTSEEK;
    source.offset = offset;
    return CURL_SEEKFUNC_OK;
}

// Holds a transfer to its limits of time and average speed.
class Pace {
public:
    explicit Pace(const TransferLimits& limits)
        : limits_(limits), start_(Clock::now()), samples_{{start_, 0}} {}

    // False once the transfer has run too long, or has moved fewer bytes over the last speed
    // window than the average speed asks for. moved only grows.
    bool Kept(std::int64_t moved) {
        const auto now = Clock::now();
        if (now - start_ > limits_.maxDuration)
            return false;
        if (moved > samples_.back().moved)
            samples_.push_back({now, moved});
        const auto windowStart = now - limits_.speedWindow;
        if (windowStart < start_)
            return true;
        // The byte count at the window's start is that of the last sample taken before it.
        while (samples_.size() > 1 && samples_[1].at <= windowStart)
            samples_.pop_front();
        const std::int64_t wanted = limits_.minAverageSpeed * limits_.speedWindow.count() / 1000;
        return moved - samples_.front().moved >= wanted;
    }

private:
    struct Sample {
        Clock::time_point at;
        std::int64_t moved;
    };
    const TransferLimits& limits_;
    const Clock::time_point start_;
    std::deque<Sample> samples_;
};

// The value of the named header in the last answer, when it was sent once and is sane.
QByteArray LastHeader(CURL* easy, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
        header->amount != 1)
        return {};
    return CopyValidators::Sane(QByteArray(header->value));
}

// The body's length as the server gave it before the body, when over limit: an encoded body's
// length is not the length it decodes to, and is left out.
std::int64_t AnnouncedOverLimit(CURL* easy, CURLcode code, std::int64_t limit) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    // curl refuses an HTTP length over MAXFILESIZE before it records it; the header still has it.
    curl_header* header = nullptr;
    if (length < 0 && code == CURLE_FILESIZE_EXCEEDED &&
        curl_easy_header(easy, "Content-Length", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
        header->amount == 1) {
        bool read = false;
        const qlonglong value = QByteArray(header->value).trimmed().toLongLong(&read);
        length = read ? static_cast<curl_off_t>(value) : -1;
    }
    if (length <= limit ||
        curl_easy_header(easy, "Content-Encoding", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
        return -1;
    return static_cast<std::int64_t>(length);
}

CopyValidators FileValidators(const FileStamp& stamp) {
    CopyValidators validators;
    validators.modifiedNs = stamp.modifiedNs;
    validators.size = stamp.size;
    return validators;
}

template <typename Value> bool Set(CURL* easy, CURLoption option, Value value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

TransferFault FaultOf(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return TransferFault::None;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return TransferFault::BadAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransferFault::HostUnknown;
    case CURLE_COULDNT_CONNECT:
        return TransferFault::ConnectRefused;
    case CURLE_LOGIN_DENIED:
        return TransferFault::LoginDenied;
    case CURLE_UPLOAD_FAILED:
        return TransferFault::UploadRefused;
    case CURLE_REMOTE_ACCESS_DENIED:
        return TransferFault::AccessDenied;
    case CURLE_QUOTE_ERROR:
        return TransferFault::CommandRefused;
    case CURLE_REMOTE_DISK_FULL:
        return TransferFault::RemoteDiskFull;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return TransferFault::RemoteFileMissing;
    case CURLE_WRITE_ERROR:
        return TransferFault::WriteError;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransferFault::Cancelled;
    case CURLE_OPERATION_TIMEDOUT:
        return TransferFault::TimedOut;
    case CURLE_FILESIZE_EXCEEDED:
        return TransferFault::TooLarge;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return TransferFault::PeerUnverified;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SSH:
        return TransferFault::ConnectionCut;
    default:
        return TransferFault::Other;
    }
}

// Checked on every pass of a transfer's loop and from curl's progress calls.
struct Watch {
    const std::atomic<bool>& cancelRequested;
    const std::function<bool()>& stopRequested;
    const std::function<void(std::int64_t, std::int64_t)>& progress;
    bool stoppable;

    bool Stopping() const {
        return stoppable && (cancelRequested || (stopRequested && stopRequested()));
    }
};

int ReportProgress(void* context, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
    const Watch& watch = *static_cast<const Watch*>(context);
    if (watch.Stopping())
        return 1;
    if (watch.progress && total > 0)
        watch.progress(sent, total);
    return 0;
}

} // namespace

struct TransferSession::Impl {
    SessionOptions options;
    TransferLimits limits;
    std::optional<std::pair<QByteArray, QByteArray>> credentials;
    std::function<void(std::int64_t, std::int64_t)> progress;
    std::function<bool()> stopRequested;
    // Made with the session, so that Cancel on another thread never sees it change.
    MultiHandle multi;
    std::atomic<bool> running = false;
    std::atomic<bool> cancelRequested = false;

    Watch WatchFor(const TransferRequest& request) const {
        return {cancelRequested, stopRequested, progress, !request.cleanup};
    }
    bool Configure(CURL* easy, const TransferRequest& request, Body& body, Source& source,
                   const Watch& watch, curl_slist* headers, curl_slist* postQuote,
                   char* errors) const;
    TransferResult Transfer(const TransferRequest& request, Body& body, bool askFileTime);
    TransferResult TransferFtpUnlessCurrent(const TransferRequest& request, Body& body);
    TransferResult TransferHttpUnlessCurrent(const TransferRequest& request, Body& body);
    TransferResult ReadLocalFile(const QByteArray& path, Body& body, const Watch& watch,
                                 const CopyValidators* unlessCurrent);
};

bool TransferSession::Impl::Configure(CURL* easy, const TransferRequest& request, Body& body,
                                      Source& source, const Watch& watch, curl_slist* headers,
                                      curl_slist* postQuote, char* errors) const {
    // MAXFILESIZE stops early only a body whose length is announced; WriteBody stops any other,
    // and one that decodes to more than the limit.
    const std::int64_t announcedLimit =
        limits.maxBodyBytes + limits.maxBodyBytes / (1024 * 1024) * kEncodingOverheadPerMiB +
        kEncodingOverheadPerMiB;
    const long stallSeconds = static_cast<long>(limits.stallTime.count());
    bool ok =
        Set(easy, CURLOPT_URL, request.url.constData()) &&
        Set(easy, CURLOPT_PROTOCOLS_STR, options.schemes.constData()) &&
        Set(easy, CURLOPT_ERRORBUFFER, errors) &&
        Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count())) &&
        Set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) && Set(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) &&
        Set(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds) &&
        // A cancelled transfer must not wait for a name lookup still under way.
        Set(easy, CURLOPT_QUICK_EXIT, 1L) &&
        Set(easy, CURLOPT_USERAGENT, options.userAgent.constData()) &&
        Set(easy, CURLOPT_WRITEFUNCTION, &WriteBody) &&
        Set(easy, CURLOPT_WRITEDATA, static_cast<void*>(&body)) &&
        Set(easy, CURLOPT_HEADERFUNCTION, &TakeHeader) &&
        Set(easy, CURLOPT_HEADERDATA, static_cast<void*>(&body)) &&
        Set(easy, CURLOPT_NOPROGRESS, 0L) && Set(easy, CURLOPT_XFERINFOFUNCTION, &ReportProgress) &&
        Set(easy, CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&watch)));
    if (options.ftpTls)
        ok = ok && Set(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!options.caFile.isEmpty())
        ok = ok && Set(easy, CURLOPT_CAINFO, options.caFile.constData());
    if (options.followRedirects)
        ok = ok && Set(easy, CURLOPT_FOLLOWLOCATION, 1L) &&
             Set(easy, CURLOPT_MAXREDIRS, kMaxRedirects) &&
             Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An empty list asks for every encoding this libcurl can decode.
    if (options.decodeBodies)
        ok = ok && Set(easy, CURLOPT_ACCEPT_ENCODING, "");
    // An error page is no body to keep. FAILONERROR is not fail-safe (a 401 or 407 may slip
    // through while authenticating), which the check of the final status makes up for.
    if (request.receive)
        ok = ok && Set(easy, CURLOPT_FAILONERROR, 1L) &&
             Set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announcedLimit));
    if (credentials)
        ok = ok && Set(easy, CURLOPT_USERNAME, credentials->first.constData()) &&
             Set(easy, CURLOPT_PASSWORD, credentials->second.constData());
    else if (options.userCredentials && !NetrcOpenToOthers())
        ok = ok && Set(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    if (options.userCredentials) {
        ok = ok && Set(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        // An SSH server is trusted only when its key stands in the user's known_hosts. curl by
        // itself would look for ~/.ssh/id_rsa alone, whose SHA-1 signatures current servers
        // refuse from this libssh2; an agent is asked as well.
        if (const char* const home = std::getenv("HOME")) {
            const QByteArray ssh = QByteArray(home) + "/.ssh/";
            ok = ok && Set(easy, CURLOPT_SSH_KNOWNHOSTS, (ssh + "known_hosts").constData());
            for (const char* const key : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
                if (MayRead(QFile::decodeName(ssh + key))) {
                    ok = ok && Set(easy, CURLOPT_SSH_PRIVATE_KEYFILE, (ssh + key).constData()) &&
                         Set(easy, CURLOPT_SSH_PUBLIC_KEYFILE, "");
                    break;
                }
            }
        }
    }
    if (request.upload)
        ok = ok && Set(easy, CURLOPT_UPLOAD, 1L) && Set(easy, CURLOPT_READFUNCTION, &ReadBody) &&
             Set(easy, CURLOPT_READDATA, static_cast<void*>(&source)) &&
             Set(easy, CURLOPT_SEEKFUNCTION, &SeekBody) &&
             Set(easy, CURLOPT_SEEKDATA, static_cast<void*>(&source)) &&
             Set(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload->size()));
    if (!request.method.isEmpty())
        ok = ok && Set(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
    if (request.noBody)
        ok = ok && Set(easy, CURLOPT_NOBODY, 1L);
    if (headers)
        ok = ok && Set(easy, CURLOPT_HTTPHEADER, headers);
    if (postQuote)
        ok = ok && Set(easy, CURLOPT_POSTQUOTE, postQuote);
    return ok;
}

// curl_easy_perform would call back only about once a second while the connection is idle (in
// a slow connect or a stall): the multi interface looks at the stop request every 50 ms, and
// Cancel wakes its wait at once. It also keeps the connection from one exchange of the session
// to the next.
TransferResult TransferSession::Impl::Transfer(const TransferRequest& request, Body& body,
                                               bool askFileTime) {
    TransferResult result;
    static const QByteArray kEmpty;
    Source source{request.upload ? *request.upload : kEmpty};
    // However the exchange ends, the server's last words go with it.
    const auto Ended = [&source, &body](TransferResult ended) {
        ended.uploadBegun = source.begun;
        ended.serverReply = QString::fromUtf8(body.lastReply);
        return ended;
    };
    char errors[CURL_ERROR_SIZE] = {};
    const Watch watch = WatchFor(request);
    const TextList headers = MakeList(request.headers);
    const TextList postQuote = MakeList(request.postQuote);
    const EasyHandle easy(curl_easy_init());
    if (!multi || !easy || (!request.headers.empty() && !headers) ||
        (!request.postQuote.empty() && !postQuote) ||
        !Configure(easy.get(), request, body, source, watch, headers.get(), postQuote.get(),
                   errors) ||
        (askFileTime && !Set(easy.get(), CURLOPT_FILETIME, 1L)) ||
        curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return Ended(result);
    const Attachment attachment(multi.get(), easy.get());

    Pace pace(limits);
    // Bytes of the answers before the last redirect, whose count curl starts again.
    std::int64_t earlierHops = 0;
    std::int64_t thisHop = 0;
    for (;;) {
        int active = 0;
        if (curl_multi_perform(multi.get(), &active) != CURLM_OK)
            return Ended(result);
        if (active == 0)
            break;
        curl_off_t hopBytes = 0;
        curl_off_t sent = 0;
        if (curl_easy_getinfo(easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &hopBytes) != CURLE_OK ||
            curl_easy_getinfo(easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK)
            return Ended(result);
        if (hopBytes < thisHop)
            earlierHops += thisHop;
        thisHop = hopBytes;
        if (!pace.Kept(earlierHops + thisHop + sent))
            return Ended({TransferFault::TimedOut, 0, {}});
        if (watch.Stopping())
            return Ended({TransferFault::Cancelled, 0, {}});
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kWatchInterval.count()),
                            nullptr) != CURLM_OK)
            return Ended(result);
        if (watch.Stopping())
            return Ended({TransferFault::Cancelled, 0, {}});
    }
    int queued = 0;
    const CURLMsg* const message = curl_multi_info_read(multi.get(), &queued);
    if (!message || message->msg != CURLMSG_DONE)
        return Ended(result);
    const CURLcode code = message->data.result;
    result.fault = body.tooLarge ? TransferFault::TooLarge : FaultOf(code);
    if (result.fault == TransferFault::TooLarge)
        result.announcedLength = AnnouncedOverLimit(easy.get(), code, limits.maxBodyBytes);
    // Before a connection is made there is no scheme yet, which only a fault explains.
    char* scheme = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_SCHEME, &scheme);
    if (!scheme) {
        if (code == CURLE_OK)
            result.fault = TransferFault::Other;
    } else if (qstricmp(scheme, "http") == 0 || qstricmp(scheme, "https") == 0) {
        char* effective = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective)
            result.finalUrl = effective;
        // A 3xx that was not followed (one without a Location) must not pass for the body.
        if (curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &result.status) != CURLE_OK ||
            (code == CURLE_OK && result.status == 0))
            result.fault = TransferFault::Other;
        if (code == CURLE_OK && (result.status == 200 || result.status == 304)) {
            result.validators.etag = LastHeader(easy.get(), "ETag");
            result.validators.lastModified = LastHeader(easy.get(), "Last-Modified");
        }
    } else if (askFileTime && code == CURLE_OK &&
               (qstricmp(scheme, "ftp") == 0 || qstricmp(scheme, "ftps") == 0 ||
                qstricmp(scheme, "sftp") == 0)) {
        curl_off_t seconds = -1;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy.get(), CURLINFO_FILETIME_T, &seconds) == CURLE_OK &&
            seconds >= 0)
            result.validators.modifiedNs = static_cast<std::int64_t>(seconds) * 1'000'000'000;
        // What was received is the copy kept; a listing has only the server's SIZE to go by.
        if (request.receive)
            result.validators.size = limits.maxBodyBytes - body.room;
        else if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                     CURLE_OK &&
                 length >= 0)
            result.validators.size = static_cast<std::int64_t>(length);
    }
    if (code != CURLE_OK) {
        result.detail = QString::fromUtf8(errors).trimmed();
        if (result.detail.isEmpty())
            result.detail = QString::fromUtf8(curl_easy_strerror(code));
    }
    return Ended(result);
}

// A listing of the file answers for FTP: a server that will not say the time or the size leaves
// it in doubt, and the body is fetched. The listing is a transfer of its own on the session's
// connection; its failure is the request's.
TransferResult TransferSession::Impl::TransferFtpUnlessCurrent(const TransferRequest& request,
                                                               Body& body) {
    const CopyValidators& known = *request.unlessCurrent;
    if (known.ForFile()) {
        const TransferRequest listing{
            .url = request.url, .noBody = true, .cleanup = request.cleanup};
        // curl writes what it learnt (as "Last-Modified:" and "Content-Length:" lines) as the
        // body of a listing; without a receiver that text is dropped.
        Body nothing{listing, limits.maxBodyBytes};
        TransferResult listed = Transfer(listing, nothing, true);
        if (!listed.Ok())
            return listed;
        if (listed.validators.ForFile() && listed.validators.modifiedNs == known.modifiedNs &&
            listed.validators.size == known.size) {
            listed.current = true;
            return listed;
        }
    }
    return Transfer(request, body, true);
}

// A 304 counts only as the answer to a question asked: without a validator sent it is no body.
// A server that has an If-None-Match ignores If-Modified-Since beside it (RFC 9110), so an ETag
// the server itself will never match is left out where the date can match instead: Apache's
// mod_deflate and mod_brotli add "-gzip" or "-br" to the ETag of what they compress, and then
// compare If-None-Match with the ETag without it.
TransferResult TransferSession::Impl::TransferHttpUnlessCurrent(const TransferRequest& request,
                                                                Body& body) {
    const CopyValidators& known = *request.unlessCurrent;
    TransferRequest conditional = request;
    const QByteArray etag = CopyValidators::Sane(known.etag);
    const QByteArray date = CopyValidators::Sane(known.lastModified);
    const bool etagUnmatchable =
        !date.isEmpty() && (etag.endsWith("-gzip\"") || etag.endsWith("-br\""));
    if (!etag.isEmpty() && !etagUnmatchable)
        conditional.headers.push_back("If-None-Match: " + etag);
    if (!date.isEmpty())
        conditional.headers.push_back("If-Modified-Since: " + date);
    const bool asked = conditional.headers.size() > request.headers.size();
    TransferResult result = Transfer(conditional, body, true);
    result.current = asked && result.fault == TransferFault::None && result.status == 304;
    return result;
}

// Anything but a regular file may block a reader for good (a FIFO without a writer, a
// terminal) or never end (/dev/zero): only a regular file is opened, and without blocking in
// case it was swapped for something else since it was looked at.
TransferResult TransferSession::Impl::ReadLocalFile(const QByteArray& path, Body& body,
                                                    const Watch& watch,
                                                    const CopyValidators* unlessCurrent) {
    const ReadableFile file(PlaceOf(QFile::decodeName(path)));
    const FileStamp& opened = file.Stamp();
    if (opened.state == FileStamp::State::Missing)
        return {TransferFault::RemoteFileMissing, 0, QString::fromLocal8Bit(strerror(ENOENT))};
    if (opened.state != FileStamp::State::Present)
        return {TransferFault::NotRegularFile, 0, {}};
    if (unlessCurrent && unlessCurrent->ForFile()) {
        const CopyValidators now = FileValidators(opened);
        if (now.modifiedNs == unlessCurrent->modifiedNs && now.size == unlessCurrent->size) {
            TransferResult current{TransferFault::None, 0, {}};
            current.current = true;
            current.validators = now;
            return current;
        }
    }
    // A file already longer than the bound fails before a byte is passed on: reading it would
    // only cost the time and the receiver's disk up to the bound.
    if (opened.size > limits.maxBodyBytes) {
        TransferResult tooLarge{TransferFault::TooLarge, 0, {}};
        tooLarge.announcedLength = opened.size;
        return tooLarge;
    }

    Pace pace(limits);
    std::int64_t received = 0;
    std::vector<char> chunk(kFileChunkBytes);
    for (;;) {
        const std::int64_t count = file.Read(chunk.data(), chunk.size());
        if (count < 0)
            return {TransferFault::Other, 0,
                    QString::fromLocal8Bit(strerror(static_cast<int>(-count)))};
        if (count == 0) {
            TransferResult read{TransferFault::None, 0, {}};
            read.validators = FileValidators(opened);
            return read;
        }
        received += count;
        if (!body.Append(chunk.data(), count))
            return {body.tooLarge ? TransferFault::TooLarge : TransferFault::WriteError, 0, {}};
        if (!pace.Kept(received))
            return {TransferFault::TimedOut, 0, {}};
        if (watch.Stopping())
            return {TransferFault::Cancelled, 0, {}};
    }
}

TransferSession::TransferSession(const SessionOptions& options, const TransferLimits& limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->limits = limits;
    if (CurlReady())
        impl_->multi.reset(curl_multi_init());
}

TransferSession::~TransferSession() = default;

void TransferSession::SetCredentials(const QString& user, const QString& password) {
    impl_->credentials.emplace(user.toUtf8(), password.toUtf8());
}

void TransferSession::SetProgress(std::function<void(std::int64_t, std::int64_t)> progress) {
    impl_->progress = std::move(progress);
}

void TransferSession::SetStopRequest(std::function<bool()> stopRequested) {
    impl_->stopRequested = std::move(stopRequested);
}

TransferResult TransferSession::Run(const TransferRequest& request) {
    if (!impl_->multi || impl_->running.exchange(true))
        return {};
    const RunningFlag running(impl_->running);
    impl_->cancelRequested = false;
    Body body{request, impl_->limits.maxBodyBytes};
    TransferResult result;
    const std::optional<ParsedUrl> parsed =
        ParsedUrl::Parse(request.url, ParsedUrl::Schemes::Guessed);
    if (!parsed) {
        result = {TransferFault::BadAddress, 0, {}};
    } else if (request.receive && parsed->Scheme() == "file" &&
               impl_->options.schemes.split(',').contains("file")) {
        // Read here, never by curl, which would open a FIFO or a device and wait on it for good.
        const std::optional<QByteArray> path = parsed->DecodedPath();
        if (!path || path->isEmpty())
            result = {TransferFault::BadAddress, 0, {}};
        else
            result =
                impl_->ReadLocalFile(*path, body, impl_->WatchFor(request), request.unlessCurrent);
    } else if (request.receive && request.unlessCurrent &&
               (parsed->Scheme() == "ftp" || parsed->Scheme() == "ftps")) {
        result = impl_->TransferFtpUnlessCurrent(request, body);
    } else if (request.receive && request.unlessCurrent &&
               (parsed->Scheme() == "http" || parsed->Scheme() == "https")) {
        result = impl_->TransferHttpUnlessCurrent(request, body);
    } else {
        result = impl_->Transfer(request, body, request.receive != nullptr);
    }
    if (body.error)
        std::rethrow_exception(body.error);
    if (result.finalUrl.isEmpty())
        result.finalUrl = request.url;
    return result;
}

void TransferSession::Cancel() {
    if (impl_->running) {
        impl_->cancelRequested = true;
        curl_multi_wakeup(impl_->multi.get());
    }
}

bool NetrcOpenToOthers() {
    const char* const home = std::getenv("HOME");
    return home && OpenToOthers(QFile::decodeName(QByteArray(home) + "/.netrc"));
}
