#pragma once

#include "inistore.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Catalogue layout: section "global" (qnt, tagsqnt), section "tags" (tag0 ...), and one
// section "item<N>" per item (num, name, qnt, tagsqnt, tag0 ...), numbered from 1.
inline const QString kGlobal = QStringLiteral("global");
inline const QString kTags = QStringLiteral("tags");
inline const QString kCount = QStringLiteral("qnt");
inline const QString kTagCount = QStringLiteral("tagsqnt");
inline const QString kName = QStringLiteral("name");
inline const QString kNumber = QStringLiteral("num");
QString ItemSection(int itemNo);
QString ItemSection(const QString& itemNo);
QString TagKey(int position);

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

// A count stored in the file (global/qnt, a tagsqnt), bounded by the entries present: the
// highest item N with a section "item"N, or the highest k + 1 with a key "tag"k (countPresent).
// A gap below it reads as missing keys. Never more than the file has lines either, so that a
// few bytes cannot ask for billions of rows.
int BoundedCount(const IniStore& store, int storedCount, int countPresent);

// The count of positions present among "tag"k keys: the highest k + 1, or 0.
int TagCountPresent(const std::vector<int>& positions);

// The tag filter's entries: "Все", then every global tag in order ("Ошибка" for a missing
// one), up to the bounded count.
QStringList TagEntries(const IniStore& store);

// The stored number of items, global/qnt (0 when missing).
int StoredItemCount(const IniStore& store);

// Item N's row; a missing key reads as "0".
ItemRow ReadItemRow(const IniStore& store, int itemNo);

// Appends item N's row to rows.
void AddItemRow(std::vector<ItemRow>& rows, const IniStore& store, int itemNo);

// Whether item N carries the global tag at tagPosition. Every item tag is compared, exactly;
// a missing wanted tag reads as "Заданный", a missing item tag as "Полученный".
bool ItemCarriesTag(const IniStore& store, int itemNo, int tagPosition);

// The rows of the grid, in item-number order, for the tag filter's selected entry (-1 when
// none is selected, 0 for "Все": every item). Item numbers run up to the bounded count.
std::vector<ItemRow> ListItems(const IniStore& store, int selectedEntry);
