#pragma once

#include <QByteArray>

#include <chrono>

class TransferSession;

// The folder of an FTP or SFTP upload, as its commands name it.
struct UploadFolder {
    // "ftp", "ftps" or "sftp".
    QByteArray scheme;
    // The folder's address, ending in "/", with the user as in the upload's address.
    QByteArray url;
    // The folder's path, decoded, ending in "/".
    QByteArray plainPath;
};

// A path as an SFTP command takes it, quoted: a home-relative path ("/~/x") is relative, which
// the server starts at home.
QByteArray SftpCommandPath(const QByteArray& plainPath);

// Temporary files of ours (".upload-<hex>.tmp", as an upload names them) in the folder that
// the server says were last written longer than olderThan ago: uploads cut off for good (a
// killed tool, a machine turned off), since an upload ends within its bounds long before.
// Removes them over the session's connection and returns how many were found to remove. Never
// fails: a folder that cannot be listed, or a file whose time the server will not say, is left
// as it is.
int RemoveStaleUploads(TransferSession& session, const UploadFolder& folder,
                       std::chrono::seconds olderThan = std::chrono::hours(1));
