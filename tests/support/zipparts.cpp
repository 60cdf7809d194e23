/*
 * Packs named byte arrays into a zip archive and unpacks single parts again, using libzip. Packing
 * goes through a file in a temporary directory, which is read back whole once libzip has written
 * it; unpacking works directly on the caller's bytes. A shared deleter discards the archive handle
 * on early returns.
 */
#include "zipparts.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>

namespace {

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

} // namespace

QByteArray ZipParts(const std::map<QString, QByteArray>& parts) {
    // The directory and the archive in it are deleted on return, so the bytes must be read back
    // before then.
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("parts.zip"));
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        ADD_FAILURE() << "libzip cannot create " << path.toStdString();
        return {};
    }
    std::unique_ptr<zip_t, ZipDiscard> open(archive);
    for (const auto& [name, bytes] : parts) {
        // libzip reads the buffer only at zip_close, so the map keeps it alive until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.constData(),
                                                 static_cast<zip_uint64_t>(bytes.size()), 0);
        // libzip takes over the source only when the add succeeds; after a failure it must be
        // freed here.
        if (source == nullptr ||
            zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source != nullptr)
                zip_source_free(source);
            ADD_FAILURE() << "libzip cannot add " << name.toStdString();
            return {};
        }
    }
    // A successful zip_close frees the archive, so the guard gives it up first to avoid a second
    // free.
    if (zip_close(open.release()) != 0) {
        ADD_FAILURE() << "libzip cannot write " << path.toStdString();
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray UnzipPart(const QByteArray& archiveBytes, const QString& name) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(
        archiveBytes.constData(), static_cast<zip_uint64_t>(archiveBytes.size()), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (source != nullptr)
            zip_source_free(source);
        ADD_FAILURE() << "not a zip archive";
        return {};
    }
    // Nothing was changed, so discarding is enough to release the archive, and the source with it.
    std::unique_ptr<zip_t, ZipDiscard> open(archive);
    zip_stat_t stat;
    zip_file_t* file = nullptr;
    if (zip_stat(archive, name.toUtf8().constData(), 0, &stat) != 0 ||
        (file = zip_fopen(archive, name.toUtf8().constData(), 0)) == nullptr) {
        ADD_FAILURE() << "no part " << name.toStdString();
        return {};
    }
    // Sized to the unpacked length so one read can fill it: a 5-byte part must make zip_fread
    // return 5.
    QByteArray bytes(static_cast<qsizetype>(stat.size), '\0');
    const zip_int64_t read = zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    if (read != static_cast<zip_int64_t>(stat.size))
        ADD_FAILURE() << "cannot unpack " << name.toStdString();
    return bytes;
}
