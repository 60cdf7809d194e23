#pragma once

// Helpers of the POSIX implementation files alone: nothing outside posix/ includes this.

#include "fileplace.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace posix {

inline QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

inline std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Present with what identifies the file when it is a regular file; Unreadable otherwise.
inline FileStamp StampFrom(const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return {FileStamp::State::Unreadable};
    return {FileStamp::State::Present, static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size),
            Nanoseconds(info.st_mtim)};
}

inline FileStamp::State StateOfError(int error) {
    return error == ENOENT || error == ENOTDIR ? FileStamp::State::Missing
                                               : FileStamp::State::Unreadable;
}

// Writes all of the bytes, retrying on a signal; 0 or the errno.
int WriteAll(int fd, const char* data, std::size_t size);

// Whether the path of a place settled through a link still names the file found at the place.
bool StillNamed(const FilePlace& place, const struct stat& found);

} // namespace posix
