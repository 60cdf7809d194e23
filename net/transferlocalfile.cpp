#include "transfersessionimpl.h"

#include "fileaccess.h"
#include "readablefile.h"
#include "transferpace.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A local file is read in pieces this large, so that a stop request is seen between them.
constexpr std::size_t kFileChunkBytes = 64 * 1024;

CopyValidators FileValidators(const FileStamp& stamp) {
    CopyValidators validators;
    validators.modifiedNs = stamp.modifiedNs;
    validators.size = stamp.size;
    return validators;
}

} // namespace

// Anything but a regular file may block a reader for good (a FIFO without a writer, a
// terminal) or never end (/dev/zero): only a regular file is opened, and without blocking in
// case it was swapped for something else since it was looked at.
TransferResult TransferSession::Impl::ReadLocalFile(const QByteArray& path, Body& body,
                                                    const Watch& watch,
                                                    const CopyValidators* unlessCurrent) {
    const ReadableFile file(PlaceOf(QFile::decodeName(path)));
    const FileStamp& opened = file.Stamp();
    if (opened.state == FileStamp::State::Missing)
        return {TransferFault::RemoteFileMissing, 0, QString::fromLocal8Bit(strerror(ENOENT))};
    if (opened.state != FileStamp::State::Present)
        return {TransferFault::NotRegularFile, 0, {}};
    if (unlessCurrent && unlessCurrent->ForFile()) {
        const CopyValidators now = FileValidators(opened);
        if (now.modifiedNs == unlessCurrent->modifiedNs && now.size == unlessCurrent->size) {
            TransferResult current{TransferFault::None, 0, {}};
            current.current = true;
            current.validators = now;
            return current;
        }
    }
    // A file already longer than the bound fails before a byte is passed on: reading it would
    // only cost the time and the receiver's disk up to the bound.
    if (opened.size > limits.maxBodyBytes) {
        TransferResult tooLarge{TransferFault::TooLarge, 0, {}};
        tooLarge.announcedLength = opened.size;
        return tooLarge;
    }

    TransferPace pace(limits);
    std::int64_t received = 0;
    std::vector<char> chunk(kFileChunkBytes);
    for (;;) {
        const std::int64_t count = file.Read(chunk.data(), chunk.size());
        if (count < 0)
            return {TransferFault::Other, 0,
                    QString::fromLocal8Bit(strerror(static_cast<int>(-count)))};
        if (count == 0) {
            TransferResult read{TransferFault::None, 0, {}};
            read.validators = FileValidators(opened);
            return read;
        }
        received += count;
        if (!body.Append(chunk.data(), count))
            return {body.tooLarge ? TransferFault::TooLarge : TransferFault::WriteError, 0, {}};
        if (!pace.Kept(received))
            return {TransferFault::TimedOut, 0, {}};
        if (watch.Stopping())
            return {TransferFault::Cancelled, 0, {}};
    }
}
