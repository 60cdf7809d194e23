#include "cataloguelisting.h"

#include <algorithm>

namespace {

const QString kGlobal = QStringLiteral("global");
const QString kTags = QStringLiteral("tags");
const QString kCount = QStringLiteral("qnt");
const QString kTagCount = QStringLiteral("tagsqnt");

// A count read from the file, but never more than the file can hold: a corrupt or hostile
// count must not make a listing loop billions of times.
int Bounded(int storedCount, int entriesInFile) {
    return std::min(storedCount, entriesInFile);
}

} // namespace

QString ItemSection(int itemNo) {
    return QStringLiteral("item") + QString::number(itemNo);
}

QString ItemSection(const QString& itemNo) {
    return QStringLiteral("item") + itemNo;
}

QString TagKey(int position) {
    return QStringLiteral("tag") + QString::number(position);
}

QStringList TagEntries(const IniStore& store) {
    const IniStore::Snapshot snapshot(store);
    QStringList entries{QStringLiteral("Все")};
    for (int k = 0; k < Bounded(store.ReadInteger(kGlobal, kTagCount, 0), store.KeyCount(kTags));
         ++k)
        entries.append(store.ReadString(kTags, TagKey(k), QStringLiteral("Ошибка")));
    return entries;
}

int StoredItemCount(const IniStore& store) {
    return store.ReadInteger(kGlobal, kCount, 0);
}

ItemRow ReadItemRow(const IniStore& store, int itemNo) {
    const QString section = ItemSection(itemNo);
    const QString missing = QStringLiteral("0");
    return {store.ReadString(section, QStringLiteral("name"), missing),
            store.ReadString(section, kCount, missing),
            store.ReadString(section, QStringLiteral("num"), missing), itemNo,
            store.SectionDigest(section)};
}

void AddItemRow(std::vector<ItemRow>& rows, const IniStore& store, int itemNo) {
    rows.push_back(ReadItemRow(store, itemNo));
}

bool ItemCarriesTag(const IniStore& store, int itemNo, int tagPosition) {
    const QString section = ItemSection(itemNo);
    bool matched = false;
    for (int j = 0; j < Bounded(store.ReadInteger(section, kTagCount, 0), store.KeyCount(section));
         ++j) {
        const QString wanted =
            store.ReadString(kTags, TagKey(tagPosition), QStringLiteral("Заданный"));
        const QString carried = store.ReadString(section, TagKey(j), QStringLiteral("Полученный"));
        if (wanted == carried)
            matched = true;
    }
    return matched;
}

std::vector<ItemRow> ListItems(const IniStore& store, int selectedEntry) {
    const IniStore::Snapshot snapshot(store);
    std::vector<ItemRow> rows;
    for (int n = 1; n <= Bounded(StoredItemCount(store), store.SectionCount()); ++n) {
        if (selectedEntry < 1 || ItemCarriesTag(store, n, selectedEntry - 1))
            AddItemRow(rows, store, n);
    }
    return rows;
}
