/*
 * Answers a listing's questions (which items an entry holds, how wide the quantities run, what a
 * value or digest is) from offsets recorded in one kept text. CatalogueIndex::Of obtains the index
 * from a builder that observes the store, and the lookups then work on the index without asking
 * the store again. Positions turns an entry into a tag id, walks the items' tag ids for it, and
 * cuts the result at listedEnd_. Place and NoteListedQuantities fill the index and have to run
 * before the lookups that read their results. The searches and merges rely on the items, tag
 * positions and missing-tag items standing in ascending order.
 */
#include "catalogueindex.h"

#include "catalogueindexbuilder.h"
#include "cataloguelayout.h"
#include "inigrammar.h"

#include <algorithm>
#include <iterator>

std::shared_ptr<const CatalogueIndex> CatalogueIndex::Of(const IniStore& store) {
    // The cast gives null both for no observer and for one of another type; either way a new
    // builder is made.
    auto* builder = dynamic_cast<CatalogueIndexBuilder*>(store.Observer());
    if (!builder) {
        auto made = std::make_shared<CatalogueIndexBuilder>();
        builder = made.get();
        // The raw builder pointer is used after this move, so it relies on the store holding on to
        // the observer.
        store.Observe(std::move(made));
    }
    // Any call brings the store up to the file: a changed file is split again, and told.
    (void)store.ReadFailed();
    if (!builder->Built()) {
        // Told of writes that came to nothing (a batch that wrote no change): told the text
        // again, when it is still the one read.
        store.Observe(builder->shared_from_this());
    }
    return builder->Built();
}

std::vector<std::uint32_t> CatalogueIndex::Carriers(std::int32_t tagId) const {
    std::vector<std::uint32_t> carriers;
    if (tagId < 0 || carriedStarts_.empty())
        return carriers;
    // The tags stand item after item: a match's item is found by walking the starts along with
    // the matches, once over both.
    const std::uint32_t* const starts = carriedStarts_.data();
    // The offset just past the last listed item's tags, so items above the stored count are never
    // walked.
    const std::size_t end = starts[listedEnd_];
    const auto wanted = static_cast<std::uint32_t>(tagId);
    carriedTags_.Visit([&](const auto& ids) {
        const auto* const tags = ids.data();
        std::uint32_t item = 0;
        for (std::size_t p = 0; p < end; ++p) {
            if (tags[p] != wanted)
                continue;
            // With starts 0, 2, 2, 5 a match at p = 3 moves item from 0 past the tagless item 1 to
            // item 2, whose range ends at 5. The walk stays within starts because p is below end.
            while (starts[item + 1] <= p)
                ++item;
            // An item holds an id once at most, so the list comes out ascending without repeats,
            // as the union and the cut in Positions need.
            carriers.push_back(item);
        }
    });
    return carriers;
}

CatalogueIndex::EntryTag CatalogueIndex::TagOfEntry(int selectedEntry) const {
    // Entry 0 stands for every item, so entry 1 is the tag at position 0.
    const int wanted = selectedEntry - 1;
    const auto tag = std::lower_bound(
        globalTags_.begin(), globalTags_.end(), wanted,
        [](const GlobalTag& each, int position) { return each.position < position; });
    if (tag == globalTags_.end() || tag->position != wanted)
        return {missingWantedTagId_, false};
    return {tag->tagId, tag->readsAsMissingItemTag};
}

ItemPositions CatalogueIndex::Positions(int selectedEntry) const {
    if (selectedEntry < 1)
        return ItemPositions::All(static_cast<std::uint32_t>(listedEnd_));
    const EntryTag wanted = TagOfEntry(selectedEntry);
    std::vector<std::uint32_t> positions = Carriers(wanted.tagId);
    if (wanted.withMissing) {
        std::vector<std::uint32_t> both;
        // Carriers 1, 4 and missing-tag items 4, 6 give 1, 4, 6; with five listed items the cut
        // below then drops 6.
        std::set_union(positions.begin(), positions.end(), missingTagItems_.begin(),
                       missingTagItems_.end(), std::back_inserter(both));
        positions = std::move(both);
    }
    // Items above the stored count are no part of any listing.
    positions.erase(std::lower_bound(positions.begin(), positions.end(),
                                     static_cast<std::uint32_t>(listedEnd_)),
                    positions.end());
    return ItemPositions(std::move(positions));
}

namespace {
void Include(CatalogueIndex::QuantityExtent& extent, std::size_t row, std::uint16_t digits) {
    // Tested first, since kOtherText is the largest 16-bit number and would otherwise pass for the
    // longest run of digits.
    if (digits == CatalogueIndex::Item::kOtherText) {
        extent.otherTextRows.push_back(row);
    } else if (digits > extent.longestDigits) {
        extent.longestDigits = digits;
        extent.longestDigitsRow = row;
    }
}
} // namespace

void CatalogueIndex::NoteListedQuantities() {
    // Include only appends rows and raises the maximum, so a second run must start from an empty
    // extent.
    listedQuantities_ = {};
    for (std::size_t p = 0; p < listedEnd_; ++p)
        Include(listedQuantities_, p, items_[p].quantityDigits);
}

CatalogueIndex::QuantityExtent CatalogueIndex::Quantities(const ItemPositions& positions) const {
    // Positions as Positions gives them, ascending and below the listing's end: as many as
    // the listed items are all of them.
    if (positions.size() == listedEnd_)
        return listedQuantities_;
    QuantityExtent extent;
    // The row recorded is the index into positions, not into items_: for positions 2, 5 row 1
    // reads items_[5].
    for (std::size_t row = 0; row < positions.size(); ++row)
        Include(extent, row, items_[positions[row]].quantityDigits);
    return extent;
}

CatalogueIndex::EntriesByPosition CatalogueIndex::EntriesOfPositions(int entryCount) const {
    // Each tag text's entries, ascending (byTag[byTagStart[id] ...]), and the entries that also
    // list the items missing a tag.
    std::vector<std::uint32_t> byTagStart(tagValues_.size() + 1, 0);
    std::vector<std::pair<std::int32_t, std::uint32_t>> tagged; // (tag id, entry)
    std::vector<std::uint32_t> missingEntries;
    for (int entry = 1; entry < entryCount; ++entry) {
        const EntryTag tag = TagOfEntry(entry);
        if (tag.tagId >= 0) {
            tagged.emplace_back(tag.tagId, static_cast<std::uint32_t>(entry));
            // Counted one slot up, so that the running sum leaves each id's start in its own slot.
            // Entries 1, 2, 3 with ids 0, 2, 0 out of three texts count as 0, 2, 0, 1, sum to 0,
            // 2, 2, 3 and fill byTag with 1, 3, 2.
            ++byTagStart[static_cast<std::size_t>(tag.tagId) + 1];
        }
        if (tag.withMissing)
            missingEntries.push_back(static_cast<std::uint32_t>(entry));
    }
    for (std::size_t id = 1; id < byTagStart.size(); ++id)
        byTagStart[id] += byTagStart[id - 1];
    std::vector<std::uint32_t> byTag(tagged.size());
    {
        // A copy of the starts to advance while filling; byTagStart itself must stay intact for
        // the walk over the items.
        std::vector<std::uint32_t> next(byTagStart.begin(), byTagStart.end() - 1);
        for (const auto& [id, entry] : tagged)
            byTag[next[static_cast<std::size_t>(id)]++] = entry;
    }

    EntriesByPosition made;
    made.start.reserve(listedEnd_ + 1);
    auto missing = missingTagItems_.begin();
    for (std::uint32_t p = 0; p < listedEnd_; ++p) {
        const std::size_t first = made.entries.size();
        // Pushed before the item's entries, so an item that no entry lists gets an empty range.
        made.start.push_back(first);
        for (std::uint32_t q = carriedStarts_[p]; q < carriedStarts_[p + 1]; ++q) {
            const auto id = static_cast<std::size_t>(carriedTags_[q]);
            made.entries.insert(made.entries.end(), byTag.begin() + byTagStart[id],
                                byTag.begin() + byTagStart[id + 1]);
        }
        // Both sides ascend, so missing only moves forward and is never searched again from the
        // beginning.
        while (missing != missingTagItems_.end() && *missing < p)
            ++missing;
        if (missing != missingTagItems_.end() && *missing == p)
            made.entries.insert(made.entries.end(), missingEntries.begin(), missingEntries.end());
        // An entry reached both through a tag and as missing one lists the item once.
        const auto begin = made.entries.begin() + static_cast<std::ptrdiff_t>(first);
        // Only this position's range is sorted; the ranges before it are already final.
        std::sort(begin, made.entries.end());
        made.entries.erase(std::unique(begin, made.entries.end()), made.entries.end());
    }
    made.start.push_back(made.entries.size());
    return made;
}

QStringList CatalogueIndex::TagEntries() const {
    QStringList entries{kEveryItemEntry};
    if (storedTagCount_ <= 0 || (globalTags_.empty() && !tagsBeyondEntries_))
        return entries;
    // Held in 64 bits so that adding 1 to the largest int position cannot overflow.
    const std::int64_t highest =
        tagsBeyondEntries_ ? kMostTagEntries : std::int64_t{globalTags_.back().position} + 1;
    // A stored count of 10 with keys at positions 0 and 3 gives 4 entries after the first one,
    // positions 1 and 2 reading as missing.
    const int count =
        static_cast<int>(std::min<std::int64_t>({storedTagCount_, highest, kMostTagEntries}));
    entries.reserve(count + 1);
    auto tag = globalTags_.begin();
    for (int k = 0; k < count; ++k) {
        // This relies on positions being ascending and distinct: one that k had already passed
        // would hold tag in place, and every later entry would read as missing.
        if (tag != globalTags_.end() && tag->position == k) {
            entries.append(Value(tag->value));
            ++tag;
        } else {
            entries.append(kMissingEntry);
        }
    }
    return entries;
}

std::optional<std::string_view> CatalogueIndex::RawValue(std::uint32_t valueStart) const {
    if (valueStart == Item::kAbsent)
        return std::nullopt;
    const std::string_view text = Text();
    // The view points into the text this index keeps, so it must not be used once that text is
    // released.
    return text.substr(valueStart, IniGrammar::LineEnd(text, valueStart) - valueStart);
}

QString CatalogueIndex::Value(std::uint32_t valueStart) const {
    const std::optional<std::string_view> raw = RawValue(valueStart);
    return raw ? DecodeValue(*raw, encoding_) : kMissingValue;
}

// The item's header must be set before this and stay as it is, since it is both the base of the
// near offsets and the key into far_.
void CatalogueIndex::Place(Item& item, ItemKey key, std::uint32_t start) {
    std::uint16_t& near = item.near[static_cast<std::size_t>(key)];
    if (start == Item::kAbsent) {
        near = Item::kNearAbsent;
    } else if (start - item.header < Item::kFar) {
        near = static_cast<std::uint16_t>(start - item.header);
    } else {
        near = Item::kFar;
        auto [aside, made] = far_.try_emplace(item.header);
        if (made)
            aside->second.fill(Item::kAbsent);
        // The slots of the item's other keys stay kAbsent here, and ValueStart reads a slot only
        // when near says kFar.
        aside->second[static_cast<std::size_t>(key)] = start;
    }
}

std::uint64_t CatalogueIndex::Digest(const Item& item) const {
    const std::string_view text = Text();
    const std::size_t bodyStart =
        IniGrammar::NextLine(text, IniGrammar::LineEnd(text, item.header));
    // The header line is left out, so equal lines under different item numbers give equal digests.
    return IniStore::LinesDigest(text.substr(bodyStart, item.end - bodyStart));
}

std::size_t CatalogueIndex::BytesHeld() const {
    // Capacities are counted rather than sizes, as reserved room takes memory too; far_ is counted
    // by its keys and arrays alone.
    return sizeof(*this) + items_.capacity() * sizeof(Item) + carriedTags_.BytesHeld() +
           (carriedStarts_.capacity() + missingTagItems_.capacity()) * sizeof(std::uint32_t) +
           globalTags_.capacity() * sizeof(GlobalTag) +
           far_.size() * (sizeof(std::uint32_t) + sizeof(std::array<std::uint32_t, 3>));
}
