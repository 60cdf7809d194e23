#pragma once

#include "transferlimits.h"
#include "transfersession.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The client's download: fetches a URL into a file on the calling thread, blocking it until
// the transfer ends (a window calls it from a worker thread: CatalogueSource), and fetches
// nothing when the server says the copy stored there is still its own.
class UrlDownload {
public:
    enum class Outcome {
        // The body was fetched and now stands at the target.
        Replaced,
        // The server said the stored copy is current; the target was left as it was.
        StoredCopyCurrent,
    };

    explicit UrlDownload(const TransferLimits& limits = {});

    // Fetches url (http, https, ftp or file; redirects as TransferSession follows them) into
    // targetPath through a temporary file beside it, renamed over the target only when the whole
    // body has arrived within the bounds. After it, the DownloadRecord beside the target
    // describes the copy (or is removed when the server said nothing usable about it). When
    // that record names the same address (password aside) and the target still has its digest,
    // the request asks for the body only if it changed; a server that says it did not leaves
    // the target untouched. An ftp:// server that answers the login with a demand for
    // encryption is asked again over TLS (its certificate checked as for ftps://), and so is
    // every later download of this object.
    // Throws OperationError "Error downloading URL: " + MaskUrlPassword(url) on any failure,
    // including a call made while a download of this object is running, and OversizedDownload
    // (that text, then why) when the body is longer than the limits allow; the target is then as
    // it was and no temporary file remains.
    Outcome Download(const QString& url, const QString& targetPath);

    // Makes the running Download fail at once; callable from any thread while this object
    // exists. No effect when no transfer is running: a stop request covers the rest.
    void Cancel();

    // Asked now and then during a Download, from the thread that runs it (at least every 50 ms
    // while a transfer waits, and between pieces of the file it reads): true makes it fail as
    // Cancel does. Set before the Download it is meant for.
    void SetStopRequest(std::function<bool()> stopRequested);

    // Whether the file at targetPath is the copy its DownloadRecord says was fetched from url
    // (password aside): a catalogue that may be shown when url cannot be reached.
    static bool StoredCopyFrom(const QString& url, const QString& targetPath,
                               std::int64_t maxBytes);

    // Certificate authorities trusted instead of the system's, from the next Download on.
    void TrustAuthorities(const QString& caFile);

private:
    TransferResult Fetch(const TransferRequest& request);
    void ReplaceSession();

    TransferLimits limits_;
    std::function<bool()> stopRequested_;
    // Replaced under the lock, which Cancel takes to reach the session running.
    std::mutex sessionLock_;
    std::unique_ptr<TransferSession> session_;
    // Set once a server has asked for TLS: nothing goes to it in plain text again.
    bool ftpTls_ = false;
    QByteArray caFile_;
};
