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

int posix::WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

FilePlace PlaceOf(const QString& path) {
    FilePlace place;
    place.path = QFileInfo(path).absoluteFilePath();
    place.file = place.path;
    struct stat info {};
    if (::lstat(Native(place.path).constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        place.link = true;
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

namespace {

// Whether the path of a place settled through a link still names the file found at the place.
bool StillNamed(const FilePlace& place, const struct stat& found) {
    if (!place.link)
        return true;
    struct stat named {};
    return ::stat(Native(place.path).constData(), &named) == 0 && named.st_dev == found.st_dev &&
           named.st_ino == found.st_ino;
}

} // namespace

FileStamp StampOf(const FilePlace& place) {
    struct stat info {};
    if (::lstat(Native(place.file).constData(), &info) != 0)
        return {StateOfError(errno)};
    if (S_ISLNK(info.st_mode) || !StillNamed(place, info))
        return {FileStamp::State::Elsewhere};
    return StampFrom(info);
}

ReadableFile::ReadableFile(const FilePlace& place) : stamp_(StampOf(place)) {
    // Looked at first, so that a FIFO or a device is never opened.
    if (stamp_.state != FileStamp::State::Present)
        return;
    const int fd = ::open(Native(place.file).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        stamp_ = {errno == ELOOP ? FileStamp::State::Elsewhere : StateOfError(errno)};
        return;
    }
    FileHandle opened(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        stamp_ = {FileStamp::State::Unreadable};
        return;
    }
    // Replaced since it was looked at: what was opened is what stands at the place now.
    stamp_ = StampFrom(info);
    if (stamp_.state == FileStamp::State::Present && !StillNamed(place, info))
        stamp_ = {FileStamp::State::Elsewhere};
    if (stamp_.state == FileStamp::State::Present)
        file_ = std::move(opened);
}

std::optional<QByteArray> ReadableFile::ReadAll() const {
    if (!file_.Valid())
        return std::nullopt;
    const int fd = static_cast<int>(file_.Native());
    const auto size = static_cast<qsizetype>(stamp_.size);
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        char more[4096];
        // Past the size the file had, read aside: a file that did not grow (nearly always)
        // then costs no second buffer.
        const bool within = got < bytes.size();
        char* const into = within ? bytes.data() + got : more;
        const auto room = within ? static_cast<size_t>(bytes.size() - got) : sizeof more;
        const ssize_t n = ::pread(fd, into, room, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (!within)
            bytes.append(more, n); // the file grew while being read
        got += n;
    }
    if (got < size)
        return std::nullopt;
    return bytes;
}

std::int64_t ReadableFile::Read(char* into, std::size_t room) const {
    if (!file_.Valid())
        return -EBADF;
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(file_.Native()), into, room);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -errno;
    }
}

FileContent ReadRegularFile(const FilePlace& place) {
    const ReadableFile file(place);
    if (file.Stamp().state != FileStamp::State::Present)
        return {file.Stamp(), {}};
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
