/*
 * Feeds new content, piece by piece, through a Replacing that puts it in a file's place.
 * ReplaceFileAsRead is the common path and takes the stamp the caller saw when it read the file.
 * The other functions go through ReplaceWhatStands, which stamps the file just before writing, so
 * they guard only against changes made during the replacement itself.
 */
#include "fileaccess.h"
#include "replacing.h"

#include <cerrno>
#include <optional>

using posix::Replacing;

FileReplacement ReplaceFileAsRead(const FilePlace& place, const FileStamp& expected,
                                  const std::function<void(const FilePieceSink&)>& produce,
                                  const std::function<void()>& beforeRename,
                                  FileBackedBytes source) {
    Replacing replacing(place, expected);
    // When Begin fails the producer is not run at all, and beforeRename is not called from here.
    if (!replacing.Begin())
        return {replacing.Outcome(), {}, replacing.Error()};
    // The producer returns nothing; it learns of a failed piece from the false its sink returns.
    // Finish is called in either case, and its outcome is what the caller gets.
    produce([&](std::string_view piece) { return replacing.Put(piece, source); });
    return replacing.Finish(beforeRename);
}

namespace {

std::optional<FileStamp> ReplaceWhatStands(const QString& path,
                                           const std::function<void(const FilePieceSink&)>& produce,
                                           const std::function<void()>& beforeRename,
                                           FileBackedBytes source, int* error) {
    const FilePlace place = PlaceOf(path);
    const FileReplacement replacement =
        ReplaceFileAsRead(place, StampOf(place), produce, beforeRename, source);
    // A changed file is no failed system call and has no errno of its own, so EAGAIN stands for
    // it. The error is written on success as well.
    if (error)
        *error =
            replacement.outcome == FileReplacement::Outcome::Changed ? EAGAIN : replacement.error;
    if (replacement.outcome != FileReplacement::Outcome::Replaced)
        return std::nullopt;
    return replacement.written;
}

} // namespace

std::optional<FileStamp> ReplaceFile(const QString& path, const QByteArray& bytes,
                                     const std::function<void()>& beforeRename) {
    // The view borrows the caller's bytes, which outlive the call, so nothing is copied here.
    return ReplaceFile(path,
                       {std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))},
                       beforeRename);
}

std::optional<FileStamp> ReplaceFile(const QString& path,
                                     const std::vector<std::string_view>& pieces,
                                     const std::function<void()>& beforeRename,
                                     FileBackedBytes source) {
    return ReplaceWhatStands(
        path,
        [&](const FilePieceSink& write) {
            // The first piece refused ends the writing, as the pieces after it would leave a gap.
            for (const std::string_view piece : pieces)
                if (!write(piece))
                    return;
        },
        beforeRename, source, nullptr);
}

std::optional<FileStamp> ReplaceFileFrom(const QString& path,
                                         const std::function<void(const FilePieceSink&)>& produce,
                                         const std::function<void()>& beforeRename, int* error) {
    return ReplaceWhatStands(path, produce, beforeRename, {}, error);
}
