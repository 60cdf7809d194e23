#pragma once

#include "filehandle.h"
#include "fileplace.h"

#include <QString>

// The name of the lock file of a file: beside it (beside the file a symbolic link points to),
// hidden, the file's name with ".lock" after it ("store.ini" has ".store.ini.lock").
QString LockPathOf(const QString& path);

// An exclusive advisory lock on the lock file of a file, held while it lives. Every writer of
// ours takes it to check the file and replace it, so two of them never replace it on the ground
// of the same old state. Waits while another holds it. The lock file is made only beside a file
// that is confirmed to be there as a regular file the path still names, or beside a path that
// holds nothing and is no link: never beside a device, a FIFO or a link's target the program
// cannot read. Held is false then, and when the lock file can neither be opened nor created (the
// folder cannot be written either), or is no regular file. The lock file stays: removing it
// would let two writers lock two different files.
class FileLock {
public:
    explicit FileLock(const QString& path);
    explicit FileLock(const FilePlace& place);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return file_.Valid(); }

private:
    FileHandle file_; // closing it releases the lock
};
