#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// The file layer: every call to the operating system's files stands in fileaccess.cpp (and the
// mapping of a file in sharedtext.cpp), so that a build for another system changes those alone.

// What identifies one state of a file at a path. Every writer of ours replaces a file by a
// rename, so a new state is a new inode; a writer that rewrites the file in place changes its
// size or its modification time.
struct FileStamp {
    enum class State {
        Missing,
        // There, but not a regular file that can be read (a FIFO, a device, a directory, or a
        // path that cannot be looked at): it reads as empty and is never written.
        Unreadable,
        Present,
    };
    State state = State::Missing;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of what stands at the path now (a symbolic link followed).
FileStamp StampOf(const QString& path);

// The whole of a regular file with the stamp of what was read. A FIFO, a device or a directory
// at the path is Unreadable at once, without waiting on it, as is a file that cannot be opened
// or read to its end (a file read in part must never be taken for the whole). A file removed
// before it could be opened is Missing.
struct FileContent {
    FileStamp stamp;
    QByteArray bytes; // when stamp.state is Present
};
FileContent ReadRegularFile(const QString& path);

// Replaces the file at the path by one holding bytes, or leaves it exactly as it was: a
// temporary file beside it is written and synced, keeps the replaced file's owner, group and
// permissions (as far as the writer may give them), and is renamed over it; the directory is
// then synced. A symbolic link stays and the file it points to is replaced. Refuses a
// read-only file or directory (the owner may not write: refused to root as well, as the
// Windows read-only attribute refuses everyone) and a path where no regular file could stand.
// Gives the stamp of the file written, taken from the written file before the rename, so that
// no later replacement by anyone can pass for it; nothing when the replacement failed.
// beforeRename, when given, runs once the new file is on the disk and just before it takes the
// old one's place, while the old file still stands at the path (to keep it as a version); what
// it does cannot stop the replacement.
std::optional<FileStamp> ReplaceFile(const QString& path, const QByteArray& bytes,
                                     const std::function<void()>& beforeRename = {});
// Bytes in memory that are also the content of an open file, from its start.
struct FileBackedBytes {
    std::string_view bytes;
    int fd = -1; // -1: in memory only
};

// The same, the new file holding these pieces one after the other: a large file changed in a
// few places is written from the old text's spans without being put together in memory first.
// Pieces that lie within source are copied by the system from its file, so that none of their
// pages has to be brought into this process.
std::optional<FileStamp> ReplaceFile(const QString& path,
                                     const std::vector<std::string_view>& pieces,
                                     const std::function<void()>& beforeRename = {},
                                     FileBackedBytes source = {});

// The same, the new file's bytes given by produce a piece at a time to the sink it is handed,
// which writes each at once and returns false once a write has failed: a file made as it is
// written is never held whole. What produce throws leaves the file as it was.
using FilePieceSink = std::function<bool(std::string_view)>;
std::optional<FileStamp> ReplaceFileFrom(const QString& path,
                                         const std::function<void(const FilePieceSink&)>& produce,
                                         const std::function<void()>& beforeRename = {});

// The path of the regular file that a write through path replaces: a symbolic link followed.
QString ReplacedFilePath(const QString& path);

// Makes target, a new name that must not exist yet, hold what source holds: a hard link, so
// that nothing is copied, or where the two cannot share the file (another file system, links
// not allowed) a copy, written under a hidden temporary name, synced and then renamed, so that
// target is never seen cut short. linked tells which was made. Returns 0, or the errno of the
// step that failed, having left nothing at target.
int LinkOrCopyFile(const QString& source, const QString& target, bool* linked = nullptr);

// Creates the folder (not its parents) when missing, giving it the owner and group of the file
// at ownerOf when the writer may (root writing a member's catalogue). Returns 0, or the errno.
int MakeFolder(const QString& path, const QString& ownerOf);

// Whether the two regular files hold the same bytes: their sizes first, then their content,
// read until the first difference. False when either cannot be read.
bool SameBytes(const QString& first, const QString& second);

// Removes the file at path; returns 0, or the errno.
int RemoveFile(const QString& path);

// The name of the lock file of a file: beside it (beside the file a symbolic link points to),
// hidden, the file's name with ".lock" after it ("store.ini" has ".store.ini.lock").
QString LockPathOf(const QString& path);

// An exclusive advisory lock (flock) on the lock file of a file, held while it lives. Every
// writer of ours takes it to check the file and replace it, so two of them never replace it on
// the ground of the same old state. Waits while another holds it; Held is false when the lock
// file can neither be opened nor created (then the folder cannot be written either). The lock
// file stays: removing it would let two writers lock two different files.
class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// One entry of a folder as the entry itself stands: a symbolic link is not followed.
struct FolderEntry {
    enum class Kind { RegularFile, Link, Other };
    QString name;
    Kind kind = Kind::Other;
    std::uint32_t owner = 0; // the user id
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
};

// The entries of a folder ("." and ".." aside), in no order; none when it cannot be read.
std::vector<FolderEntry> ListFolder(const QString& folder);

// The user id owning what stands at path (a symbolic link followed); nothing when nothing can
// be looked at there.
std::optional<std::uint32_t> OwnerOf(const QString& path);

// The whole of the regular file at path, as ReadRegularFile reads it, and its owner, from the
// one file opened: a symbolic link at path is not followed but read as Unreadable.
struct OwnedFileContent {
    FileContent content;
    std::uint32_t owner = 0;
};
OwnedFileContent ReadRegularFileHere(const QString& path);

// Gives the file at path (a symbolic link not followed) the owner and group of the file at
// ownerOf where they differ and the writer may (root keeping a member's file). 0, or the errno.
int GiveOwnerOf(const QString& path, const QString& ownerOf);

// The bytes the writer may still use on the file system holding folder; -1 when unknown.
std::int64_t FreeBytesAt(const QString& folder);

// The stamp of what stands at path itself: a symbolic link there is not followed but is
// Unreadable, as is anything else that is not a regular file.
FileStamp StampHere(const QString& path);
