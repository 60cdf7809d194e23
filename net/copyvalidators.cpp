/*
 * Tests validators by their fields alone; the HTTP check runs both values through Sane, so an
 * unfit one counts as absent.
 */
#include "copyvalidators.h"

#include <algorithm>

QByteArray CopyValidators::Sane(const QByteArray& value) {
    const bool sane =
        value.size() <= kLongestValue && std::none_of(value.begin(), value.end(), [](char c) {
            // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        });
    return sane ? value : QByteArray();
}

bool CopyValidators::ForHttp() const {
    return !Sane(etag).isEmpty() || !Sane(lastModified).isEmpty();
}

bool CopyValidators::ForFile() const {
    return modifiedNs >= 0 && size >= 0;
}

bool CopyValidators::Empty() const {
    return etag.isEmpty() && lastModified.isEmpty() && modifiedNs < 0 && size < 0;
}
