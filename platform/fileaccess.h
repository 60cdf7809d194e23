#pragma once

#include "filehandle.h"
#include "filelock.h"
#include "fileplace.h"
#include "newfile.h"
#include "pendingreplacement.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// The port to the operating system's files: every call to the system on a file stands behind
// this folder's headers, with one implementation per system (posix/), so that a build for
// another system adds its own beside it. Error numbers given back are errno values on every
// system.

// The stamp of what stands at the path now (a symbolic link followed).
FileStamp StampOf(const QString& path);
// The stamp of the file at the place, no link followed (but for the place's own): Elsewhere
// when the path no longer names that file.
FileStamp StampOf(const FilePlace& place);

// The whole of a regular file with the stamp of what was read. A FIFO, a device or a directory
// at the path is Unreadable at once, without being opened, as is a file that cannot be opened
// or read to its end (a file read in part must never be taken for the whole). A file removed
// before it could be opened is Missing.
struct FileContent {
    FileStamp stamp;
    QByteArray bytes; // when stamp.state is Present
};
FileContent ReadRegularFile(const QString& path);
FileContent ReadRegularFile(const FilePlace& place);

// Bytes in memory that are also the content of an open file, from its start.
struct FileBackedBytes {
    std::string_view bytes;
    const FileHandle* file = nullptr; // none: in memory only
};

// Gives each piece of a new file to the file at once; false once a write has failed.
using FilePieceSink = std::function<bool(std::string_view)>;

// What a replacement of a file that must still be the one read gave.
struct FileReplacement {
    enum class Outcome {
        Replaced,
        Changed, // the place no longer holds the file read: nothing was written
        Failed,  // the system refused a step: the file is as it was
    };
    Outcome outcome = Outcome::Failed;
    FileStamp written; // of the file written, taken from it before the rename (Replaced)
    int error = 0;     // the errno of the step that failed (Failed)
};

// Replaces the file at the place by the bytes produce gives a piece at a time to the sink it is
// handed, if the place still holds the file read (its stamp expected; Missing: nothing, and the
// path is no link, so a new file is made only at the path itself), or leaves it exactly as it
// was. A temporary file beside the file ("NAME.XXXXXX") is written and synced, keeps the
// replaced file's owner, group and permissions (as far as the writer may give them), and is
// renamed over it; the folder is then synced. The place is checked just before the rename
// (under the caller's lock, a writer of ours cannot come between) and no temporary file is made
// before it has been checked once. Refuses a read-only file or folder (the owner may not write:
// refused to root as well, as the Windows read-only attribute refuses everyone) and a place
// where no regular file could stand. The stamp written is taken from the written file before
// the rename, so that no later replacement by anyone can pass for it. Pieces that lie within
// source are copied by the system from its file, so that none of their pages has to be brought
// into this process. beforeRename, when given, runs once the new file is on the disk and just
// before it takes the old one's place, while the old file still stands (to keep it as a
// version); what it does cannot stop the replacement. What produce throws leaves the file as it
// was.
FileReplacement ReplaceFileAsRead(const FilePlace& place, const FileStamp& expected,
                                  const std::function<void(const FilePieceSink&)>& produce,
                                  const std::function<void()>& beforeRename = {},
                                  FileBackedBytes source = {});

// ReplaceFileAsRead of what stands at the path now (a symbolic link followed, the link kept):
// the stamp of the file written, nothing when the replacement failed.
std::optional<FileStamp> ReplaceFile(const QString& path, const QByteArray& bytes,
                                     const std::function<void()>& beforeRename = {});
// The same, the new file holding these pieces one after the other: a large file changed in a
// few places is written from the old text's spans without being put together in memory first.
std::optional<FileStamp> ReplaceFile(const QString& path,
                                     const std::vector<std::string_view>& pieces,
                                     const std::function<void()>& beforeRename = {},
                                     FileBackedBytes source = {});
// The same, the new file's bytes given by produce: a file made as it is written is never held
// whole. error, when given, receives the errno of a step that failed.
std::optional<FileStamp> ReplaceFileFrom(const QString& path,
                                         const std::function<void(const FilePieceSink&)>& produce,
                                         const std::function<void()>& beforeRename = {},
                                         int* error = nullptr);

// The path of the regular file that a write through path replaces: a symbolic link followed.
QString ReplacedFilePath(const QString& path);

// Makes target, a new name that must not exist yet, hold what source holds: a hard link, so
// that nothing is copied, or where the two cannot share the file (another file system, links
// not allowed) a copy, written under a hidden temporary name, synced and then renamed, so that
// target is never seen cut short. linked tells which was made. Returns 0, or the errno of the
// step that failed, having left nothing at target.
int LinkOrCopyFile(const QString& source, const QString& target, bool* linked = nullptr);

// A copy of the regular file source at target, a new name that must not exist yet, never a
// link; made as LinkOrCopyFile makes its copies. Returns 0, or the errno.
int CopyFile(const QString& source, const QString& target);

// Creates the folder (not its parents) when missing, giving it the owner and group of the file
// at ownerOf when the writer may (root writing a member's catalogue). Returns 0, or the errno.
int MakeFolder(const QString& path, const QString& ownerOf);

// Whether the two regular files hold the same bytes: their sizes first, then their content,
// read until the first difference. False when either cannot be read.
bool SameBytes(const QString& first, const QString& second);

// Removes the file at path; returns 0, or the errno.
int RemoveFile(const QString& path);

// Whether the file at path (a link followed) is there with its owner's write permission taken
// away: read-only, for every user.
bool ReadOnlyFile(const QString& path);

// Whether this user may read the file at path.
bool MayRead(const QString& path);

// Whether the file at path is there and its group or other users have any right to it.
bool OpenToOthers(const QString& path);

// 0 when files can be made in the folder, or the errno that says why not.
int FolderWriteError(const QString& folder);

// The names in a folder with what each is, no link followed: a link is listed as one.
struct FolderEntry {
    enum class Kind { RegularFile, Folder, Link, Other };
    QString name;
    Kind kind = Kind::Other;
    FileStamp stamp;          // a regular file's
    std::uint32_t owner = 0;  // the user id of the entry itself
    std::int64_t size = 0;    // of the entry itself
    std::int64_t modifiedNs = 0;
};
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
