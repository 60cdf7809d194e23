#pragma once

#include "transferlimits.h"
#include "transfersession.h"

#include <QString>

#include <memory>

// The client's download: fetches a URL into a file on the calling thread, keeping a window
// painted meanwhile (see TransferSession), and fetches nothing when the server says the copy
// stored there is still its own.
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
    // every later download of this object. Handlers run during the transfer may call Cancel but
    // must not destroy this object.
    // Throws OperationError "Error downloading URL: " + MaskUrlPassword(url) on any failure,
    // including a call made while a download of this object is running, and OversizedDownload
    // (that text, then why) when the body is longer than the limits allow; the target is then as
    // it was and no temporary file remains.
    Outcome Download(const QString& url, const QString& targetPath);

    // Makes the running Download fail within about 50 ms; meant for an event handler run during
    // the transfer, on the same thread. No effect when no download is running.
    void Cancel();

    // Certificate authorities trusted instead of the system's, from the next Download on.
    void TrustAuthorities(const QString& caFile);

private:
    TransferResult Fetch(const TransferRequest& request);

    TransferLimits limits_;
    std::unique_ptr<TransferSession> session_;
    // Set once a server has asked for TLS: nothing goes to it in plain text again.
    bool ftpTls_ = false;
    QByteArray caFile_;
};
