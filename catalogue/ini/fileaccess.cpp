#include "fileaccess.h"

#include "sharedtext.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Writes all of the bytes, retrying on a signal; 0 or the errno.
int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Writes a piece of the new file at the descriptor's position; 0 or the errno. A piece within
// source is copied from source's file by the system; where the system cannot (another file
// system, an old kernel) or the file ends early, the rest comes from memory.
int WritePiece(int fd, std::string_view piece, FileBackedBytes source) {
    const char* const from = source.bytes.data();
    if (source.fd >= 0 && !piece.empty() && piece.data() >= from &&
        piece.data() + piece.size() <= from + source.bytes.size()) {
        auto offset = static_cast<loff_t>(piece.data() - from);
        while (!piece.empty()) {
            const ssize_t n = ::copy_file_range(source.fd, &offset, fd, nullptr, piece.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            piece.remove_prefix(static_cast<size_t>(n));
        }
    }
    return WriteAll(fd, piece.data(), piece.size());
}

FileStamp StampFrom(const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return {FileStamp::State::Unreadable};
    return {FileStamp::State::Present, static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size),
            Nanoseconds(info.st_mtim)};
}

// Read-only means the owner may not write, for every user: root is refused too, as the
// Windows read-only attribute refuses everyone.
bool OwnerMayWrite(const QByteArray& nativePath, bool mustExist) {
    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0)
        return !mustExist && errno == ENOENT;
    return (info.st_mode & S_IWUSR) != 0;
}

// Makes the rename that replaced a file in the directory durable: without it a power cut can
// bring back the old file after the save was reported.
void SyncDirectoryOf(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    const QByteArray dir =
        QFile::encodeName(QFileInfo(target.isEmpty() ? path : target).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The new file is in place whatever this gives: a failure here cannot be undone, and
    // reporting the save as failed would be untrue.
    ::fsync(fd);
    ::close(fd);
}

} // namespace

FileStamp StampOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileStamp::State::Missing
                                                    : FileStamp::State::Unreadable};
    return StampFrom(info);
}

namespace {

// The open file read to its end, when it is a regular file: Unreadable otherwise, or when it
// could not be read to its end (a file read in part must never be taken for the whole).
FileContent ReadOpenFile(int fd, const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return {{FileStamp::State::Unreadable}, {}};
    const auto size = static_cast<qsizetype>(info.st_size);
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        char more[4096];
        // Past the size the file had, read aside: a file that did not grow (nearly always)
        // then costs no second buffer.
        const bool within = got < bytes.size();
        char* const into = within ? bytes.data() + got : more;
        const auto room = within ? static_cast<size_t>(bytes.size() - got) : sizeof more;
        const ssize_t n = ::read(fd, into, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {{FileStamp::State::Unreadable}, {}};
        if (n == 0)
            break;
        if (!within)
            bytes.append(more, n); // the file grew while being read
        got += n;
    }
    if (got < size)
        return {{FileStamp::State::Unreadable}, {}};
    return {StampFrom(info), std::move(bytes)};
}

// The file opened for reading, without waiting on a FIFO, or the state of what is at the path.
int OpenForReading(const QString& path, FileStamp::State* failed) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        *failed = errno == ENOENT || errno == ENOTDIR ? FileStamp::State::Missing
                                                      : FileStamp::State::Unreadable;
    return fd;
}

} // namespace

FileContent ReadRegularFile(const QString& path) {
    FileStamp::State failed = FileStamp::State::Unreadable;
    const int fd = OpenForReading(path, &failed);
    if (fd < 0)
        return {{failed}, {}};
    struct stat info {};
    FileContent content{{FileStamp::State::Unreadable}, {}};
    if (::fstat(fd, &info) == 0)
        content = ReadOpenFile(fd, info);
    ::close(fd);
    return content;
}

SharedTextContent ReadSharedText(const QString& path) {
    FileStamp::State failed = FileStamp::State::Unreadable;
    const int fd = OpenForReading(path, &failed);
    if (fd < 0)
        return {{failed}, {}};
    struct stat info {};
    SharedTextContent content{{FileStamp::State::Unreadable}, {}};
    if (::fstat(fd, &info) == 0) {
        std::optional<SharedText> mapped;
        if (S_ISREG(info.st_mode))
            mapped = MapOpenFile(fd, static_cast<std::size_t>(info.st_size));
        if (mapped) {
            content = {StampFrom(info), std::move(*mapped)};
        } else {
            FileContent read = ReadOpenFile(fd, info);
            content = {read.stamp, SharedText(std::move(read.bytes))};
        }
    }
    ::close(fd);
    return content;
}

std::optional<FileStamp> ReplaceFile(const QString& path, const QByteArray& bytes,
                                     const std::function<void()>& beforeRename) {
    return ReplaceFile(path,
                       {std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))},
                       beforeRename);
}

namespace {

// ReplaceFile and ReplaceFileFrom: the new file's bytes as produce gives them, those within
// source copied by the system from its file.
std::optional<FileStamp> ReplaceFileWith(const QString& path,
                                         const std::function<void(const FilePieceSink&)>& produce,
                                         const std::function<void()>& beforeRename,
                                         FileBackedBytes source) {
    const QByteArray nativePath = QFile::encodeName(path);
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    if (!OwnerMayWrite(nativePath, false) || !OwnerMayWrite(dir, true))
        return std::nullopt;
    struct stat before {};
    const bool replacing = ::stat(nativePath.constData(), &before) == 0;
    if (replacing && !S_ISREG(before.st_mode))
        return std::nullopt;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    // Root saving a member's file leaves it theirs. Anyone else cannot give a file away, and
    // the file then becomes the writer's, as any replaced file does.
    if (replacing && (before.st_uid != ::geteuid() || before.st_gid != ::getegid()))
        (void)::fchown(file.handle(), before.st_uid, before.st_gid);
    // A write that runs out of room may only show at flush; commit would then still rename a
    // cut-short file over the old one. The sync puts content and owner on the disk before the
    // rename can.
    bool wrote = true;
    std::int64_t size = 0;
    produce([&](std::string_view piece) {
        wrote = wrote && WritePiece(file.handle(), piece, source) == 0;
        size += static_cast<std::int64_t>(piece.size());
        return wrote;
    });
    struct stat written {};
    if (!wrote || !file.flush() || file.error() != QFileDevice::NoError ||
        ::fsync(file.handle()) != 0 || ::fstat(file.handle(), &written) != 0 ||
        written.st_size != size) {
        file.cancelWriting();
        return std::nullopt;
    }
    if (beforeRename)
        beforeRename();
    if (!file.commit())
        return std::nullopt;
    SyncDirectoryOf(path);
    return StampFrom(written);
}

} // namespace

std::optional<FileStamp> ReplaceFile(const QString& path,
                                     const std::vector<std::string_view>& pieces,
                                     const std::function<void()>& beforeRename,
                                     FileBackedBytes source) {
    return ReplaceFileWith(
        path,
        [&](const FilePieceSink& write) {
            for (const std::string_view piece : pieces)
                if (!write(piece))
                    return;
        },
        beforeRename, source);
}

std::optional<FileStamp> ReplaceFileFrom(const QString& path,
                                         const std::function<void(const FilePieceSink&)>& produce,
                                         const std::function<void()>& beforeRename) {
    return ReplaceFileWith(path, produce, beforeRename, {});
}

QString ReplacedFilePath(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    return target.isEmpty() ? QFileInfo(path).absoluteFilePath() : target;
}

namespace {

bool CannotLink(int error) {
    return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP ||
           error == EOPNOTSUPP || error == ENOSYS;
}

int CopyFile(const QByteArray& source, const QByteArray& target) {
    const int in = ::open(source.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return errno;
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray temporary = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".part";
    struct stat info {};
    int error = ::fstat(in, &info) == 0 ? 0 : errno;
    const int out = error != 0
                        ? -1
                        : ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                 info.st_mode & 07777);
    if (error == 0 && out < 0)
        error = errno;
    if (out >= 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0)
                break;
            if ((error = WriteAll(out, buffer, static_cast<size_t>(n))) != 0)
                break;
        }
        if (error == 0 && ::fsync(out) != 0)
            error = errno;
        if (::close(out) != 0 && error == 0)
            error = errno;
        // A version name is new, so the rename takes no one's place.
        if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
            error = errno;
        if (error != 0)
            ::unlink(temporary.constData());
    }
    ::close(in);
    return error;
}

} // namespace

int LinkOrCopyFile(const QString& source, const QString& target, bool* linked) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (linked)
        *linked = false;
    if (::link(from.constData(), to.constData()) == 0) {
        if (linked)
            *linked = true;
        return 0;
    }
    if (!CannotLink(errno))
        return errno;
    return CopyFile(from, to);
}

int MakeFolder(const QString& path, const QString& ownerOf) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0777) != 0)
        return errno == EEXIST ? 0 : errno;
    struct stat owner {};
    if (::stat(QFile::encodeName(ownerOf).constData(), &owner) == 0 &&
        (owner.st_uid != ::geteuid() || owner.st_gid != ::getegid()))
        (void)::chown(native.constData(), owner.st_uid, owner.st_gid);
    return 0;
}

bool SameBytes(const QString& first, const QString& second) {
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    QByteArray left(kChunk, Qt::Uninitialized);
    QByteArray right(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = a.read(left.data(), kChunk);
        if (got < 0 || b.read(right.data(), kChunk) != got)
            return false;
        if (got == 0)
            return true;
        if (std::memcmp(left.constData(), right.constData(), static_cast<size_t>(got)) != 0)
            return false;
    }
}

int RemoveFile(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

QString LockPathOf(const QString& path) {
    const QFileInfo info(path);
    QString target = info.canonicalFilePath();
    if (target.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        target = (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName();
    }
    const QFileInfo resolved(target);
    return resolved.absolutePath() + QStringLiteral("/.") + resolved.fileName() +
           QStringLiteral(".lock");
}

FileLock::FileLock(const QString& path) {
    const QByteArray lockPath = QFile::encodeName(LockPathOf(path));
    fd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A lock file made by another user may be read-only to this one; flock works on it all
    // the same.
    if (fd_ < 0)
        fd_ = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor releases the lock
}

std::vector<FolderEntry> ListFolder(const QString& folder) {
    std::vector<FolderEntry> entries;
    DIR* const dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr)
        return entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        FolderEntry listed;
        listed.name = QFile::decodeName(entry->d_name);
        listed.kind = S_ISREG(info.st_mode)   ? FolderEntry::Kind::RegularFile
                      : S_ISLNK(info.st_mode) ? FolderEntry::Kind::Link
                                              : FolderEntry::Kind::Other;
        listed.owner = static_cast<std::uint32_t>(info.st_uid);
        listed.size = static_cast<std::int64_t>(info.st_size);
        listed.modifiedNs = Nanoseconds(info.st_mtim);
        entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    return entries;
}

std::optional<std::uint32_t> OwnerOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(info.st_uid);
}

OwnedFileContent ReadRegularFileHere(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {{{errno == ENOENT || errno == ENOTDIR ? FileStamp::State::Missing
                                                      : FileStamp::State::Unreadable},
                 {}},
                0};
    struct stat info {};
    OwnedFileContent read{{{FileStamp::State::Unreadable}, {}}, 0};
    if (::fstat(fd, &info) == 0) {
        read.content = ReadOpenFile(fd, info);
        read.owner = static_cast<std::uint32_t>(info.st_uid);
    }
    ::close(fd);
    return read;
}

int GiveOwnerOf(const QString& path, const QString& ownerOf) {
    struct stat owner {};
    struct stat own {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(QFile::encodeName(ownerOf).constData(), &owner) != 0 ||
        ::lstat(native.constData(), &own) != 0)
        return errno;
    if (own.st_uid == owner.st_uid && own.st_gid == owner.st_gid)
        return 0;
    return ::lchown(native.constData(), owner.st_uid, owner.st_gid) == 0 ? 0 : errno;
}

std::int64_t FreeBytesAt(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

FileStamp StampHere(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileStamp::State::Missing
                                                    : FileStamp::State::Unreadable};
    return StampFrom(info);
}
