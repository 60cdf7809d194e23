#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

// Bounds of one download. The defaults are the program's; tests shorten them.
struct DownloadLimits {
    // No connection (with its TLS handshake) made within this time fails the download.
    std::chrono::milliseconds connectTimeout{15'000};
    // Less than one byte a second for this long fails it. curl averages the speed over the last
    // few seconds, so after a trickle of bytes the end can come up to about 5 s later.
    std::chrono::seconds stallTime{30};
    // A longer body fails it, whether or not the server announced its length.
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
    // whole body has arrived and an HTTP server answered 2xx. The system's proxy variables apply;
    // blanks in url are sent as "%20".
    // While it runs, events other than user input are processed about every 50 ms if a
    // QCoreApplication exists; their handlers may call Cancel but must not destroy this object.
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
