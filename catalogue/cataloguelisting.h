#pragma once

#include "cataloguelayout.h"
#include "inistore.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// One grid row: the cells of columns 0, 1 and 2, and what identifies the item behind them:
// the number N of the section "item"N it was read from (column 2 shows the item's own "num",
// which a hand edit may have spoilt), and the section's digest when it was read, which tells
// whether another program has changed the item since.
struct ItemRow {
    QString name;
    QString quantity;
    QString number;
    int itemNo = 0;
    std::uint64_t digest = 0;
    bool operator==(const ItemRow&) const = default;
};

// The tag filter's entries: "Все", then every global tag in order ("Ошибка" for a missing
// one), TagEntryCount of them.
QStringList TagEntries(const IniStore& store);

// Item N's row; a missing key reads as "0".
ItemRow ReadItemRow(const IniStore& store, int itemNo);

class CatalogueIndex;
// The row of the listed item at position (CatalogueIndex::Listed), as ReadItemRow reads it.
ItemRow IndexedItemRow(const CatalogueIndex& index, std::uint32_t position);

// Appends item N's row to rows.
void AddItemRow(std::vector<ItemRow>& rows, const IniStore& store, int itemNo);

// Whether item N carries the global tag at tagPosition. Every item tag below the item's count
// is compared, exactly; a missing wanted tag reads as "Заданный", a missing item tag as
// "Полученный".
bool ItemCarriesTag(const IniStore& store, int itemNo, int tagPosition);

// The rows of the grid, in item-number order, for the tag filter's selected entry (-1 when
// none is selected, 0 for "Все": every item): the items of ListedItemNumbers.
std::vector<ItemRow> ListItems(const IniStore& store, int selectedEntry);
