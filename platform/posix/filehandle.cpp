/*
 * Empties the handle before closing it, so a second Close finds nothing left and returns true.
 */
#include "filehandle.h"

#include <unistd.h>

bool FileHandle::Close() {
    if (native_ == kNone)
        return true;
    return ::close(static_cast<int>(std::exchange(native_, kNone))) == 0;
}
