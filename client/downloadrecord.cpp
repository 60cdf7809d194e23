/*
 * Keeps the record of a stored download as key=value lines and computes the digest that ties it to
 * the file. Load takes a record only when every line passes its key's test, and Save applies
 * matching tests before it writes, so one bad value rejects the whole record. Both it and
 * FileDigest bound the size before reading and again on the bytes read, as a file may grow in
 * between.
 */
#include "downloadrecord.h"

#include "fileaccess.h"
#include "readablefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <vector>

namespace {

// A record holds an address under 2047 characters and a few short values.
constexpr qint64 kLongestRecord = 16 * 1024;

// Digits only, so a sign or blanks, which toLongLong would take, are refused. The largest 64-bit
// value, 9223372036854775807, has 19 digits; 9999999999999999999 passes the length test and fails
// in the conversion.
std::optional<std::int64_t> Count(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

bool IsDigest(const QByteArray& text) {
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

QString DownloadRecord::PathBeside(const QString& cataloguePath) {
    const QFileInfo catalogue(cataloguePath);
    return catalogue.dir().filePath(QLatin1Char('.') + catalogue.fileName() +
                                    QStringLiteral(".fetched"));
}

std::optional<DownloadRecord> DownloadRecord::Load(const QString& path) {
    const std::optional<QByteArray> text = [&]() -> std::optional<QByteArray> {
        const ReadableFile file(PlaceOf(path));
        if (file.Stamp().state != FileStamp::State::Present || file.Stamp().size > kLongestRecord)
            return std::nullopt;
        std::optional<QByteArray> bytes = file.ReadAll();
        if (!bytes || bytes->size() > kLongestRecord)
            return std::nullopt;
        return bytes;
    }();
    // Save ends every line with a newline, so a text without one at its end was cut short, perhaps
    // in the middle of a value.
    if (!text || !text->endsWith('\n'))
        return std::nullopt;
    DownloadRecord record;
    bool hasUrl = false;
    const QList<QByteArray> lines = text->chopped(1).split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            return std::nullopt;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "url") {
            record.url = QString::fromUtf8(value);
            // Bytes that are not valid UTF-8 decode to replacement characters and no longer encode
            // back to the same value. If the key is repeated, the last line decides.
            hasUrl = !value.isEmpty() && record.url.toUtf8() == value;
        } else if (key == "final" && !value.isEmpty()) {
            record.finalUrl = QString::fromUtf8(value);
        } else if (key == "sha256" && IsDigest(value)) {
            record.sha256 = value;
        } else if (key == "etag" && CopyValidators::Sane(value) == value) {
            record.validators.etag = value;
        } else if (key == "last-modified" && CopyValidators::Sane(value) == value) {
            record.validators.lastModified = value;
        } else if (const auto count = Count(value); key == "modified" && count) {
            // The count is parsed here for both numeric keys: it stays in scope for the size
            // branch below. A known key whose value failed its test also falls through to the
            // final refusal.
            record.validators.modifiedNs = *count;
        } else if (key == "size" && count) {
            record.validators.size = *count;
        } else {
            return std::nullopt;
        }
    }
    if (!hasUrl || record.sha256.isEmpty())
        return std::nullopt;
    // Records written before the final address was kept came from the address itself.
    if (record.finalUrl.isEmpty())
        record.finalUrl = record.url;
    return record;
}

bool DownloadRecord::Save(const QString& path) const {
    const QByteArray address = url.toUtf8();
    const QByteArray final = finalUrl.toUtf8();
    // A newline inside an address would start a line of its own and could pass for another key.
    // The refusal comes before the file at path is touched.
    if (address.contains('\n') || final.contains('\n') || !IsDigest(sha256) ||
        CopyValidators::Sane(validators.etag) != validators.etag ||
        CopyValidators::Sane(validators.lastModified) != validators.lastModified)
        return false;
    QByteArray text = "url=" + address + '\n';
    // Load puts url back in place of a missing final address, so leaving out an equal one loses
    // nothing.
    if (!final.isEmpty() && final != address)
        text += "final=" + final + '\n';
    text += "sha256=" + sha256 + '\n';
    if (!validators.etag.isEmpty())
        text += "etag=" + validators.etag + '\n';
    if (!validators.lastModified.isEmpty())
        text += "last-modified=" + validators.lastModified + '\n';
    // A negative number stands for a value not known; it is left out, since Count would refuse its
    // minus sign and Load the whole record with it.
    if (validators.modifiedNs >= 0)
        text += "modified=" + QByteArray::number(validators.modifiedNs) + '\n';
    if (validators.size >= 0)
        text += "size=" + QByteArray::number(validators.size) + '\n';
    return ReplaceFile(path, text).has_value();
}

std::optional<QByteArray> DownloadRecord::FileDigest(const QString& path, std::int64_t maxBytes) {
    const ReadableFile file(PlaceOf(path));
    if (file.Stamp().state != FileStamp::State::Present || file.Stamp().size > maxBytes)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> chunk(256 * 1024);
    std::int64_t total = 0;
    // The file is hashed in pieces of 256 KiB, so memory use doesn't grow with its size. A
    // negative count is a read error, zero the end.
    for (;;) {
        const std::int64_t count = file.Read(chunk.data(), chunk.size());
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        total += count;
        if (total > maxBytes)
            return std::nullopt;
        hash.addData(QByteArrayView(chunk.data(), count));
    }
    return hash.result().toHex();
}
