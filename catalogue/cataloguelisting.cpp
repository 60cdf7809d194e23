#include "cataloguelisting.h"

#include <algorithm>

int BoundedCount(const IniStore& store, int storedCount, int countPresent) {
    return std::min({storedCount, countPresent, store.LineCount()});
}

int TagCountPresent(const std::vector<int>& positions) {
    return positions.empty() ? 0 : positions.back() + 1;
}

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
    const std::vector<int> present = store.KeyNumbers(kTags, QStringLiteral("tag"));
    const int count =
        BoundedCount(store, store.ReadInteger(kGlobal, kTagCount, 0), TagCountPresent(present));
    for (int k = 0; k < count; ++k)
        entries.append(store.ReadString(kTags, TagKey(k), QStringLiteral("Ошибка")));
    return entries;
}

int StoredItemCount(const IniStore& store) {
    return store.ReadInteger(kGlobal, kCount, 0);
}

ItemRow ReadItemRow(const IniStore& store, int itemNo) {
    const QString section = ItemSection(itemNo);
    const QString missing = QStringLiteral("0");
    return {store.ReadString(section, kName, missing), store.ReadString(section, kCount, missing),
            store.ReadString(section, kNumber, missing), itemNo, store.SectionDigest(section)};
}

void AddItemRow(std::vector<ItemRow>& rows, const IniStore& store, int itemNo) {
    rows.push_back(ReadItemRow(store, itemNo));
}

bool ItemCarriesTag(const IniStore& store, int itemNo, int tagPosition) {
    const QString section = ItemSection(itemNo);
    const int stored = store.ReadInteger(section, kTagCount, 0);
    if (stored <= 0)
        return false;
    const std::vector<int> present = store.KeyNumbers(section, QStringLiteral("tag"));
    const int count = BoundedCount(store, stored, TagCountPresent(present));
    const QString wanted = store.ReadString(kTags, TagKey(tagPosition), QStringLiteral("Заданный"));
    // Every position below the count is compared; the absent ones all read as "Полученный",
    // so they are compared once, and a count far beyond the keys costs nothing.
    bool TagMatched = false;
    int compared = 0;
    for (const int j : present) {
        if (j >= count)
            break;
        ++compared;
        if (store.ReadString(section, TagKey(j), QString()) == wanted)
            TagMatched = true;
    }
    if (compared < count && wanted == QStringLiteral("Полученный"))
        TagMatched = true;
    return TagMatched;
}

std::vector<ItemRow> ListItems(const IniStore& store, int selectedEntry) {
    const IniStore::Snapshot snapshot(store);
    std::vector<ItemRow> rows;
    const int count = BoundedCount(store, StoredItemCount(store),
                                   std::max(store.HighestSectionNumber(QStringLiteral("item")), 0));
    for (int n = 1; n <= count; ++n) {
        if (selectedEntry < 1 || ItemCarriesTag(store, n, selectedEntry - 1))
            AddItemRow(rows, store, n);
    }
    return rows;
}
