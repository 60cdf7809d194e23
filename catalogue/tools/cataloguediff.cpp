/*
 * Reads catalogue stores into plain lists and finds what differs between two of them. The full
 * route has ListCatalogue read every listed item and CompareCatalogues pair the items and report
 * the changes. The brief route has DigestCatalogue keep a number and a digest for each item,
 * FindDifferingItems merge two such digests into the numbers that differ, and ListCatalogueItems
 * read those items in full, in the form CompareCatalogues takes. The brief route walks its lists
 * side by side, so it needs numbers in ascending order.
 */
#include "cataloguediff.h"

#include "catalogueedits.h"
#include "catalogueindex.h"
#include "cataloguelayout.h"
#include "cataloguelisting.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>

ListedCatalogue ListCatalogue(const IniStore& store) {
    const IniStore::Snapshot snapshot(store);
    ListedCatalogue catalogue;
    const std::vector<ItemRow> rows = ListItems(store, 0);
    catalogue.items.reserve(rows.size());
    for (const ItemRow& row : rows)
        catalogue.items.push_back(
            {row.itemNo, row.name, row.quantity, ItemTags(store, QString::number(row.itemNo))});
    // The first entry is left out; mid(1) of an empty list is an empty list, so no check is
    // needed.
    catalogue.tags = TagEntries(store).mid(1);
    return catalogue;
}

namespace {

// The sets only answer membership, while the loops run over the lists to keep their order. Going
// from a, b to b, c reports c added, then a removed; a mere change of order reports nothing.
void CompareTags(const QStringList& before, const QStringList& after, CatalogueDiff& diff) {
    const QSet<QString> had(before.begin(), before.end());
    const QSet<QString> has(after.begin(), after.end());
    for (const QString& tag : after)
        if (!had.contains(tag))
            diff.changes.push_back({CatalogueChange::Kind::TagAdded, tag, {}, {}});
    for (const QString& tag : before)
        if (!has.contains(tag))
            diff.changes.push_back({CatalogueChange::Kind::TagRemoved, tag, {}, {}});
}

} // namespace

CatalogueDiff CompareCatalogues(const ListedCatalogue& before, const ListedCatalogue& after) {
    CatalogueDiff diff;
    CompareTags(before.tags, after.tags, diff);

    const std::vector<ListedItem>& old = before.items;
    const std::vector<ListedItem>& now = after.items;
    constexpr size_t kNone = static_cast<size_t>(-1);
    // These two record the pairing and are set together, so a new item gets at most one old
    // partner and each later pass sees only what earlier ones left.
    std::vector<size_t> partnerOfOld(old.size(), kNone);
    std::vector<bool> nowTaken(now.size(), false);
    QHash<int, size_t> nowByNumber;
    for (size_t j = 0; j < now.size(); ++j)
        nowByNumber.insert(now[j].itemNo, j);

    // Pairs each unmatched old item with the unmatched new item of its number, if same says so.
    const auto matchByNumber = [&](const auto& same) {
        for (size_t i = 0; i < old.size(); ++i) {
            if (partnerOfOld[i] != kNone)
                continue;
            const auto found = nowByNumber.constFind(old[i].itemNo);
            if (found != nowByNumber.cend() && !nowTaken[*found] && same(old[i], now[*found])) {
                partnerOfOld[i] = *found;
                nowTaken[*found] = true;
            }
        }
    };
    // Pairs unmatched items of equal keys, the lowest numbers first.
    const auto matchByKey = [&](const auto& key) {
        // Built anew on each call, because earlier passes have taken items. Positions are queued
        // in list order, so the front is the earliest one still free.
        QHash<QString, std::deque<size_t>> nowByKey;
        for (size_t j = 0; j < now.size(); ++j)
            if (!nowTaken[j])
                nowByKey[key(now[j])].push_back(j);
        for (size_t i = 0; i < old.size(); ++i) {
            if (partnerOfOld[i] != kNone)
                continue;
            const auto found = nowByKey.find(key(old[i]));
            // A queue used up by earlier old items stays in the hash, so finding the key does not
            // yet mean an item is left.
            if (found == nowByKey.end() || found->empty())
                continue;
            partnerOfOld[i] = found->front();
            nowTaken[found->front()] = true;
            found->pop_front();
        }
    };
    const auto whole = [](const ListedItem& item) {
        // The line feeds keep the parts apart: name "a" with quantity "bc" must not give the key
        // of "ab" with "c".
        return item.name + u'\n' + item.quantity + u'\n' + item.tags.join(u'\n');
    };
    // An item that stayed put; then the item a deletion moved into the gap, which keeps its
    // content even where its name is not unique; then the same, changed where it stands; then
    // moved and changed; then renamed where it stands, keeping its quantity or its tags (with
    // all three new, it is another item).
    matchByNumber([](const ListedItem& a, const ListedItem& b) { return a == b; });
    // With 1 A, 2 B, 3 C before and 1 A, 2 C after, this pairs old 3 with new 2, leaving B as
    // removed. Were the rename pass run earlier, B and C of equal quantity would pair at number 2,
    // and C would be reported as removed.
    matchByKey(whole);
    matchByNumber([](const ListedItem& a, const ListedItem& b) { return a.name == b.name; });
    matchByKey([](const ListedItem& item) { return item.name; });
    matchByNumber([](const ListedItem& a, const ListedItem& b) {
        return a.quantity == b.quantity || a.tags == b.tags;
    });

    // Each item change with the number it is shown at, for the order.
    std::vector<std::pair<int, CatalogueChange>> items;
    for (size_t i = 0; i < old.size(); ++i) {
        if (partnerOfOld[i] == kNone) {
            items.push_back({old[i].itemNo, {CatalogueChange::Kind::Removed, {}, old[i], {}}});
            ++diff.removed;
            continue;
        }
        const ListedItem& was = old[i];
        const ListedItem& is = now[partnerOfOld[i]];
        // The number is not compared, so an item that only moved yields no change.
        if (was.name != is.name || was.quantity != is.quantity || was.tags != is.tags) {
            items.push_back({is.itemNo, {CatalogueChange::Kind::Changed, {}, was, is}});
            ++diff.changed;
        }
    }
    for (size_t j = 0; j < now.size(); ++j) {
        if (!nowTaken[j]) {
            items.push_back({now[j].itemNo, {CatalogueChange::Kind::Added, {}, {}, now[j]}});
            ++diff.added;
        }
    }
    // Stable, so at equal numbers the removals and changes stay ahead of additions: an item 4
    // replaced by another shows Removed, then Added.
    std::ranges::stable_sort(items, {}, &std::pair<int, CatalogueChange>::first);
    for (auto& [number, change] : items)
        diff.changes.push_back(std::move(change));
    return diff;
}

CatalogueDigest DigestCatalogue(const IniStore& store) {
    const IniStore::Snapshot hold(store);
    CatalogueDigest digest;
    if (const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store)) {
        digest.numbers.reserve(index->ListedCount());
        digest.digests.reserve(index->ListedCount());
        for (std::uint32_t position = 0; position < index->ListedCount(); ++position) {
            const CatalogueIndex::Item& item = index->Listed(position);
            // Number and digest are pushed as a pair in both branches, since FindDifferingItems
            // reads the two vectors by one position.
            digest.numbers.push_back(item.itemNo);
            digest.digests.push_back(index->Digest(item));
        }
        digest.tags = index->TagEntries().mid(1);
        return digest;
    }
    for (const ItemRow& row : ListItems(store, 0)) {
        digest.numbers.push_back(row.itemNo);
        digest.digests.push_back(row.digest);
    }
    digest.tags = TagEntries(store).mid(1);
    return digest;
}

// A merge of two ascending lists. With 1, 2, 4 before and 1, 3, 4 after, where only the digests of
// 4 differ, 1 is passed over, 2 goes to before, 3 to after and 4 to both.
DifferingItems FindDifferingItems(const CatalogueDigest& before, const CatalogueDigest& after) {
    DifferingItems differing;
    size_t i = 0;
    size_t j = 0;
    const size_t oldCount = before.numbers.size();
    const size_t newCount = after.numbers.size();
    while (i < oldCount || j < newCount) {
        if (i < oldCount && j < newCount && before.numbers[i] == after.numbers[j]) {
            if (before.digests[i] != after.digests[j]) {
                differing.before.push_back(before.numbers[i]);
                differing.after.push_back(after.numbers[j]);
            }
            ++i;
            ++j;
        } else if (i < oldCount && (j == newCount || before.numbers[i] < after.numbers[j])) {
            differing.before.push_back(before.numbers[i++]);
        } else {
            differing.after.push_back(after.numbers[j++]);
        }
    }
    return differing;
}

ListedCatalogue ListCatalogueItems(const IniStore& store, const std::vector<int>& numbers) {
    const IniStore::Snapshot hold(store);
    ListedCatalogue listed;
    listed.items.reserve(numbers.size());
    const auto add = [&](const ItemRow& row) {
        listed.items.push_back(
            {row.itemNo, row.name, row.quantity, ItemTags(store, QString::number(row.itemNo))});
    };
    // Both in number order: one walk picks the items wanted.
    size_t next = 0;
    if (const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store)) {
        for (std::uint32_t position = 0; position < index->ListedCount() && next < numbers.size();
             ++position) {
            const int itemNo = index->Listed(position).itemNo;
            // Passes wanted numbers that the catalogue does not list; they give no item and no
            // error. Wanting 2 and 5 from 1, 2, 3, 6 adds 2 alone, and the walk ends at 6.
            while (next < numbers.size() && numbers[next] < itemNo)
                ++next;
            if (next < numbers.size() && numbers[next] == itemNo)
                add(IndexedItemRow(*index, position));
        }
        listed.tags = index->TagEntries().mid(1);
        return listed;
    }
    for (const ItemRow& row : ListItems(store, 0)) {
        while (next < numbers.size() && numbers[next] < row.itemNo)
            ++next;
        if (next < numbers.size() && numbers[next] == row.itemNo)
            add(row);
    }
    // The global tags are given whole, whatever numbers are asked for, so comparing them needs no
    // other read.
    listed.tags = TagEntries(store).mid(1);
    return listed;
}
