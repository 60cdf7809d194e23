#include "transfersession.h"

#include "curlhandles.h"
#include "fileaccess.h"
#include "parsedurl.h"
#include "transferpace.h"
#include "transfersessionimpl.h"

#include <QFile>
#include <QList>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>

namespace {

using namespace curlhandles;
using namespace transferdetail;

// How often a transfer looks at its stop request and its pace while curl waits.
constexpr std::chrono::milliseconds kWatchInterval{50};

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

} // namespace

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

    TransferPace pace(limits);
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
    ReadOutcome(easy.get(), code, request, body, askFileTime, errors, result);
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
