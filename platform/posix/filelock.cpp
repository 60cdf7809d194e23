/*
 * Derives a lock path from a FilePlace and takes an exclusive flock on the file there. The place
 * is stamped first, and a place that is not confirmed ends the constructor before the lock file is
 * created. A path and the place settled from it lead to the same lock file.
 */
#include "filelock.h"
#include "fileaccess.h"
#include "posixfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::Native;

namespace {

QString LockPathAt(const FilePlace& place) {
    return place.folder + QStringLiteral("/.") + place.name + QStringLiteral(".lock");
}

} // namespace

QString LockPathOf(const QString& path) {
    return LockPathAt(PlaceOf(path));
}

FileLock::FileLock(const QString& path) : FileLock(PlaceOf(path)) {}

FileLock::FileLock(const FilePlace& place) {
    const FileStamp stamp = StampOf(place);
    // A link whose target is missing has the state Missing too, so place.link is needed to keep a
    // lock file from being made beside that target.
    const bool confirmed = stamp.state == FileStamp::State::Present ||
                           (stamp.state == FileStamp::State::Missing && !place.link);
    if (!confirmed)
        return;
    const QByteArray lockPath = Native(LockPathAt(place));
    int fd =
        ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // A lock file made by another user may be read-only to this one; the lock works on it
    // all the same.
    if (fd < 0)
        fd = ::open(lockPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    FileHandle file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    // A signal can end the wait without the lock, so EINTR waits again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return;
    }
    // Handed over only once the lock is held, so Held stays false after each earlier return.
    file_ = std::move(file);
}
