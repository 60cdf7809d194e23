/*
 * Settles which file a path stands for and then stamps or reads that file. PlaceOf resolves a link
 * once; StampOf and ReadRegularFile given that place hold to the file found then, so a caller that
 * keeps the place can tell when the path has come to name something else. The overloads taking a
 * path look at it afresh on each call.
 */
#include "fileaccess.h"
#include "posixfiles.h"
#include "readablefile.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using posix::Native;
using posix::StampFrom;
using posix::StateOfError;

FilePlace PlaceOf(const QString& path) {
    FilePlace place;
    place.path = QFileInfo(path).absoluteFilePath();
    place.file = place.path;
    struct stat info {};
    if (::lstat(Native(place.path).constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        place.link = true;
        // realpath follows the whole chain of links and allocates its result, which has to be
        // freed here.
        if (char* const resolved = ::realpath(Native(place.path).constData(), nullptr)) {
            place.file = QFile::decodeName(resolved);
            std::free(resolved);
        } else {
            // A link to nothing (or a loop): its target as written, which is never made.
            const QString target = QFileInfo(place.path).symLinkTarget();
            if (!target.isEmpty())
                place.file = target;
        }
    }
    // Split from the resolved file rather than the path, so that lock and temporary files land
    // beside the target: a link /a/x to /b/y gives folder /b and name y.
    const QFileInfo file(place.file);
    place.folder = file.absolutePath();
    place.name = file.fileName();
    return place;
}

FileStamp StampOf(const QString& path) {
    struct stat info {};
    if (::stat(Native(path).constData(), &info) != 0)
        return {StateOfError(errno)};
    return StampFrom(info);
}

// place.file was resolved already, so a link found there now was put there later, or belongs to a
// chain that could not be resolved. Either way it is Elsewhere and not followed.
FileStamp StampOf(const FilePlace& place) {
    struct stat info {};
    if (::lstat(Native(place.file).constData(), &info) != 0)
        return {StateOfError(errno)};
    if (S_ISLNK(info.st_mode) || !posix::StillNamed(place, info))
        return {FileStamp::State::Elsewhere};
    return StampFrom(info);
}

FileContent ReadRegularFile(const FilePlace& place) {
    const ReadableFile file(place);
    if (file.Stamp().state != FileStamp::State::Present)
        return {file.Stamp(), {}};
    // Bytes that could not all be read are dropped with their stamp, so no caller takes part of a
    // file for its content.
    std::optional<QByteArray> bytes = file.ReadAll();
    if (!bytes)
        return {{FileStamp::State::Unreadable}, {}};
    return {file.Stamp(), std::move(*bytes)};
}

FileContent ReadRegularFile(const QString& path) {
    return ReadRegularFile(PlaceOf(path));
}

QString ReplacedFilePath(const QString& path) {
    return PlaceOf(path).file;
}
