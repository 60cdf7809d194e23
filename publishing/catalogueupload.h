#pragma once

#include "operationerror.h"
#include "transferlimits.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Asked for on a terminal when ~/.netrc has none that the server takes.
struct UploadCredentials {
    QString user;
    QString password;
};

// How the published file was replaced.
enum class Replacement {
    // Written under a temporary name beside it, then renamed over it (or to its name, when
    // there was none): a reader sees the old file or the new one, never part of one.
    Renamed,
    // The same, but the server would not rename over an existing file (the common SFTP server,
    // some FTP servers), so the old copy was renamed aside first and removed after: between
    // those two renames a reader found no file, never part of one.
    MovedAsideFirst,
    // The server takes no rename (an HTTP server without MOVE), so the file was written over the
    // one there in place: a reader during the upload may see part of it.
    OverwrittenInPlace,
    // As OverwrittenInPlace, but no file stood there before.
    WrittenInPlace,
};

enum class UploadFailure {
    // The address cannot be used: unknown scheme, no file name, a password written in it.
    BadAddress,
    // The server refused the user name or password (or asked for one and got none).
    LoginRefused,
    // The server refused to write the file or to rename it: no right to write there.
    WriteRefused,
    // Anything else: no connection, a stall, a connection cut, an unexpected answer.
    Transfer,
};

// Its text names the address with its password masked and says why, in Russian, for the
// keeper's terminal.
class UploadError : public OperationError {
public:
    UploadError(const QString& text, UploadFailure failure)
        : OperationError(text), failure_(failure) {}
    UploadFailure Failure() const { return failure_; }

private:
    UploadFailure failure_;
};

// Publishes a file at an ftp, ftps, sftp, http(s) (PUT, as WebDAV servers take it) or file
// address so that a failed or cut upload leaves the published copy as it was.
//
// Credentials come from the user name in the address, then ~/.netrc, then SetCredentials; a
// password in the address is refused, so it never lands in a shell's history.
class CatalogueUpload {
public:
    // The bounds are those of the client's download, so that a keeper and a member wait alike
    // for a server that does not answer.
    explicit CatalogueUpload(const TransferLimits& limits = {});
    ~CatalogueUpload();
    CatalogueUpload(const CatalogueUpload&) = delete;
    CatalogueUpload& operator=(const CatalogueUpload&) = delete;

    // Used instead of ~/.netrc from the next Upload on.
    void SetCredentials(const UploadCredentials& credentials);

    // From the next Upload on, ftp:// logs in only over TLS (AUTH TLS), the certificate checked
    // as for ftps://. Without it, an ftp:// server that answers the login with a demand for
    // encryption gets the upload again over TLS, and so does every later Upload of this object:
    // once a server has asked for TLS, nothing goes to it in plain text.
    void RequireFtpTls();

    // Certificate authorities trusted instead of the system's, from the next Upload on.
    void TrustAuthorities(const QString& caFile);

    // Called now and then during a transfer, with the bytes sent so far and the total.
    void SetProgress(std::function<void(std::int64_t sent, std::int64_t total)> progress);

    // Asked now and then during a transfer (an interrupted keeper): true stops the upload, which
    // removes its temporary file and fails as UploadFailure::Transfer.
    void SetStopRequest(std::function<bool()> stopRequested);

    // Writes content at url. ftp, ftps, sftp and file: under a temporary name in the target's
    // directory, renamed over the target (RNFR/RNTO, SFTP rename, rename(2)); file:// is written
    // by this process itself, so that a failure names what the file system said. An FTP or SFTP
    // server that will not rename over the existing file (the common SFTP server will not) gets
    // the old copy renamed aside first and removed after, reported as MovedAsideFirst. http(s):
    // PUT under the temporary name, then MOVE with "Overwrite: T"; a server that answers MOVE
    // with 405 or 501 gets a PUT over the target instead, reported as OverwrittenInPlace (or
    // WrittenInPlace when the server created the file). A failure names what an FTP server said
    // when it refused something ("530 ..."), and that TLS was used because it asked for it. On
    // failure the temporary file is removed where the server still lets us, and UploadError says
    // what went wrong, and that a temporary file may be left only when one was begun and could not
    // be removed. An ftps:// address of a server that starts TLS only when asked fails saying
    // to use ftp:// with --tls. After an FTP or SFTP upload, temporary files of ours that
    // uploads cut off for good left in the folder over an hour ago are removed
    // (RemoveStaleUploads).
    Replacement Upload(const QByteArray& content, const QString& url);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The address beside url with the file name's suffix replaced: ("…/itembase.ini", "html")
// gives "…/itembase.html". A name without a suffix gets one.
QString AddressBeside(const QString& url, const QString& suffix);
