/*
 * Builds the tag filter's entries and the grid's rows, from the CatalogueIndex when the store has
 * one and otherwise by reading the store key by key under a Snapshot. Both paths must give equal
 * results, so a change to the defaults, the row's fields or the tag rule on one side has to be
 * matched on the other. Filter entries are numbered one above tag positions, because entry 0 shows
 * every item.
 */
#include "cataloguelisting.h"

#include "catalogueindex.h"

QStringList TagEntries(const IniStore& store) {
    if (const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store))
        return index->TagEntries();
    const IniStore::Snapshot snapshot(store);
    QStringList entries{kEveryItemEntry};
    const int count = TagEntryCount(store);
    for (int k = 0; k < count; ++k)
        entries.append(store.ReadString(kTags, TagKey(k), kMissingEntry));
    return entries;
}

ItemRow ReadItemRow(const IniStore& store, int itemNo) {
    const QString section = ItemSection(itemNo);
    const QString& missing = kMissingValue;
    // The initialisers follow ItemRow's field order and run left to right, so the digest is read
    // after the cells.
    return {store.ReadString(section, kName, missing), store.ReadString(section, kCount, missing),
            store.ReadString(section, kNumber, missing), itemNo, store.SectionDigest(section)};
}

void AddItemRow(std::vector<ItemRow>& rows, const IniStore& store, int itemNo) {
    rows.push_back(ReadItemRow(store, itemNo));
}

// An item whose count is zero or less has no positions and carries no tag. With a count of 1000000
// and two keys present, at most three comparisons are made.
bool ItemCarriesTag(const IniStore& store, int itemNo, int tagPosition) {
    const QString section = ItemSection(itemNo);
    const CountedPositions positions = ItemTagPositions(store, section);
    const QString wanted = store.ReadString(kTags, TagKey(tagPosition), kMissingWantedTag);
    // Every position below the count is compared; the absent ones all read as "Полученный",
    // so they are compared once, and a count far beyond the keys costs nothing.
    bool TagMatched = positions.missing && wanted == kMissingItemTag;
    for (const int j : positions.present)
        if (store.ReadString(section, TagKey(j), QString()) == wanted)
            TagMatched = true;
    return TagMatched;
}

// Fills the fields in the same order as ReadItemRow, since rows from either source are compared
// whole.
ItemRow IndexedItemRow(const CatalogueIndex& index, std::uint32_t position) {
    const CatalogueIndex::Item& item = index.Listed(position);
    using Key = CatalogueIndex::ItemKey;
    return {index.Value(item, Key::Name), index.Value(item, Key::Quantity),
            index.Value(item, Key::Number), item.itemNo, index.Digest(item)};
}

std::vector<ItemRow> ListItems(const IniStore& store, int selectedEntry) {
    if (const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store)) {
        std::vector<ItemRow> rows;
        const ItemPositions positions = index->Positions(selectedEntry);
        rows.reserve(positions.size());
        for (const std::uint32_t position : positions)
            rows.push_back(IndexedItemRow(*index, position));
        return rows;
    }
    const IniStore::Snapshot snapshot(store);
    std::vector<ItemRow> rows;
    for (const int n : ListedItemNumbers(store)) {
        // Entry 1 is tag0, hence the minus one; both -1 and 0 skip the tag test and let every
        // listed item through.
        if (selectedEntry < 1 || ItemCarriesTag(store, n, selectedEntry - 1))
            AddItemRow(rows, store, n);
    }
    return rows;
}
