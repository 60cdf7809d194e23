#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

// Bounds of one download. The defaults are the program's; tests shorten them.
struct DownloadLimits {
    // No connection (with its TLS handshake) made within this time fails the download.
    std::chrono::milliseconds connectTimeout{15'000};
    // Less than one byte a second for this long fails it: a dead connection ends before the
    // average below would end it. curl averages the speed over the last few seconds, so after
    // a trickle of bytes the end can come up to about 5 s later.
    std::chrono::seconds stallTime{30};
    // Fewer than minAverageSpeed bytes a second on average over any span of speedWindow fails
    // it: a server dripping a few bytes a second would otherwise keep the client busy for days.
    std::int64_t minAverageSpeed = 1024;
    std::chrono::milliseconds speedWindow{60'000};
    // A transfer still running after this long fails, however fast it goes: the user waits
    // for the catalogue in front of a window that takes no input.
    std::chrono::milliseconds maxDuration{10 * 60'000};
    // A longer body, counted after decoding, fails it, whether or not the server announced its
    // length: what is stored must stay small enough for the catalogue to be read.
    std::int64_t maxBodyBytes = 64 * 1024 * 1024;
};

// Fetches a URL into a file, on the calling thread, keeping a window painted meanwhile.
class UrlDownload {
public:
    explicit UrlDownload(const DownloadLimits& limits = {});
    ~UrlDownload();
    UrlDownload(const UrlDownload&) = delete;
    UrlDownload& operator=(const UrlDownload&) = delete;

    // Fetches url (http, https, ftp or file; at most 5 redirects, and only to http or https)
    // into targetPath through a temporary file beside it, renamed over the target only when the
    // whole body has arrived and an HTTP server answered 2xx. Servers are asked for compressed
    // bodies (every encoding libcurl decodes), and the decoded body is stored. A file address
    // is read only when it names a regular file, which is checked before it is opened; a FIFO,
    // a device or a directory fails. The system's proxy variables apply; blanks in url are sent
    // as "%20".
    // While it runs, every pending event is processed about every 50 ms if a QCoreApplication
    // exists: the caller disables its windows meanwhile, so that clicks and keys are dropped
    // rather than queued, while a request to close a window is still delivered. Handlers may
    // call Cancel but must not destroy this object.
    // Throws OperationError "Error downloading URL: " + MaskUrlPassword(url) on any failure,
    // including a call made while a download of this object is running; the target is then as
    // it was and no temporary file remains.
    void Download(const QString& url, const QString& targetPath);

    // Makes the running Download fail within about 50 ms; meant for an event handler run during
    // the transfer, on the same thread. No effect when no download is running.
    void Cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// url as given, with the password of its user-info replaced by "***"
// ("http://user:***@host/x"). An address curl cannot parse is returned unchanged when it holds
// no "@"; otherwise everything between its scheme and its last "@" is replaced.
QString MaskUrlPassword(const QString& url);
