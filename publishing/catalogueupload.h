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
    // Written under a temporary name beside it, then renamed over it: a reader sees the old
    // file or the new one, never part of one.
    Renamed,
    // The server takes no rename (an HTTP server without MOVE), so the file was written over in
    // place: a reader during the upload may see part of it.
    OverwrittenInPlace,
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

    // Called now and then during a transfer, with the bytes sent so far and the total.
    void SetProgress(std::function<void(std::int64_t sent, std::int64_t total)> progress);

    // Asked now and then during a transfer (an interrupted keeper): true stops the upload, which
    // removes its temporary file and fails as UploadFailure::Transfer.
    void SetStopRequest(std::function<bool()> stopRequested);

    // Writes content at url. ftp, ftps and file: under a temporary name in the target's
    // directory, renamed over the target (RNFR/RNTO, rename(2)). sftp: the same, but as the
    // common SFTP server will not rename over an existing file, the old copy is first renamed
    // aside and removed after; between those two renames the file is briefly absent, never
    // partial. An FTP server that refuses RNTO onto the existing file gets the same. http(s): PUT
    // under the temporary name, then MOVE with "Overwrite: T"; a server that answers MOVE with 405
    // or 501 gets a PUT over the target instead, reported as OverwrittenInPlace. On failure the
    // temporary file is removed where the server still lets us, and UploadError says what went
    // wrong.
    Replacement Upload(const QByteArray& content, const QString& url);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The address beside url with the file name's suffix replaced: ("…/itembase.ini", "html")
// gives "…/itembase.html". A name without a suffix gets one.
QString AddressBeside(const QString& url, const QString& suffix);
