#pragma once

#include <QByteArray>

#include <cstdint>

// What a server said about the copy of a file it sent, by which a later request asks whether
// that copy is still current. A part left empty (or -1) is unknown.
struct CopyValidators {
    // Longer values are no validators a server sends for a file; they are not kept.
    static constexpr qsizetype kLongestValue = 256;

    // HTTP: the answer's ETag and Last-Modified, as sent.
    QByteArray etag = {};
    QByteArray lastModified = {};
    // FTP and file://: the file's modification time in nanoseconds since the epoch (whole
    // seconds for FTP, whose MDTM says no more) and its size in bytes.
    std::int64_t modifiedNs = -1;
    std::int64_t size = -1;

    bool operator==(const CopyValidators&) const = default;

    // value when it may be kept and sent back in a header: at most kLongestValue bytes, no
    // control character (a CR or LF would end the header and start another); else empty.
    static QByteArray Sane(const QByteArray& value);

    // Whether an HTTP request can be made conditional on these (a sane ETag or Last-Modified).
    bool ForHttp() const;
    // Whether a file's time and size are both known, so that a listing can be compared.
    bool ForFile() const;
    // Whether nothing at all is known.
    bool Empty() const;
};
