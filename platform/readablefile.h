#pragma once

#include "filehandle.h"
#include "fileplace.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

// The regular file a place names, opened for reading: no symbolic link followed at its name
// (but for the one the place was settled through), nothing opened that is not a regular file,
// so that opening never waits on a FIFO nor touches a device, and the file opened checked to be
// the one looked at (device and inode).
class ReadableFile {
public:
    explicit ReadableFile(const FilePlace& place);

    // Present, with the stamp of the open file; or what stands at the place instead (nothing
    // is open then).
    const FileStamp& Stamp() const { return stamp_; }
    const FileHandle& Handle() const { return file_; }

    // The whole file from its start, read to its end: nothing when a read failed or gave less
    // than the size the file had when opened (a file read in part must never be taken for the
    // whole). A file that grew meanwhile is read with what it grew by.
    std::optional<QByteArray> ReadAll() const;

    // Reads on from where the last Read ended, up to room bytes: how many were read (0 at the
    // end), or minus the errno.
    std::int64_t Read(char* into, std::size_t room) const;

private:
    FileStamp stamp_;
    FileHandle file_;
};
