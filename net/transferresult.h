#pragma once

#include "copyvalidators.h"

#include <QString>

#include <cstdint>

// Why a transfer ended, in the terms its users decide on; curl's own codes stay inside the
// network layer.
enum class TransferFault {
    None,
    // Could not start: no memory, an option curl refused, a transfer already running.
    Setup,
    // The address or its scheme is not one this session takes.
    BadAddress,
    HostUnknown,
    ConnectRefused,
    // The server refused the user name or password.
    LoginDenied,
    // The server refused to take the upload.
    UploadRefused,
    // The server refused access to the file or the folder.
    AccessDenied,
    // The server refused one of the commands run after the transfer (a rename).
    CommandRefused,
    RemoteDiskFull,
    RemoteFileMissing,
    // The local side could not write (for file:// uploads: the folder refused it).
    WriteError,
    // Cancel or the stop request ended it.
    Cancelled,
    // One of the bounds of time or speed ended it.
    TimedOut,
    // The body received grew beyond the bound on its size.
    TooLarge,
    // The server's identity could not be checked (TLS certificate, SSH host key).
    PeerUnverified,
    // The connection broke off or the server answered something unreadable.
    ConnectionCut,
    // The address names something that is no regular file (a FIFO, a device, a directory).
    NotRegularFile,
    Other,
};

// The end of one transfer, checked per scheme: an HTTP exchange must end in a 2xx answer, any
// other in a transfer without fault.
struct TransferResult {
    TransferFault fault = TransferFault::Setup;
    // The last HTTP answer's status; 0 for other schemes or when none was read.
    long status = 0;
    // curl's own words for the fault, for a keeper's terminal; empty when there was none.
    QString detail;
    // An upload's body began to go out: the server had taken the command that creates the file
    // (STOR, an SFTP open, a PUT), so a partial file may stand where the upload went.
    bool uploadBegun = false;
    // The copy that the request's unlessCurrent describes is still the server's: nothing was
    // received (HTTP 304, or the same time and size).
    bool current = false;
    // The last reply of an FTP server, as it said it ("530 Non-anonymous sessions must use
    // encryption."), without control characters and at most 200 characters long; empty for
    // other schemes and when none came.
    QString serverReply = {};
    // The address the last answer came from, after any redirects, as curl sent it; the address
    // asked for when no answer came.
    QByteArray finalUrl = {};
    // What the server said about the copy received, or found current: its sane parts only.
    CopyValidators validators = {};
    // For a body over the bound (TooLarge): its length as known before it came, when that was
    // over the bound: an HTTP Content-Length of a body sent without encoding, FTP's SIZE, a local
    // file's size. -1 when none was, the transfer having stopped once more than the bound had
    // arrived (or decoded).
    std::int64_t announcedLength = -1;

    // An FTP server refused in words that ask for encryption, as servers word it: vsftpd "530
    // Non-anonymous sessions must use encryption.", ProFTPD "550 SSL/TLS required on the
    // control channel", Pure-FTPd "421 Sorry, cleartext sessions are not accepted", or 534, the
    // code set aside for it.
    bool TlsDemanded() const;

    // The server answered the opening of TLS with something that is no TLS, in the words TLS
    // libraries use for it (OpenSSL "wrong version number", GnuTLS "An unexpected TLS packet
    // was received"): for ftps:// this is a server that starts TLS only when asked (AUTH TLS)
    // and greets in plain text first.
    bool PlainTextWhereTlsExpected() const;

    bool Ok() const {
        return fault == TransferFault::None &&
               (current || status == 0 || (status >= 200 && status <= 299));
    }
};
