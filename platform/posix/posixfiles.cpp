/*
 * Helpers shared by the POSIX sources: one hands over every byte or reports the errno, the other
 * checks that a link still leads to the file already examined.
 */
#include "posixfiles.h"

#include <unistd.h>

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

// Device and inode together identify a file; a path that no longer resolves counts as not naming
// it.
bool posix::StillNamed(const FilePlace& place, const struct stat& found) {
    if (!place.link)
        return true;
    struct stat named {};
    return ::stat(posix::Native(place.path).constData(), &named) == 0 && named.st_dev == found.st_dev &&
           named.st_ino == found.st_ino;
}
