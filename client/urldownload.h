#pragma once

#include "transferlimits.h"
#include "transfersession.h"

#include <QString>

// The client's download: fetches a URL into a file on the calling thread, keeping a window
// painted meanwhile (see TransferSession).
class UrlDownload {
public:
    explicit UrlDownload(const TransferLimits& limits = {});

    // Fetches url (http, https, ftp or file; redirects as TransferSession follows them) into
    // targetPath through a temporary file beside it, renamed over the target only when the whole
    // body has arrived within the bounds. Handlers run during the transfer may call Cancel but
    // must not destroy this object.
    // Throws OperationError "Error downloading URL: " + MaskUrlPassword(url) on any failure,
    // including a call made while a download of this object is running; the target is then as
    // it was and no temporary file remains.
    void Download(const QString& url, const QString& targetPath);

    // Makes the running Download fail within about 50 ms; meant for an event handler run during
    // the transfer, on the same thread. No effect when no download is running.
    void Cancel();

private:
    TransferSession session_;
};
