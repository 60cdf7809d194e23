/*
 * Answers questions about ownership, content and free space with direct system calls on the path
 * given, without settling a FilePlace first. OwnerOf follows a symbolic link, while
 * ReadRegularFileHere, StampHere and the file changed by GiveOwnerOf are taken at the path itself.
 * Reading uses one descriptor for the type check, the stamp, the owner and the bytes, so they all
 * belong to the same file.
 */
#include "fileaccess.h"
#include "posixfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

using posix::Native;

std::optional<std::uint32_t> OwnerOf(const QString& path) {
    struct stat info {};
    if (::stat(Native(path).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(info.st_uid);
}

namespace {

// The open regular file read from its start to its end, or nothing when a read failed or the
// file ended before the size it had when it was opened.
std::optional<QByteArray> ReadToEnd(int fd, std::int64_t size) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        // A read into no space returns 0 and would look like the end of the file. A file of 10
        // bytes fills the buffer, which grows to 4106, and the next read then finds the real end
        // or bytes added since.
        if (got == bytes.size())
            bytes.resize(bytes.size() + 4096);
        const ssize_t n =
            ::read(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    if (got < size)
        return std::nullopt;
    bytes.resize(got);
    return bytes;
}

} // namespace

OwnedFileContent ReadRegularFileHere(const QString& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type is checked
    // afterwards on the descriptor.
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {{{posix::StateOfError(errno)}, {}}, 0};
    OwnedFileContent read{{{FileStamp::State::Unreadable}, {}}, 0};
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // Set before the bytes are read, so a regular file whose reading fails still reports its
        // owner, with the state Unreadable.
        read.owner = static_cast<std::uint32_t>(info.st_uid);
        if (std::optional<QByteArray> bytes = ReadToEnd(fd, info.st_size))
            read.content = {posix::StampFrom(info), std::move(*bytes)};
    }
    ::close(fd);
    return read;
}

int GiveOwnerOf(const QString& path, const QString& ownerOf) {
    struct stat owner {};
    struct stat own {};
    const QByteArray native = Native(path);
    if (::stat(Native(ownerOf).constData(), &owner) != 0 || ::lstat(native.constData(), &own) != 0)
        return errno;
    // Changing nothing needs no privilege, so equal owners succeed without asking the system.
    if (own.st_uid == owner.st_uid && own.st_gid == owner.st_gid)
        return 0;
    return ::lchown(native.constData(), owner.st_uid, owner.st_gid) == 0 ? 0 : errno;
}

std::int64_t FreeBytesAt(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(Native(folder).constData(), &info) != 0)
        return -1;
    // f_bavail leaves out the blocks reserved for privileged users, and it counts in units of
    // f_frsize.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

FileStamp StampHere(const QString& path) {
    struct stat info {};
    if (::lstat(Native(path).constData(), &info) != 0)
        return {posix::StateOfError(errno)};
    return posix::StampFrom(info);
}
