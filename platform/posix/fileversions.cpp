/*
 * Keeps and compares copies of files, and looks after the folders they lie in. LinkOrCopyFile
 * tries a hard link first, which costs no data, and turns to CopyFile only where linking is
 * impossible. The functions that change something return 0 or an errno, while the yes-or-no
 * questions answer false when the file cannot be looked at.
 */
#include "fileaccess.h"
#include "posixfiles.h"
#include "readablefile.h"

#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using posix::Native;

namespace {

// These errors mean that this file or file system takes no such link, so a copy may still work.
// Others, such as EEXIST or ENOENT, go back to the caller.
bool CannotLink(int error) {
    return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP ||
           error == EOPNOTSUPP || error == ENOSYS;
}

} // namespace

int CopyFile(const QString& source, const QString& target) {
    const ReadableFile in(PlaceOf(source));
    // A source that is there but cannot be used has no errno at hand, so EINVAL stands for it.
    if (in.Stamp().state != FileStamp::State::Present)
        return in.Stamp().state == FileStamp::State::Missing ? ENOENT : EINVAL;
    const int from = static_cast<int>(in.Handle().Native());
    const QFileInfo targetInfo(target);
    // Made in the target's own folder, since a rename cannot cross file systems: "v1" is written
    // as ".v1.part".
    const QByteArray temporary = Native(targetInfo.absolutePath() + QStringLiteral("/.") +
                                        targetInfo.fileName() + QStringLiteral(".part"));
    struct stat info {};
    if (::fstat(from, &info) != 0)
        return errno;
    // O_EXCL refuses a temporary file that is already there, and the return below leaves that one
    // untouched. The source's permission bits are asked for, but the umask may still clear some.
    const FileHandle out(::open(temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                info.st_mode & 07777));
    if (!out.Valid())
        return errno;
    const int to = static_cast<int>(out.Native());
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        if ((error = posix::WriteAll(to, buffer, static_cast<size_t>(n))) != 0)
            break;
    }
    // Synced before the rename, so that the name does not come to stand for data a crash could
    // lose.
    if (error == 0 && ::fsync(to) != 0)
        error = errno;
    // A version name is new, so the rename takes no one's place.
    if (error == 0 && ::rename(temporary.constData(), Native(target).constData()) != 0)
        error = errno;
    // Reached only after this call made the temporary file, so the one removed is its own.
    if (error != 0)
        ::unlink(temporary.constData());
    return error;
}

int LinkOrCopyFile(const QString& source, const QString& target, bool* linked) {
    if (linked)
        *linked = false;
    // The link shares the source's inode. It keeps the old content when the source is replaced by
    // a rename, but a write in place would show in both. An existing target is not replaced: link
    // fails with EEXIST.
    if (::link(Native(source).constData(), Native(target).constData()) == 0) {
        if (linked)
            *linked = true;
        return 0;
    }
    if (!CannotLink(errno))
        return errno;
    return CopyFile(source, target);
}

int MakeFolder(const QString& path, const QString& ownerOf) {
    const QByteArray native = Native(path);
    // A name that already exists counts as success and keeps the owner it has.
    if (::mkdir(native.constData(), 0777) != 0)
        return errno == EEXIST ? 0 : errno;
    struct stat owner {};
    // Matters when the program runs as another user than the owner of ownerOf, such as root. The
    // folder is usable without it, so a failed chown is ignored.
    if (::stat(Native(ownerOf).constData(), &owner) == 0 &&
        (owner.st_uid != ::geteuid() || owner.st_gid != ::getegid()))
        (void)::chown(native.constData(), owner.st_uid, owner.st_gid);
    return 0;
}

bool SameBytes(const QString& first, const QString& second) {
    const ReadableFile a(PlaceOf(first));
    const ReadableFile b(PlaceOf(second));
    // Different sizes settle the answer without reading a byte. Files that are missing or
    // unreadable are not the same, even when both are.
    if (a.Stamp().state != FileStamp::State::Present ||
        b.Stamp().state != FileStamp::State::Present || a.Stamp().size != b.Stamp().size)
        return false;
    const int left = static_cast<int>(a.Handle().Native());
    const int right = static_cast<int>(b.Handle().Native());
    constexpr size_t kChunk = 1 << 16;
    const auto leftBytes = std::make_unique<char[]>(kChunk);
    const auto rightBytes = std::make_unique<char[]>(kChunk);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(left, leftBytes.get(), kChunk, at);
        // Both reads must give the same count at the same offset. Two equal files of 100000 bytes
        // compare 65536 bytes, then 34464, and the read of 0 after that returns true.
        if (got < 0 || ::pread(right, rightBytes.get(), kChunk, at) != got)
            return false;
        if (got == 0)
            return true;
        if (std::memcmp(leftBytes.get(), rightBytes.get(), static_cast<size_t>(got)) != 0)
            return false;
        at += got;
    }
}

// unlink takes away the name itself: a symbolic link goes and its target stays.
int RemoveFile(const QString& path) {
    return ::unlink(Native(path).constData()) == 0 ? 0 : errno;
}

bool ReadOnlyFile(const QString& path) {
    struct stat info {};
    // Looks at the owner's write bit, not at what this process may do: root can write a file of
    // mode 0444, yet it counts as read-only here.
    return ::stat(Native(path).constData(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

int FolderWriteError(const QString& folder) {
    // Making or renaming an entry needs search permission on the folder as well as write
    // permission.
    return ::access(Native(folder).constData(), W_OK | X_OK) == 0 ? 0 : errno;
}

std::vector<FolderEntry> ListFolder(const QString& folder) {
    std::vector<FolderEntry> entries;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(Native(folder).constData()),
                                                  ::closedir);
    // A folder that cannot be opened gives the same empty list as one with no entries.
    if (!dir)
        return entries;
    while (const dirent* const entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info {};
        // An entry may vanish between readdir and this look, and is then left out. Links are
        // described as themselves, so their size and owner are not the target's.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        FolderEntry listed;
        listed.name = QFile::decodeName(entry->d_name);
        listed.kind = S_ISREG(info.st_mode)   ? FolderEntry::Kind::RegularFile
                      : S_ISDIR(info.st_mode) ? FolderEntry::Kind::Folder
                      : S_ISLNK(info.st_mode) ? FolderEntry::Kind::Link
                                              : FolderEntry::Kind::Other;
        listed.stamp = posix::StampFrom(info);
        listed.owner = static_cast<std::uint32_t>(info.st_uid);
        listed.size = static_cast<std::int64_t>(info.st_size);
        listed.modifiedNs = posix::Nanoseconds(info.st_mtim);
        entries.push_back(std::move(listed));
    }
    return entries;
}

bool MayRead(const QString& path) {
    return ::access(Native(path).constData(), R_OK) == 0;
}

bool OpenToOthers(const QString& path) {
    struct stat info {};
    // One bit for group or others is enough: 0640 leaves 0040 and gives true, 0600 leaves 0 and
    // gives false.
    return ::stat(Native(path).constData(), &info) == 0 &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}
