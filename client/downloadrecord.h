#pragma once

#include "copyvalidators.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// What the client keeps about its downloaded catalogue, in a small file beside it: the address
// it came from (its password masked), what the server said about that copy, and the SHA-256 of
// the file as it was stored. The next download asks the server only whether that copy changed,
// and only while the stored file still has that digest.
struct DownloadRecord {
    // As MaskUrlPassword gives it: a record never holds a password, and a new password for the
    // same file still names the same copy.
    QString url;
    // Lower-case hexadecimal.
    QByteArray sha256;
    CopyValidators validators;
    // Where the copy came from after the redirects, masked as url: its validators were the
    // answer of that server, and vouch for nothing another server says. Read as url when the
    // file has none, and written only when it differs from url.
    QString finalUrl = {};

    // ".itembase.ini.fetched" beside "itembase.ini".
    static QString PathBeside(const QString& cataloguePath);

    // The record in the file at path; nothing when there is none, or it cannot be read, or it is
    // not one this class writes (a key unknown, a value out of its form, a validator not sane).
    static std::optional<DownloadRecord> Load(const QString& path);

    // Writes the record to path through a temporary file and a rename; false when it could not
    // be written whole, path then being as it was.
    bool Save(const QString& path) const;

    // SHA-256 of the regular file at path, in lower-case hexadecimal; nothing when it is no
    // regular file (without waiting on a FIFO), cannot be read to its end, or is longer than
    // maxBytes.
    static std::optional<QByteArray> FileDigest(const QString& path, std::int64_t maxBytes);
};
