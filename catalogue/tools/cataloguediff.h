#pragma once

#include "inistore.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// An item as the windows list it, for comparing two states of a catalogue.
struct ListedItem {
    int itemNo = 0; // the number of its section
    QString name;
    QString quantity;
    QStringList tags;
    bool operator==(const ListedItem&) const = default;
};

// The catalogue's items as the grid lists them under "Все", with their tags, and its global
// tags in the tag filter's order.
struct ListedCatalogue {
    std::vector<ListedItem> items;
    QStringList tags;
};
ListedCatalogue ListCatalogue(const IniStore& store);

// One difference between two states of a catalogue.
struct CatalogueChange {
    enum class Kind { TagAdded, TagRemoved, Added, Removed, Changed };
    Kind kind = Kind::Added;
    QString tag;                      // TagAdded, TagRemoved
    std::optional<ListedItem> before; // Removed, Changed
    std::optional<ListedItem> after;  // Added, Changed
};

struct CatalogueDiff {
    std::vector<CatalogueChange> changes;
    int added = 0;
    int removed = 0;
    int changed = 0;
};

// What changed from before to after: global tags added and removed, in the after (before) list's
// order, then items in number order (a removed item at its old number). Items are matched by
// number and name, so that the item a deletion moves into the gap keeps its identity: first an
// item unchanged at its number, then one unchanged at another number, then one of the same name
// at its number, then one of the same name elsewhere, then what is left at the same number with
// the same quantity or the same tags (a rename). An item matched whose name, quantity or tags
// differ is changed (its number alone changing is no change); what stays unmatched was added or
// removed.
CatalogueDiff CompareCatalogues(const ListedCatalogue& before, const ListedCatalogue& after);

// A catalogue's listed items in brief, to compare it with another without holding either: the
// number of each item ListCatalogue lists and the fingerprint of its section, and the global
// tags. About 12 bytes an item.
struct CatalogueDigest {
    std::vector<int> numbers;
    std::vector<std::uint64_t> digests;
    QStringList tags;
};
CatalogueDigest DigestCatalogue(const IniStore& store);

// The numbers of the items two catalogues list differently: an item whose section holds the
// same lines under the same number in both lists the same (the first matching step of
// CompareCatalogues pairs it, and nothing else can take it); every other item of each side.
struct DifferingItems {
    std::vector<int> before;
    std::vector<int> after;
};
DifferingItems FindDifferingItems(const CatalogueDigest& before, const CatalogueDigest& after);

// What ListCatalogue gives, but of its items only those with these numbers (ascending).
ListedCatalogue ListCatalogueItems(const IniStore& store, const std::vector<int>& numbers);
