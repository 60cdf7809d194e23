#include "filehistory.h"

#include "fileaccess.h"
#include "versionthinning.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

const QString kOff = QStringLiteral("off");
const QString kTimeFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");

} // namespace

FileHistory::FileHistory(const QString& filePath) : file_(ReplacedFilePath(filePath)) {
    const QFileInfo info(file_);
    folder_ = info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral(".history");
}

bool FileHistory::Off() const {
    return QFileInfo::exists(folder_ + u'/' + kOff);
}

QString FileHistory::VersionName(std::int64_t utcSeconds, std::int64_t sequence) {
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).toString(kTimeFormat) + u'-' +
           QStringLiteral("%1").arg(sequence, 6, 10, QChar(u'0')) + QStringLiteral(".ini");
}

std::optional<FileHistory::Version> FileHistory::ParseVersionName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{8}T\\d{6}Z)-(\\d{1,18})\\.ini$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(match.captured(1), kTimeFormat);
    if (!time.isValid())
        return std::nullopt;
    time.setTimeSpec(Qt::UTC);
    Version version;
    version.name = name;
    version.utcSeconds = time.toSecsSinceEpoch();
    version.sequence = match.captured(2).toLongLong();
    return version;
}

std::vector<FileHistory::Version> FileHistory::Versions() const {
    std::vector<Version> versions;
    for (const FolderEntry& entry : ListFolder(folder_)) {
        if (entry.kind != FolderEntry::Kind::RegularFile)
            continue;
        std::optional<Version> version = ParseVersionName(entry.name);
        if (!version)
            continue;
        version->path = folder_ + u'/' + entry.name;
        version->size = entry.size;
        version->owner = entry.owner;
        versions.push_back(std::move(*version));
    }
    std::ranges::sort(versions, [](const Version& a, const Version& b) {
        return std::pair(a.utcSeconds, a.sequence) < std::pair(b.utcSeconds, b.sequence);
    });
    return versions;
}

std::optional<std::uint32_t> FileHistory::Keeper() const {
    const std::optional<std::uint32_t> owner = OwnerOf(file_);
    return owner ? owner : OwnerOf(folder_);
}

std::optional<FileHistory::Version> FileHistory::Find(const QString& reference) const {
    const std::vector<Version> versions = Versions();
    bool isNumber = false;
    const std::int64_t sequence = reference.toLongLong(&isNumber);
    const QString name =
        reference.endsWith(QLatin1String(".ini")) ? reference : reference + QStringLiteral(".ini");
    for (const Version& version : versions)
        if ((isNumber && version.sequence == sequence) || version.name == name)
            return version;
    return std::nullopt;
}

ReplacementHook::Keeping FileHistory::KeepCurrent(std::int64_t now, std::int64_t newSize) const {
    using Outcome = Keeping::Outcome;
    if (Off())
        return {Outcome::Off, {}, 0, {}};
    const FileStamp current = StampOf(file_);
    if (current.state != FileStamp::State::Present)
        return {Outcome::NoFile, {}, 0, {}};
    if (const int error = MakeFolder(folder_, file_); error != 0)
        return {Outcome::Failed, {}, error, folder_};
    RemovePartialCopies();
    std::vector<Version> versions = Versions();
    Keeping keeping;
    if (!versions.empty() && SameBytes(file_, versions.back().path)) {
        keeping = {Outcome::Same, versions.back().path, 0, {}};
    } else {
        // A version is dated by when it was written; a clock set back, or a file given an old
        // time by hand, must not put it before the versions kept earlier.
        std::int64_t time = current.modifiedNs / 1'000'000'000;
        std::int64_t sequence = 1;
        if (!versions.empty()) {
            time = std::max(time, versions.back().utcSeconds);
            sequence = versions.back().sequence + 1;
        }
        Version version;
        version.name = VersionName(time, sequence);
        version.path = folder_ + u'/' + version.name;
        version.utcSeconds = time;
        version.sequence = sequence;
        version.size = current.size;
        bool linked = false;
        if (const int error = LinkOrCopyFile(file_, version.path, &linked); error != 0)
            return {Outcome::Failed, {}, error, folder_};
        // A copy made by root stays the keeper's, as the file it copies is, or the readers
        // would leave it out.
        if (!linked)
            (void)GiveOwnerOf(version.path, file_);
        keeping = {Outcome::Kept, version.path, 0, {}};
        versions.push_back(std::move(version));
    }
    std::vector<VersionThinning::Version> times;
    times.reserve(versions.size());
    for (const Version& version : versions)
        times.push_back({version.utcSeconds, version.size});
    // Measured against the larger of the old and the new file, so that a catalogue replaced by a
    // small one by mistake does not take its own past with it.
    const std::vector<bool> kept =
        VersionThinning::Kept(times, std::max(current.size, newSize), now);
    for (size_t i = 0; i < versions.size(); ++i)
        if (!kept[i])
            (void)RemoveFile(versions[i].path); // one left behind is thinned at the next save
    return keeping;
}

bool FileHistory::MakeRoom(std::int64_t needed) const {
    const std::vector<Version> versions = Versions();
    bool removed = false;
    for (size_t i = 0; i + 1 < versions.size(); ++i) {
        const std::int64_t free = FreeBytesAt(folder_);
        if (free >= 0 && free >= 2 * needed)
            break;
        removed = RemoveFile(versions[i].path) == 0 || removed;
    }
    return removed;
}

void FileHistory::RemovePartialCopies() const {
    // Copies are made under the file's lock, which the caller holds: a partial one standing now
    // was left by a writer stopped in the middle, and is never renamed into a version.
    for (const FolderEntry& entry : ListFolder(folder_)) {
        if (entry.kind == FolderEntry::Kind::Other || !entry.name.startsWith(u'.') ||
            !entry.name.endsWith(QLatin1String(".part")))
            continue;
        const QString name = entry.name.mid(1, entry.name.size() - 6);
        if (ParseVersionName(name))
            (void)RemoveFile(folder_ + u'/' + entry.name);
    }
}
