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
    catalogue.tags = TagEntries(store).mid(1);
    return catalogue;
}

namespace {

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
        QHash<QString, std::deque<size_t>> nowByKey;
        for (size_t j = 0; j < now.size(); ++j)
            if (!nowTaken[j])
                nowByKey[key(now[j])].push_back(j);
        for (size_t i = 0; i < old.size(); ++i) {
            if (partnerOfOld[i] != kNone)
                continue;
            const auto found = nowByKey.find(key(old[i]));
            if (found == nowByKey.end() || found->empty())
                continue;
            partnerOfOld[i] = found->front();
            nowTaken[found->front()] = true;
            found->pop_front();
        }
    };
    const auto whole = [](const ListedItem& item) {
        return item.name + u'\n' + item.quantity + u'\n' + item.tags.join(u'\n');
    };
    // An item that stayed put; then the item a deletion moved into the gap, which keeps its
    // content even where its name is not unique; then the same, changed where it stands; then
    // moved and changed; then renamed where it stands, keeping its quantity or its tags (with
    // all three new, it is another item).
    matchByNumber([](const ListedItem& a, const ListedItem& b) { return a == b; });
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
    std::ranges::stable_sort(items, {}, &std::pair<int, CatalogueChange>::first);
    for (auto& [number, change] : items)
        diff.changes.push_back(std::move(change));
    return diff;
}

namespace {

// The listed items at these positions of the index, with their tags read through the store.
ListedCatalogue ListedAt(const IniStore& store, const CatalogueIndex& index,
                         const std::vector<std::uint32_t>& positions) {
    ListedCatalogue listed;
    listed.items.reserve(positions.size());
    for (const std::uint32_t position : positions) {
        const ItemRow row = IndexedItemRow(index, position);
        listed.items.push_back(
            {row.itemNo, row.name, row.quantity, ItemTags(store, QString::number(row.itemNo))});
    }
    listed.tags = index.TagEntries().mid(1);
    return listed;
}

} // namespace

CatalogueDiff CompareStores(const IniStore& before, const IniStore& after) {
    const IniStore::Snapshot holdBefore(before);
    const IniStore::Snapshot holdAfter(after);
    const std::shared_ptr<const CatalogueIndex> was = CatalogueIndex::Of(before);
    const std::shared_ptr<const CatalogueIndex> is = CatalogueIndex::Of(after);
    if (!was || !is)
        return CompareCatalogues(ListCatalogue(before), ListCatalogue(after));
    // An item whose section holds the same lines under the same number lists the same: the
    // first matching step of CompareCatalogues pairs it, and nothing else can take it.
    std::vector<std::uint32_t> oldLeft;
    std::vector<std::uint32_t> newLeft;
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    while (i < was->ListedCount() || j < is->ListedCount()) {
        const bool hasOld = i < was->ListedCount();
        const bool hasNew = j < is->ListedCount();
        const int oldNo = hasOld ? was->Listed(i).itemNo : 0;
        const int newNo = hasNew ? is->Listed(j).itemNo : 0;
        if (hasOld && hasNew && oldNo == newNo) {
            if (was->Digest(was->Listed(i)) != is->Digest(is->Listed(j))) {
                oldLeft.push_back(i);
                newLeft.push_back(j);
            }
            ++i;
            ++j;
        } else if (hasOld && (!hasNew || oldNo < newNo)) {
            oldLeft.push_back(i++);
        } else {
            newLeft.push_back(j++);
        }
    }
    return CompareCatalogues(ListedAt(before, *was, oldLeft), ListedAt(after, *is, newLeft));
}

std::size_t ListedItemCount(const IniStore& store) {
    const IniStore::Snapshot hold(store);
    if (const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store))
        return index->ListedCount();
    return ListItems(store, 0).size();
}
