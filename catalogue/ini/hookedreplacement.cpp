#include "hookedreplacement.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

namespace {

// Whether a replacement of the file at path that failed did so for lack of room: the system
// said so, or the folder has less room left than the file takes.
bool OutOfRoom(int error, const QString& path, std::int64_t size) {
    if (error == ENOSPC || error == EDQUOT)
        return true;
    const std::int64_t free = FreeBytesAt(QFileInfo(path).absolutePath());
    return free >= 0 && free < size;
}

} // namespace

void RemoveStaleTemporaries(const QString& path, std::int64_t nowNs) {
    const QString file = ReplacedFilePath(path);
    const std::optional<std::uint32_t> owner = OwnerOf(file);
    if (!owner)
        return;
    const QFileInfo info(file);
    // The name the durable replacement gives its temporary file. Every writer of ours makes it
    // under the lock the caller holds, so one standing now was left by a writer that was
    // stopped; the age spares the temporary file of a program that writes the file without
    // taking the lock, while it writes.
    static const QRegularExpression suffix(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    const QString name = info.fileName();
    for (const FolderEntry& entry : ListFolder(info.absolutePath())) {
        if (entry.kind != FolderEntry::Kind::RegularFile || entry.owner != *owner ||
            !entry.name.startsWith(name) || !suffix.match(entry.name.mid(name.size())).hasMatch() ||
            nowNs - entry.modifiedNs <= kStaleTemporaryAge)
            continue;
        (void)RemoveFile(info.absolutePath() + u'/' + entry.name);
    }
}

HookedReplacement ReplaceHooked(const QString& path, ReplacementHook* hook,
                                const std::function<std::int64_t()>& size,
                                const ReplaceOnce& replace) {
    RemoveStaleTemporaries(path, QDateTime::currentMSecsSinceEpoch() * 1'000'000);
    HookedReplacement result;
    std::function<void()> beforeRename;
    if (hook)
        beforeRename = [&] { result.keeping = hook->BeforeRename(path, size()); };
    for (int attempt = 0;; ++attempt) {
        result.keeping = {};
        result.replacement = replace(beforeRename);
        if (result.replacement.outcome != FileReplacement::Outcome::Failed) {
            result.outOfRoom = false;
            return result;
        }
        result.outOfRoom = OutOfRoom(result.replacement.error, path, size());
        if (!result.outOfRoom || attempt > 0 || !hook || !hook->MakeRoom(path, size()))
            return result;
    }
}
