/*
 * Finds, checks, reads and compares the saved versions of a catalogue for the commands that work
 * with history. A reference becomes a version through PickVersion or NewestVersion, and
 * OpenVersion is the gate the readers pass: it refuses a file that is missing, irregular, owned by
 * someone else, replaced while being read, or not a catalogue. DigestVersion keeps a file stamp
 * next to its digest, so that CompareWithVersion can reopen the file later and know it is still
 * the same one. Refusals are thrown as OperationError, which callers may catch to skip a version.
 */
#include "historytools.h"

#include "fileaccess.h"
#include "operationerror.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

[[noreturn]] void Refuse(const FileHistory::Version& version, const QString& why) {
    throw OperationError(QStringLiteral("версия %1 (%2): %3; она не используется")
                             .arg(version.sequence)
                             .arg(version.path, why));
}

// Whether a reference names this version, as FileHistory::Find matches it.
bool Names(const QString& reference, const FileHistory::Version& version) {
    bool isNumber = false;
    const std::int64_t sequence = reference.toLongLong(&isNumber);
    // The suffix is optional in a reference, so a version's file name matches with or without
    // ".ini".
    const QString name =
        reference.endsWith(QLatin1String(".ini")) ? reference : reference + QStringLiteral(".ini");
    return (isNumber && version.sequence == sequence) || version.name == name;
}

// The version's file as it stands now, checked to be one the commands read but for its content.
FileStamp CheckedStamp(const FileHistory& history, const FileHistory::Version& version) {
    const FileStamp stamp = StampHere(version.path);
    if (stamp.state == FileStamp::State::Missing)
        Refuse(version, QStringLiteral("файл удалён"));
    if (stamp.state != FileStamp::State::Present)
        Refuse(version, QStringLiteral("это не обычный файл"));
    // The version must belong to the user history.Keeper() reports, whatever its content.
    if (history.Keeper() != version.owner)
        Refuse(version, QStringLiteral("файл принадлежит не владельцу каталога"));
    return stamp;
}

// A version holding no catalogue (an empty file, a cut or foreign one) restores nothing a
// keeper would want and lists as a catalogue with every item deleted.
bool ReadsAsCatalogue(const IniStore& store) {
    // Either a "global" section with a non-zero digest or at least one numbered "item" section is
    // enough, so a catalogue without items still passes.
    return !store.ReadFailed() && (store.SectionDigest(QStringLiteral("global")) != 0 ||
                                   !store.SectionNumbers(QStringLiteral("item")).empty());
}

} // namespace

bool IsVersionReference(const QString& argument) {
    // Eighteen digits at most, so the number fits a signed 64-bit integer, whose largest value has
    // nineteen.
    static const QRegularExpression number(QStringLiteral("^\\d{1,18}$"));
    if (number.match(argument).hasMatch())
        return true;
    return FileHistory::ParseVersionName(argument).has_value() ||
           FileHistory::ParseVersionName(argument + QStringLiteral(".ini")).has_value();
}

FileHistory::Version PickVersion(const FileHistory& history, const QString& reference) {
    if (const std::optional<FileHistory::Version> version = history.Find(reference))
        return *version;
    // A name that is there but is no regular file is refused saying so, not as missing.
    for (const FolderEntry& entry : ListFolder(history.Folder())) {
        // Reached only when Find gave nothing. The folder is searched for an entry of that name,
        // to tell a link or other irregular entry from a version that does not exist.
        std::optional<FileHistory::Version> named = FileHistory::ParseVersionName(entry.name);
        if (!named || !Names(reference, *named))
            continue;
        // Filled in here because Refuse prints the path.
        named->path = history.Folder() + u'/' + entry.name;
        Refuse(*named, entry.kind == FolderEntry::Kind::Link
                           ? QStringLiteral("это символическая ссылка")
                           : QStringLiteral("это не обычный файл"));
    }
    throw OperationError(
        QStringLiteral("нет версии «%1» в %2; список версий: lovard-catalogue history")
            .arg(reference, history.Folder()));
}

FileHistory::Version NewestVersion(const FileHistory& history) {
    const std::vector<FileHistory::Version> versions = history.Versions();
    // Versions() lists the oldest first, so the walk goes backwards and stops at the first version
    // that opens. The store is dropped at once; callers open the version again when they need it.
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
        try {
            (void)OpenVersion(history, *version);
            return *version;
        } catch (const OperationError&) {
            // Left out, as the listing leaves it out.
        }
    }
    throw OperationError(QStringLiteral("%1: сохранённых версий нет").arg(history.Folder()));
}

std::unique_ptr<IniStore> OpenVersion(const FileHistory& history,
                                      const FileHistory::Version& version) {
    // Stamped before the store reads and again after it; equal stamps tie the content to the file
    // that was checked.
    const FileStamp stamp = CheckedStamp(history, version);
    auto store = std::make_unique<IniStore>(version.path);
    // Worked out before the second stamp but acted on after it, so a file swapped during reading
    // is reported as replaced and not as damaged.
    const bool catalogue = ReadsAsCatalogue(*store);
    // The store opens the path again: what it read must be the file checked.
    if (StampHere(version.path) != stamp)
        Refuse(version, QStringLiteral("файл заменён во время чтения"));
    if (!catalogue)
        Refuse(version, QStringLiteral("файл не читается как каталог (пустой или повреждён)"));
    return store;
}

QByteArray ReadVersion(const FileHistory& history, const FileHistory::Version& version) {
    // Opened for its checks alone; the bytes returned come from the separate read below.
    const std::unique_ptr<IniStore> checked = OpenVersion(history, version);
    const FileStamp stamp = StampHere(version.path);
    // Read from the one file opened without following a link: what is restored is that file.
    OwnedFileContent read = ReadRegularFileHere(version.path);
    if (read.content.stamp.state != FileStamp::State::Present)
        Refuse(version, QStringLiteral("не удаётся прочитать"));
    // The stamp and owner that came with the bytes must match the checked file, otherwise the
    // bytes could belong to another one.
    if (read.content.stamp != stamp || read.owner != version.owner)
        Refuse(version, QStringLiteral("файл заменён во время чтения"));
    return std::move(read.content.bytes);
}

VersionDigest DigestVersion(const FileHistory::Version& version, const IniStore& opened) {
    // The stamp records which file the digest describes; CompareWithVersion compares it when it
    // reopens the version.
    return {version, StampHere(version.path), DigestCatalogue(opened)};
}

VersionDigest DigestVersion(const FileHistory& history, const FileHistory::Version& version) {
    const std::unique_ptr<IniStore> store = OpenVersion(history, version);
    return DigestVersion(version, *store);
}

CatalogueDiff CompareWithVersion(const FileHistory& history, const VersionDigest& from,
                                 std::unique_ptr<IniStore> after,
                                 const CatalogueDigest& afterDigest) {
    // The digests alone tell which items differ, so only those are listed in full from either
    // side.
    const DifferingItems differing = FindDifferingItems(from.digest, afterDigest);
    const ListedCatalogue now = ListCatalogueItems(*after, differing.after);
    // Released before the older version is opened, so that two stores are not held at once.
    after.reset();
    ListedCatalogue was;
    // The tags come from the digest, so the older file need not be reopened when no item on its
    // side differs, as when items were only added.
    was.tags = from.digest.tags;
    if (!differing.before.empty()) {
        const std::unique_ptr<IniStore> store = OpenVersion(history, from.version);
        // The item numbers were found in the digested file and mean nothing in another, so a
        // changed stamp stops the comparison.
        if (StampHere(from.version.path) != from.stamp)
            Refuse(from.version, QStringLiteral("файл заменён во время чтения"));
        was.items = ListCatalogueItems(*store, differing.before).items;
    }
    return CompareCatalogues(was, now);
}

QString ChangeSummary(const CatalogueDiff& diff) {
    // Two added, one removed and three changed give "+2 −1 ~3".
    return QStringLiteral("+%1 \u2212%2 ~%3").arg(diff.added).arg(diff.removed).arg(diff.changed);
}

QString LocalTime(std::int64_t utcSeconds) {
    // Versions keep UTC seconds; the text is in the time zone of the machine running the tool.
    return QDateTime::fromSecsSinceEpoch(utcSeconds)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString VersionLabel(const FileHistory::Version& version) {
    return QString::number(version.sequence);
}
