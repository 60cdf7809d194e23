#include "catalogueedits.h"

#include "cataloguelisting.h"
#include "operationerror.h"
#include "tagregistration.h"

#include <algorithm>
#include <limits>

namespace {

// The window acts on an item only while the file still holds it as the window read it, and
// while the count still reaches it: another program may have changed, moved or removed it.
bool StillAsRead(const IniStore& store, int itemNo, std::uint64_t digest) {
    return itemNo >= 1 && itemNo <= StoredItemCount(store) &&
           store.SectionDigest(ItemSection(itemNo)) == digest;
}

} // namespace

QStringList SplitTagLine(const QString& line) {
    QStringList tags;
    QString rest = line;
    for (qsizetype comma = rest.indexOf(u','); comma >= 0; comma = rest.indexOf(u',')) {
        tags.append(rest.left(comma));
        rest.remove(0, comma + 2);
    }
    tags.append(rest);
    return tags;
}

QString JoinTagLine(const QStringList& tags) {
    return tags.join(QStringLiteral(", "));
}

QStringList ItemTags(const IniStore& store, const QString& itemNo) {
    const QString section = kItemPrefix + itemNo;
    QStringList tags;
    for (const int k : ItemTagPositions(store, section).present)
        tags.append(store.ReadString(section, TagKey(k), QString()));
    return tags;
}

void VisitItemTags(const IniStore& store, int itemNo,
                   const std::function<void(const QString&)>& visit) {
    const QString section = ItemSection(itemNo);
    for (const int k : ItemTagPositions(store, section).present)
        visit(store.ReadString(section, TagKey(k), QString()));
}

int NextItemNo(const IniStore& store) {
    // After every item section present, so that a new item never writes over one that the
    // count hides; the count is raised to it, and such sections are listed again.
    const int highest = std::max({StoredItemCount(store), HighestItemSection(store), 0});
    if (highest == std::numeric_limits<int>::max())
        throw OperationError(
            QStringLiteral("Unable to add an item: the catalogue already holds %1 items")
                .arg(highest));
    return highest + 1;
}

std::optional<OpenedItem> OpenItem(const IniStore& store, int itemNo,
                                   std::uint64_t expectedDigest) {
    const IniStore::Snapshot snapshot(store);
    if (!StillAsRead(store, itemNo, expectedDigest))
        return std::nullopt;
    const ItemRow row = ReadItemRow(store, itemNo);
    return OpenedItem{row.name, row.quantity, ItemTags(store, QString::number(itemNo)), row.digest};
}

int SaveNewItem(IniStore& store, const QString& name, const QString& quantity,
                const QString& TagsText) {
    return SaveNewItem(store, name, quantity, SplitTagLine(TagsText));
}

int SaveNewItem(IniStore& store, const QString& name, const QString& quantity,
                const QStringList& tags) {
    IniStore::Batch batch(store);
    const int itemNo = NextItemNo(store);
    WriteNewItem(store, itemNo, name, quantity, tags);
    batch.Commit();
    return itemNo;
}

void WriteNewItem(IniStore& store, int itemNo, const QString& name, const QString& quantity,
                  const QString& TagsText) {
    WriteNewItem(store, itemNo, name, quantity, SplitTagLine(TagsText));
}

void WriteNewItem(IniStore& store, int itemNo, const QString& name, const QString& quantity,
                  const QStringList& tags) {
    IniStore::Batch batch(store);
    TagRegistration registration(store);
    WriteNewItem(store, itemNo, name, quantity, tags, registration);
    batch.Commit();
}

void WriteNewItem(IniStore& store, int itemNo, const QString& name, const QString& quantity,
                  const QStringList& tags, TagRegistration& registration) {
    IniStore::Batch batch(store);
    const QString section = ItemSection(itemNo);
    registration.BeginItem(section);
    store.WriteString(kGlobal, kCount, QString::number(itemNo));
    // The section may hold an older item's keys; without a count of its own it would show them.
    if (tags.isEmpty())
        store.WriteInteger(section, kTagCount, 0);
    for (const QString& CurrentTag : tags)
        registration.RegisterItemTag(CurrentTag);
    store.WriteString(section, kNumber, QString::number(itemNo));
    store.WriteString(section, kName, name);
    store.WriteString(section, kCount, quantity);
    batch.Commit();
}

ItemEdit SaveItem(IniStore& store, int itemNo, std::uint64_t expectedDigest, const QString& name,
                  const QString& quantity, const QString& TagsText) {
    IniStore::Batch batch(store);
    if (!StillAsRead(store, itemNo, expectedDigest))
        return ItemEdit::CatalogueChanged;
    const QString section = ItemSection(itemNo);
    TagRegistration registration(store);
    registration.BeginItem(section);
    for (const QString& CurrentTag : SplitTagLine(TagsText))
        registration.RegisterItemTag(CurrentTag);
    store.WriteString(section, kName, name);
    store.WriteString(section, kCount, quantity);
    batch.Commit();
    return ItemEdit::Done;
}

ItemEdit DeleteItem(IniStore& store, int itemNo, std::uint64_t expectedDigest) {
    IniStore::Batch batch(store);
    if (!StillAsRead(store, itemNo, expectedDigest))
        return ItemEdit::CatalogueChanged;
    // The last item is the last one listed: a section missing at the count is no item.
    const std::vector<int> listed = ListedItemNumbers(store);
    if (listed.empty())
        return ItemEdit::CatalogueChanged;
    const int lastItemNo = listed.back();
    const QString deleted = ItemSection(itemNo);
    const QString last = ItemSection(lastItemNo);
    // A missing name is listed as "0"; copied as empty, the moved item would be listed blank.
    store.WriteString(deleted, kName, store.ReadString(last, kName, QStringLiteral("0")));
    // The quantity is copied as the text it is: read as a number, "много" would become 0.
    store.WriteString(deleted, kCount, store.ReadString(last, kCount, QStringLiteral("0")));
    // The tags that count are copied from tag0 on, so that a gap or a corrupt count in the
    // last item's list cannot make the copy run on, nor let the deleted item's own keys show.
    const QStringList tags = ItemTags(store, QString::number(lastItemNo));
    store.WriteInteger(deleted, kTagCount, static_cast<int>(tags.size()));
    for (qsizetype i = 0; i < tags.size(); ++i)
        store.WriteString(deleted, TagKey(static_cast<int>(i)), tags[i]);
    store.EraseSection(last);
    store.WriteInteger(kGlobal, kCount, lastItemNo - 1);
    batch.Commit();
    return ItemEdit::Done;
}
