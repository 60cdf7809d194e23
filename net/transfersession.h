#pragma once

#include "transferlimits.h"
#include "transferresult.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What a user of a session sets once for all its transfers.
struct SessionOptions {
    // Schemes curl may use, as curl lists them ("http,https,ftp").
    QByteArray schemes;
    QByteArray userAgent;
    // At most 5 redirects, and only to http and https, so that a server cannot send a member to
    // a local file. Without it no redirect is followed.
    bool followRedirects = false;
    // Asks servers for every encoding this libcurl decodes; the decoded body is received.
    bool decodeBodies = false;
    // Credentials as curl's users expect them: ~/.netrc when none were set (unless others may
    // read it: NetrcOpenToOthers), any HTTP
    // authentication the server offers, SSH keys from ~/.ssh (or an agent) and servers trusted
    // only when listed in ~/.ssh/known_hosts.
    bool userCredentials = false;
    // FTP logs in only over TLS (AUTH TLS, then the data over TLS too), the server's certificate
    // checked as for ftps://: a server that will not give it fails the transfer.
    bool ftpTls = false;
    // A file of certificate authorities trusted instead of the system's; empty: the system's.
    QByteArray caFile = {};
};

// Whether ~/.netrc (under $HOME) may be read by others than its owner: the password in it is
// then no secret, and sessions leave the file unread, as ssh leaves an open key file.
bool NetrcOpenToOthers();

// One exchange of a session.
struct TransferRequest {
    // In its sent form (see SentForm).
    QByteArray url;
    // Sent as the body when set (an upload); must outlive the call.
    const QByteArray* upload = nullptr;
    // Takes the body received, in pieces; false fails the transfer. When set, an HTTP error
    // answer's body is not received and a file:// address is read here, and only when it names
    // a regular file (a FIFO or a device would block or never end). Without it the body is
    // dropped.
    std::function<bool(const char* data, std::int64_t length)> receive = {};
    // An HTTP method other than GET and PUT.
    QByteArray method = {};
    std::vector<QByteArray> headers = {};
    // Server commands run after the transfer (FTP and SFTP), in order; one starting with "*"
    // may fail without failing the transfer.
    std::vector<QByteArray> postQuote = {};
    bool noBody = false;
    // Fetches the body only when the copy these describe is no longer the server's: HTTP sends
    // them as If-None-Match and If-Modified-Since and takes a 304 as current; FTP asks for the
    // file's time and size first (MDTM, SIZE) and file:// looks at them, and both fetch only
    // when either differs. Parts that are not sane (CopyValidators::Sane) are not sent; with no
    // usable part the body is fetched. Must outlive the call.
    const CopyValidators* unlessCurrent = nullptr;
    // Undoes what a failed exchange left: neither Cancel nor the stop request stops it.
    bool cleanup = false;
};

// Transfers on the calling thread within TransferLimits, blocking it until the exchange ends:
// a window runs it on a worker thread. Exchanges of one session share a connection where the
// server allows it. Nothing here touches an event loop; the callbacks (receive, progress, stop
// request) run on the calling thread.
class TransferSession {
public:
    explicit TransferSession(const SessionOptions& options, const TransferLimits& limits = {});
    ~TransferSession();
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // Used instead of ~/.netrc from the next Run on.
    void SetCredentials(const QString& user, const QString& password);
    // Called now and then during an upload, with the bytes sent so far and the total.
    void SetProgress(std::function<void(std::int64_t sent, std::int64_t total)> progress);
    // Asked now and then during a transfer (at least every 50 ms): true ends it as Cancelled.
    void SetStopRequest(std::function<bool()> stopRequested);

    // Runs one exchange to its end. A call made while another Run of this session is under way
    // fails as TransferFault::Setup.
    TransferResult Run(const TransferRequest& request);

    // Makes the running Run end as Cancelled at once (curl's wait is woken); callable from any
    // thread while the session exists. No effect when nothing runs: a stop request is the way
    // to stop a Run that may not have begun yet.
    void Cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
