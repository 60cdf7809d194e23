#include "readablefile.h"
#include "fileaccess.h"
#include "posixfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::Native;
using posix::StampFrom;
using posix::StateOfError;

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
    if (stamp_.state == FileStamp::State::Present && !posix::StillNamed(place, info))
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
