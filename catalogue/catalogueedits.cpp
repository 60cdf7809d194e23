#include "catalogueedits.h"

#include "cataloguelisting.h"
#include "operationerror.h"

#include "operationerror.h"

#include <algorithm>
#include <limits>

namespace {

const QString TagPrefix = QStringLiteral("tag");

// A count raised by one. At the largest number there is no next one: the save is refused,
// and as it runs in a batch nothing of it is written.
int Next(int count) {
    if (count == std::numeric_limits<int>::max())
        throw OperationError(QStringLiteral("Too many tags"));
    return count + 1;
}

// The tag registration of one save: the global count is read once at the start of the save
// and carried from tag to tag, so a tag registered earlier in the same save is found again.
class TagRegistration {
public:
    TagRegistration(IniStore& store, QString section)
        : store_(store), section_(std::move(section)),
          GlobalTagCount(store.ReadInteger(kGlobal, kTagCount, 0)) {}

    void RegisterItemTag(const QString& tag) {
        bool TagMatched = false;
        // Every entry is compared, up to the bounded count: a corrupt count must not make a
        // save loop billions of times.
        const int known = BoundedCount(store_, GlobalTagCount,
                                       TagCountPresent(store_.KeyNumbers(kTags, TagPrefix)));
        for (int i = 0; i < known; ++i)
            if (store_.ReadString(kTags, TagKey(i), QString()) == tag)
                TagMatched = true;
        if (!TagMatched) {
            GlobalTagCount = Next(GlobalTagCount);
            store_.WriteInteger(kGlobal, kTagCount, GlobalTagCount);
            store_.WriteString(kTags, TagKey(GlobalTagCount - 1), tag);
        }
        ItemTagCount = Next(ItemTagCount);
        store_.WriteInteger(section_, kTagCount, ItemTagCount);
        store_.WriteString(section_, TagKey(ItemTagCount - 1), tag);
    }

private:
    IniStore& store_;
    QString section_;
    int GlobalTagCount;
    int ItemTagCount = 0;
};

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
    const QString section = ItemSection(itemNo);
    const int count = BoundedCount(store, store.ReadInteger(section, kTagCount, 0),
                                   TagCountPresent(store.KeyNumbers(section, TagPrefix)));
    QStringList tags;
    for (int k = 0; k < count; ++k)
        tags.append(store.ReadString(section, TagKey(k), QString()));
    return tags;
}

int NextItemNo(const IniStore& store) {
    const int count = StoredItemCount(store);
    if (count == std::numeric_limits<int>::max())
        throw OperationError(
            QStringLiteral("Unable to add an item: the catalogue already holds %1 items")
                .arg(count));
    // A negative count lists nothing; the new item must be one that a listing reaches.
    return std::max(count, 0) + 1;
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
    const QString section = ItemSection(itemNo);
    TagRegistration registration(store, section);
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
    return itemNo;
}

ItemEdit SaveItem(IniStore& store, int itemNo, std::uint64_t expectedDigest, const QString& name,
                  const QString& quantity, const QString& TagsText) {
    IniStore::Batch batch(store);
    if (!StillAsRead(store, itemNo, expectedDigest))
        return ItemEdit::CatalogueChanged;
    const QString section = ItemSection(itemNo);
    TagRegistration registration(store, section);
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
    const int lastItemNo = StoredItemCount(store);
    const QString deleted = ItemSection(itemNo);
    const QString last = ItemSection(lastItemNo);
    store.WriteString(deleted, kName, store.ReadString(last, kName, QString()));
    // The quantity is copied as the text it is: read as a number, "много" would become 0.
    store.WriteString(deleted, kCount, store.ReadString(last, kCount, QStringLiteral("0")));
    store.WriteInteger(deleted, kTagCount, store.ReadInteger(last, kTagCount, 0));
    const int tagCount = BoundedCount(store, store.ReadInteger(deleted, kTagCount, 0),
                                      TagCountPresent(store.KeyNumbers(last, TagPrefix)));
    for (int i = 0; i < tagCount; ++i)
        store.WriteString(deleted, TagKey(i), store.ReadString(last, TagKey(i), QString()));
    store.EraseSection(last);
    store.WriteInteger(kGlobal, kCount, lastItemNo - 1);
    batch.Commit();
    return ItemEdit::Done;
}
