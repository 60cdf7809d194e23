#pragma once

#include "inistore.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>
#include <vector>

// Where the catalogue keeps what: section "global" (qnt, tagsqnt), section "tags" (tag0 ...),
// and one section "item<N>" per item (num, name, qnt, tagsqnt, tag0 ...). Every reader and
// writer of the catalogue takes its names, its numbering and its counts from here.
inline const QString kGlobal = QStringLiteral("global");
inline const QString kTags = QStringLiteral("tags");
inline const QString kCount = QStringLiteral("qnt");
inline const QString kTagCount = QStringLiteral("tagsqnt");
inline const QString kName = QStringLiteral("name");
inline const QString kNumber = QStringLiteral("num");
inline const QString kItemPrefix = QStringLiteral("item");
inline const QString kTagPrefix = QStringLiteral("tag");

// The same names folded, as bytes of the file: readers of the file's text compare with these.
namespace HeldName {
inline constexpr std::string_view kGlobal = "global";
inline constexpr std::string_view kTags = "tags";
inline constexpr std::string_view kCount = "qnt";
inline constexpr std::string_view kTagCount = "tagsqnt";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kNumber = "num";
inline constexpr std::string_view kItemPrefix = "item";
inline constexpr std::string_view kTagPrefix = "tag";
} // namespace HeldName

// The tag filter's first entry, under which every listed item shows.
inline const QString kEveryItemEntry = QStringLiteral("Все");

// What a listing shows for what is missing: a cell whose key is absent, a global tag the
// filter offers that [tags] lacks, and the texts a missing wanted tag and a missing item tag
// read as, which differ so that two missing keys never match each other.
inline const QString kMissingValue = QStringLiteral("0");
inline const QString kMissingEntry = QStringLiteral("Ошибка");
inline const QString kMissingWantedTag = QStringLiteral("Заданный");
inline const QString kMissingItemTag = QStringLiteral("Полученный");

// The tag filter holds no more entries than this: a gap below the global tag count shows as
// an entry of its own, and a few bytes must not ask for billions of them.
constexpr int kMostTagEntries = 65536;

// "item" + N and "tag" + k, the number in plain decimal.
QString ItemSection(int itemNo);
QString TagKey(int position);

// The item number N of a section name "item"+N, or the position k of a key name "tag"+k, as
// the writers name them: decimal without leading zeros, within int; N from 1, k from 0. The
// name is taken as given: callers fold its case first. std::nullopt for any other name.
std::optional<int> ItemNumberOf(QStringView foldedName);
std::optional<int> TagPositionOf(QStringView foldedName);

// The stored number of items, global/qnt (0 when missing or not a number).
int StoredItemCount(const IniStore& store);

// The items a listing visits, ascending: every N with a section "item"N present and
// 1 <= N <= global/qnt. A missing section below the count is no item.
std::vector<int> ListedItemNumbers(const IniStore& store);

// The highest N of an item section present, or 0 when there is none.
int HighestItemSection(const IniStore& store);

// The positions of a tag list that count: the keys "tag"k present with k below the list's
// count, ascending, and whether some position below the count has no key (it then reads
// as its default, which a comparison must still see).
struct CountedPositions {
    std::vector<int> present;
    bool missing = false;
};
CountedPositions PositionsBelow(const std::vector<int>& keyPositions, int count);

// An item's tag list: positions below its tagsqnt (0 when missing or not a number).
CountedPositions ItemTagPositions(const IniStore& store, const QString& section);

// The number of entries the tag filter shows after "Все": global/tagsqnt, but no further
// than the highest "tag"k present in [tags] and no more than kMostTagEntries.
int TagEntryCount(const IniStore& store);
