#include "urldownload.h"

#include "curlhandles.h"
#include "operationerror.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSaveFile>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <vector>

namespace {

using namespace curlhandles;

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 5;
constexpr std::chrono::milliseconds kEventInterval{50};
// A compressed body is a little longer than its content when the content does not compress:
// an announced length up to this much over the limit may still decode to a body within it.
constexpr std::int64_t kEncodingOverheadPerMiB = 1024;
// A local file is read in pieces this large, so that the window is painted and a close request
// seen between them.
constexpr std::size_t kFileChunkBytes = 64 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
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

struct Body {
    QSaveFile& file;
    std::int64_t room;
    std::exception_ptr error;

    bool Append(const char* data, std::int64_t length) {
        if (length > room || file.write(data, length) != length)
            return false;
        room -= length;
        return true;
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

// Holds a transfer to its limits of time and average speed.
class Pace {
public:
    explicit Pace(const DownloadLimits& limits)
        : limits_(limits), start_(Clock::now()), samples_{{start_, 0}} {}

    // False once the transfer has run too long, or has received fewer bytes over the last
    // speed window than the average speed asks for. received only grows.
    bool Kept(std::int64_t received) {
        const auto now = Clock::now();
        if (now - start_ > limits_.maxDuration)
            return false;
        if (received > samples_.back().received)
            samples_.push_back({now, received});
        const auto windowStart = now - limits_.speedWindow;
        if (windowStart < start_)
            return true;
        // The byte count at the window's start is that of the last sample taken before it.
        while (samples_.size() > 1 && samples_[1].at <= windowStart)
            samples_.pop_front();
        const std::int64_t wanted = limits_.minAverageSpeed * limits_.speedWindow.count() / 1000;
        return received - samples_.front().received >= wanted;
    }

private:
    struct Sample {
        Clock::time_point at;
        std::int64_t received;
    };
    const DownloadLimits& limits_;
    const Clock::time_point start_;
    std::deque<Sample> samples_;
};

template <typename Value> bool Set(CURL* easy, CURLoption option, Value value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

bool Configure(CURL* easy, const QByteArray& url, const DownloadLimits& limits, Body& body) {
    // MAXFILESIZE stops early only a body whose length is announced; WriteBody stops any other,
    // and one that decodes to more than the limit.
    const std::int64_t announcedLimit =
        limits.maxBodyBytes + limits.maxBodyBytes / (1024 * 1024) * kEncodingOverheadPerMiB +
        kEncodingOverheadPerMiB;
    // file is left out: local files are read by ReadLocalFile, never by curl, which would open
    // a FIFO or a device and wait on it for good.
    return Set(easy, CURLOPT_URL, url.constData()) &&
           Set(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp") &&
           Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
           Set(easy, CURLOPT_FOLLOWLOCATION, 1L) && Set(easy, CURLOPT_MAXREDIRS, kMaxRedirects) &&
           Set(easy, CURLOPT_FAILONERROR, 1L) &&
           // An empty list asks for every encoding this libcurl can decode.
           Set(easy, CURLOPT_ACCEPT_ENCODING, "") &&
           Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count())) &&
           Set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) &&
           Set(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallTime.count())) &&
           Set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announcedLimit)) &&
           // A cancelled transfer must not wait for a name lookup still under way.
           Set(easy, CURLOPT_QUICK_EXIT, 1L) && Set(easy, CURLOPT_USERAGENT, "lovard-client") &&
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

void ProcessEventsWhenDue(Clock::time_point& due) {
    const auto now = Clock::now();
    if (now < due)
        return;
    due = now + kEventInterval;
    // User input too: a close request counts as input, and the disabled window drops the rest.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// Where an address leads: parsed as a transfer parses it, so that the choice between reading a
// local file and handing the address to curl is the one curl would make.
struct Destination {
    enum class Kind { Unusable, Remote, LocalFile } kind = Kind::Unusable;
    QByteArray path;
};

Destination DestinationOf(const QByteArray& url) {
    const UrlHandle handle(CurlReady() ? curl_url() : nullptr);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.constData(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    char* rawScheme = nullptr;
    const CURLUcode gotScheme = curl_url_get(handle.get(), CURLUPART_SCHEME, &rawScheme, 0);
    const CurlText scheme(rawScheme);
    if (gotScheme != CURLUE_OK)
        return {};
    if (QByteArray(scheme.get()).toLower() != "file")
        return {Destination::Kind::Remote, {}};
    char* rawPath = nullptr;
    // A decoded path holding a control character (a NUL above all) is refused.
    const CURLUcode gotPath = curl_url_get(handle.get(), CURLUPART_PATH, &rawPath, CURLU_URLDECODE);
    const CurlText path(rawPath);
    if (gotPath != CURLUE_OK || !*path)
        return {};
    return {Destination::Kind::LocalFile, QByteArray(path.get())};
}

} // namespace

struct UrlDownload::Impl {
    DownloadLimits limits;
    bool running = false;
    bool cancelRequested = false;

    bool Fetch(const QByteArray& url, Body& body);
    bool ReadLocalFile(const QByteArray& path, Body& body);
};

// Anything but a regular file may block a reader for good (a FIFO without a writer, a
// terminal) or never end (/dev/zero): only a regular file is opened, and without blocking in
// case it was swapped for something else since it was looked at.
bool UrlDownload::Impl::ReadLocalFile(const QByteArray& path, Body& body) {
    struct stat looked {};
    if (stat(path.constData(), &looked) != 0 || !S_ISREG(looked.st_mode))
        return false;
    const FileDescriptor file(open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file.Get() < 0 || fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino)
        return false;

    Pace pace(limits);
    std::int64_t received = 0;
    auto due = Clock::now() + kEventInterval;
    std::vector<char> chunk(kFileChunkBytes);
    for (;;) {
        const ssize_t count = read(file.Get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        received += count;
        if (!body.Append(chunk.data(), count) || !pace.Kept(received))
            return false;
        ProcessEventsWhenDue(due);
        if (cancelRequested)
            return false;
    }
}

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

    Pace pace(limits);
    // Bytes of the answers before the last redirect, whose count curl starts again.
    std::int64_t earlierHops = 0;
    std::int64_t thisHop = 0;
    auto due = Clock::now() + kEventInterval;
    for (;;) {
        int active = 0;
        if (curl_multi_perform(multi.get(), &active) != CURLM_OK)
            return false;
        if (active == 0)
            break;
        curl_off_t hopBytes = 0;
        if (curl_easy_getinfo(easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &hopBytes) != CURLE_OK)
            return false;
        if (hopBytes < thisHop)
            earlierHops += thisHop;
        thisHop = hopBytes;
        if (!pace.Kept(earlierHops + thisHop))
            return false;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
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
        const QByteArray sent = url.toUtf8().replace(" ", "%20");
        const Destination destination = DestinationOf(sent);
        bool fetched = false;
        if (destination.kind == Destination::Kind::LocalFile)
            fetched = impl_->ReadLocalFile(destination.path, body);
        else if (destination.kind == Destination::Kind::Remote)
            fetched = impl_->Fetch(sent, body);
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
