#include "urldownload.h"

#include "operationerror.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSaveFile>

#include <curl/curl.h>

#include <algorithm>
#include <exception>

namespace {

constexpr long kMaxRedirects = 5;
constexpr std::chrono::milliseconds kEventInterval{50};

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The multi handle must let go of the easy handle before either is cleaned up.
class Attachment {
public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

class RunningFlag {
public:
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& flag_;
};

bool CurlReady() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result == CURLE_OK;
}

struct Body {
    QSaveFile& file;
    std::int64_t room;
    std::exception_ptr error;
};

// An exception must not unwind through curl's C frames: it is kept and rethrown afterwards.
size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    Body& body = *static_cast<Body*>(context);
    try {
        const auto length = static_cast<std::int64_t>(size * count);
        if (length > body.room || body.file.write(data, length) != length)
            return 0;
        body.room -= length;
        return static_cast<size_t>(length);
    } catch (...) {
        body.error = std::current_exception();
        return 0;
    }
}

template <typename Value> bool Set(CURL* easy, CURLoption option, Value value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

bool Configure(CURL* easy, const QByteArray& url, const DownloadLimits& limits, Body& body) {
    // MAXFILESIZE stops only a body whose length is announced; WriteBody stops any other.
    return Set(easy, CURLOPT_URL, url.constData()) &&
           Set(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,file") &&
           Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
           Set(easy, CURLOPT_FOLLOWLOCATION, 1L) && Set(easy, CURLOPT_MAXREDIRS, kMaxRedirects) &&
           Set(easy, CURLOPT_FAILONERROR, 1L) &&
           Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count())) &&
           Set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) &&
           Set(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallTime.count())) &&
           Set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes)) &&
           Set(easy, CURLOPT_USERAGENT, "lovard-client") &&
           Set(easy, CURLOPT_WRITEFUNCTION, &WriteBody) &&
           Set(easy, CURLOPT_WRITEDATA, static_cast<void*>(&body));
}

// FAILONERROR is not fail-safe (a 401 or 407 may slip through while authenticating) and lets
// a 3xx that was not followed (one without a Location) pass, so HTTP must also end in a 2xx.
bool FinalStatusAccepted(CURL* easy) {
    char* scheme = nullptr;
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || !scheme)
        return false;
    const QByteArray name = QByteArray(scheme).toLower();
    return (name != "http" && name != "https") || (status >= 200 && status <= 299);
}

void ProcessEventsWhenDue(std::chrono::steady_clock::time_point& due) {
    const auto now = std::chrono::steady_clock::now();
    if (now < due)
        return;
    due = now + kEventInterval;
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

struct UrlDownload::Impl {
    DownloadLimits limits;
    bool running = false;
    bool cancelRequested = false;

    bool Fetch(const QByteArray& url, Body& body);
};

// curl_easy_perform would call back only about once a second while the connection is idle (in
// a slow connect or a stall): the multi interface lets the window be painted every 50 ms, and
// outside curl's frames, so an event handler cannot re-enter curl.
bool UrlDownload::Impl::Fetch(const QByteArray& url, Body& body) {
    if (!CurlReady())
        return false;
    const MultiHandle multi(curl_multi_init());
    const EasyHandle easy(curl_easy_init());
    if (!multi || !easy || !Configure(easy.get(), url, limits, body) ||
        curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return false;
    const Attachment attachment(multi.get(), easy.get());

    auto due = std::chrono::steady_clock::now() + kEventInterval;
    for (;;) {
        int active = 0;
        if (curl_multi_perform(multi.get(), &active) != CURLM_OK)
            return false;
        if (active == 0)
            break;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            due - std::chrono::steady_clock::now());
        const int waitMs = static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, kEventInterval.count()));
        if (curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK)
            return false;
        ProcessEventsWhenDue(due);
        if (cancelRequested)
            return false;
    }
    int queued = 0;
    const CURLMsg* const message = curl_multi_info_read(multi.get(), &queued);
    return message && message->msg == CURLMSG_DONE && message->data.result == CURLE_OK &&
           FinalStatusAccepted(easy.get());
}

UrlDownload::UrlDownload(const DownloadLimits& limits) : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
}

UrlDownload::~UrlDownload() = default;

void UrlDownload::Download(const QString& url, const QString& targetPath) {
    const OperationError failure("Error downloading URL: " + MaskUrlPassword(url));
    if (impl_->running)
        throw failure;
    const RunningFlag running(impl_->running);
    impl_->cancelRequested = false;

    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly))
        throw failure;
    try {
        Body body{file, impl_->limits.maxBodyBytes, {}};
        // Addresses are typed or pasted with blanks ("my catalogue.ini"), which curl refuses.
        const bool fetched = impl_->Fetch(url.toUtf8().replace(" ", "%20"), body);
        if (body.error)
            std::rethrow_exception(body.error);
        if (!fetched || !file.flush() || !file.commit())
            throw failure;
    } catch (...) {
        file.cancelWriting();
        throw;
    }
}

void UrlDownload::Cancel() {
    if (impl_->running)
        impl_->cancelRequested = true;
}

QString MaskUrlPassword(const QString& url) {
    const QString mask = QStringLiteral("***");
    const QByteArray utf8 = url.toUtf8();
    // Parsed as a transfer parses it, so what is masked is what curl would send as a password.
    const UrlHandle parsed(CurlReady() ? curl_url() : nullptr);
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, utf8.constData(),
                               CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* raw = nullptr;
        const CURLUcode got = curl_url_get(parsed.get(), CURLUPART_PASSWORD, &raw, 0);
        const CurlText password(raw);
        if (got == CURLUE_NO_PASSWORD || (got == CURLUE_OK && !*password))
            return url;
        if (got == CURLUE_OK) {
            // curl ends the user-info at the first "@"; nothing before it can hold one.
            const QString secret = QLatin1Char(':') + QString::fromUtf8(password.get());
            const qsizetype at = url.indexOf(QLatin1Char('@'));
            if (at >= 0 && QStringView(url).left(at).endsWith(secret))
                return url.left(at - secret.size() + 1) + mask + url.mid(at);
        }
    }
    const qsizetype lastAt = url.lastIndexOf(QLatin1Char('@'));
    if (lastAt < 0)
        return url;
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(url.left(lastAt)).captured() + mask + url.mid(lastAt);
}
