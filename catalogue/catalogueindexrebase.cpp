// The builder's rebase: the index of a text brought up to the text a write made of it.

#include "catalogueindexbuilder.h"

#include "cataloguelayout.h"
#include "namefolding.h"
#include "splicemap.h"

#include <algorithm>

namespace {

constexpr CatalogueIndex::ItemKey kItemKeys[] = {CatalogueIndex::ItemKey::Name,
                                                 CatalogueIndex::ItemKey::Quantity,
                                                 CatalogueIndex::ItemKey::Number};

// The start of the header line at or before pos, or nothing when no header stands before it.
std::optional<std::size_t> HeaderAtOrBefore(std::string_view text, std::size_t pos) {
    const auto lineStartOf = [&](std::size_t at) {
        while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r')
            --at;
        return at;
    };
    std::size_t line = lineStartOf(std::min(pos, text.size()));
    for (;;) {
        if (IniGrammar::IsHeader(text.substr(line, IniGrammar::LineEnd(text, line) - line)))
            return line;
        if (line == 0)
            return std::nullopt;
        // The line before: its line end (CR LF, LF or CR) stands just before this one.
        std::size_t end = line - 1;
        if (text[end] == '\n' && end > 0 && text[end - 1] == '\r')
            --end;
        line = lineStartOf(end);
    }
}

} // namespace

// Brings the index of the text before up to the text after: the items no splice touched keep
// their records, moved; the sections the splices wrote are read again; the tags' lists are made
// anew from both. Gives false, for the text to be told from its start, where that cannot be
// sure to give what a whole reading gives.
bool CatalogueIndexBuilder::Rebased(const SharedText& before, const SharedText& after,
                                    const std::vector<TextSplice>& splices) {
    const std::shared_ptr<const CatalogueIndex> base = built_ ? built_ : last_;
    if (!base || base->repeats_ || base->Text().data() != before.View().data() ||
        base->Text().size() != before.Size())
        return false;
    const CatalogueIndex& old = *base;
    const SpliceMap splicing(splices);
    // The offsets of the index, 32 bits wide, through the splices (only offsets present are
    // moved).
    struct {
        const SpliceMap& splicing;
        std::uint32_t Byte(std::uint32_t offset) const {
            return static_cast<std::uint32_t>(splicing.Byte(offset));
        }
        std::uint32_t End(std::uint32_t offset) const {
            return static_cast<std::uint32_t>(splicing.End(offset));
        }
        bool Overlaps(std::uint32_t header, std::uint32_t end) const {
            return splicing.Overlaps(header, end);
        }
    } const map{splicing};
    Begin(after, old.encoding_);
    textBefore_ = old.Text();
    const std::string_view text = text_;

    // The sections to read again: from the header of the section each splice wrote into, to
    // the end of what it wrote.
    std::vector<std::pair<std::size_t, std::size_t>> regions;
    for (const TextSplice& splice : splices) {
        if (splice.length == 0)
            continue;
        const std::size_t stop = splice.at + splice.length;
        std::size_t start = HeaderAtOrBefore(text, splice.at).value_or(0);
        if (!regions.empty() && start < regions.back().second) {
            start = std::min(start, regions.back().first);
            regions.pop_back();
        }
        regions.emplace_back(start, stop);
    }
    const auto reread = [&](std::uint32_t newHeader) {
        return std::any_of(regions.begin(), regions.end(), [&](const auto& region) {
            return newHeader >= region.first && newHeader < region.second;
        });
    };
    // A section wholly before every splice and every region read again stands where it stood;
    // one wholly after every splice moves by their whole shift. Only those between need the
    // splices looked at one by one.
    std::size_t quietBefore = text.size() + 1;
    std::size_t quietAfter = 0;
    for (const TextSplice& splice : splices) {
        quietBefore = std::min(quietBefore, splice.from);
        quietAfter = std::max(quietAfter, splice.to);
    }
    const std::int64_t wholeShift = splicing.Shift();
    for (const auto& region : regions)
        quietBefore = std::min(quietBefore, region.first);
    const auto shifted = [wholeShift](std::uint32_t offset) {
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(offset) + wholeShift);
    };
    // Whether a splice took part of the section header..end, or wrote into it.
    const auto dropped = [&](std::uint32_t header, std::uint32_t end) {
        if (end <= quietBefore || header >= quietAfter)
            return false;
        return map.Overlaps(header, end) || reread(map.Byte(header));
    };

    // The old tag texts keep their ids; a value standing in a section dropped no longer shows
    // where one stands.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> droppedRanges;
    for (const CatalogueIndex::Item& item : old.items_)
        if (dropped(item.header, item.end))
            droppedRanges.emplace_back(item.header, item.end);
    const auto inDropped = [&](std::uint32_t offset) {
        return std::any_of(droppedRanges.begin(), droppedRanges.end(), [&](const auto& range) {
            return offset >= range.first && offset < range.second;
        });
    };
    // An id no item carries any more has no text: it keeps no key.
    for (std::size_t id = 0; id < old.tagValues_.size(); ++id) {
        const std::uint32_t at = old.tagValues_[id];
        if (at != CatalogueIndex::Item::kAbsent) {
            const std::string_view key = KeyOf(*old.RawValue(at));
            if (FindId(key) >= 0)
                return false; // two ids of one text: told from the start instead
            NameKey(key, static_cast<std::int32_t>(id));
        }
        index_->tagValues_.push_back(at == CatalogueIndex::Item::kAbsent || inDropped(at)
                                         ? CatalogueIndex::Item::kAbsent
                                         : map.Byte(at));
    }
    // The regions read as a whole reading reads them.
    std::string folded;
    for (const auto& [start, stop] : regions) {
        for (std::size_t pos = start; pos < stop;) {
            const std::size_t end = IniGrammar::LineEnd(text, pos);
            const std::string_view line = text.substr(pos, end - pos);
            if (IniGrammar::IsHeader(line)) {
                folded.clear();
                NameFolding::AppendFolded(IniGrammar::HeaderName(line), index_->encoding_, folded);
                Header(pos, folded);
            } else {
                std::string_view name;
                const std::size_t equals = IniGrammar::KeyEquals(line, &name);
                if (equals != std::string_view::npos)
                    Key(name, pos + equals + 1, end);
            }
            pos = IniGrammar::NextLine(text, end);
        }
        EndSection(stop);
    }
    if (index_->repeats_)
        return false;

    // What the regions held, and the rest as it was.
    GrowingArray<CatalogueIndex::Item> read = std::move(index_->items_);
    TagIdList readTags = std::move(pairTags_);
    GrowingArray<std::uint32_t> readStarts = std::move(pairStarts_);
    readStarts.push_back(static_cast<std::uint32_t>(readTags.size()));
    std::vector<std::uint32_t> readMissing = std::move(missing_);
    index_->items_.clear();
    pairTags_.clear();
    pairStarts_.clear();
    missing_.clear();
    std::vector<std::uint32_t> readOrder(read.size());
    for (std::uint32_t i = 0; i < read.size(); ++i)
        readOrder[i] = i;
    std::sort(readOrder.begin(), readOrder.end(),
              [&](std::uint32_t a, std::uint32_t b) { return read[a].itemNo < read[b].itemNo; });

    const auto keep = [&](const CatalogueIndex::Range& range, CatalogueIndex::Range& into) {
        if (range.header == CatalogueIndex::Item::kAbsent || dropped(range.header, range.end))
            return false;
        into = {map.Byte(range.header), map.End(range.end)};
        return true;
    };
    if (!seenGlobal_ && keep(old.global_, index_->global_)) {
        globalCount_ = old.storedItemCount_;
        globalTagCount_ = old.storedTagCount_;
    } else if (seenGlobal_ && old.global_.header != CatalogueIndex::Item::kAbsent &&
               !dropped(old.global_.header, old.global_.end)) {
        return false; // a second [global]
    }
    if (!seenTags_ && keep(old.tags_, index_->tags_)) {
        index_->tagsBeyondEntries_ = old.tagsBeyondEntries_;
        for (CatalogueIndex::GlobalTag tag : old.globalTags_) {
            tag.value = map.Byte(tag.value);
            globalTags_.push_back(tag);
        }
    } else if (seenTags_ && old.tags_.header != CatalogueIndex::Item::kAbsent &&
               !dropped(old.tags_.header, old.tags_.end)) {
        return false;
    }

    // Both in number order; an item read again takes the place of its old record. Each entry
    // remembers where it came from: an old position, or (with kRead) one of the items read.
    constexpr std::uint32_t kRead = 0x80000000u;
    const std::size_t oldCount = old.items_.size();
    GrowingArray<CatalogueIndex::Item>& items = index_->items_;
    GrowingArray<std::uint32_t> from;
    items.Reserve(oldCount + read.size());
    from.Reserve(oldCount + read.size());
    std::size_t next = 0;
    const auto takeRead = [&](std::uint32_t r) {
        items.push_back(read[r]);
        from.push_back(kRead | r);
    };
    for (std::uint32_t p = 0; p < oldCount; ++p) {
        const CatalogueIndex::Item& item = old.items_[p];
        while (next < readOrder.size() && read[readOrder[next]].itemNo < item.itemNo)
            takeRead(readOrder[next++]);
        CatalogueIndex::Item moved = item;
        // The values keep their places below the header unless the item stands between the
        // splices; a value kept aside is recorded anew under the header's new offset.
        const auto place = [&](const auto& offsetOf, bool keepsNear) {
            for (const CatalogueIndex::ItemKey key : kItemKeys) {
                const std::uint16_t near = item.near[static_cast<std::size_t>(key)];
                if (near == CatalogueIndex::Item::kFar ||
                    (!keepsNear && near != CatalogueIndex::Item::kNearAbsent)) {
                    moved.near[static_cast<std::size_t>(key)] = CatalogueIndex::Item::kNearAbsent;
                    index_->Place(moved, key, offsetOf(old.ValueStart(item, key)));
                }
            }
        };
        if (item.header >= quietAfter) {
            moved.header = shifted(item.header);
            moved.end = shifted(item.end);
            place(shifted, true);
        } else if (item.end > quietBefore) {
            if (dropped(item.header, item.end))
                continue;
            moved.header = map.Byte(item.header);
            moved.end = map.End(item.end);
            place([&](std::uint32_t offset) { return map.Byte(offset); }, false);
        } else {
            place([](std::uint32_t offset) { return offset; }, true);
        }
        if (next < readOrder.size() && read[readOrder[next]].itemNo == item.itemNo)
            return false; // read again, yet also kept: a second section of its number
        items.push_back(moved);
        from.push_back(p);
    }
    while (next < readOrder.size())
        takeRead(readOrder[next++]);
    for (std::size_t i = 1; i < items.size(); ++i)
        if (items[i - 1].itemNo == items[i].itemNo)
            return false;
    itemsInOrder_ = true; // merged in number order

    // Every item's tags in the new order: those read, and the old items' as they were. Runs of
    // old items that stay together are copied at once.
    pairStarts_.Reserve(items.size() + 1);
    pairTags_.Reserve(old.carriedTags_.size() + readTags.size());
    std::size_t oldMissing = 0;
    for (std::uint32_t i = 0; i < items.size();) {
        if (from[i] & kRead) {
            const std::uint32_t r = from[i] & ~kRead;
            pairStarts_.push_back(static_cast<std::uint32_t>(pairTags_.size()));
            pairTags_.Append(readTags, readStarts[r], readStarts[r + 1]);
            if (std::binary_search(readMissing.begin(), readMissing.end(), r))
                missing_.push_back(i);
            ++i;
            continue;
        }
        const std::uint32_t first = from[i];
        std::uint32_t last = first; // the run is old positions first..last, now from i on
        while (i + (last - first) + 1 < items.size() && from[i + (last - first) + 1] == last + 1)
            ++last;
        const std::int64_t shift = static_cast<std::int64_t>(pairTags_.size()) -
                                   static_cast<std::int64_t>(old.carriedStarts_[first]);
        for (std::uint32_t p = first; p <= last; ++p)
            pairStarts_.push_back(static_cast<std::uint32_t>(old.carriedStarts_[p] + shift));
        pairTags_.Append(old.carriedTags_, old.carriedStarts_[first], old.carriedStarts_[last + 1]);
        const auto& oldMissingItems = old.missingTagItems_;
        while (oldMissing < oldMissingItems.size() && oldMissingItems[oldMissing] < first)
            ++oldMissing;
        for (; oldMissing < oldMissingItems.size() && oldMissingItems[oldMissing] <= last;
             ++oldMissing)
            missing_.push_back(i + (oldMissingItems[oldMissing] - first));
        i += last - first + 1;
    }
    std::sort(missing_.begin(), missing_.end());

    // A tag text whose value stood in a dropped section is found again in an item kept.
    for (std::size_t id = 0; id < index_->tagValues_.size(); ++id) {
        if (index_->tagValues_[id] != CatalogueIndex::Item::kAbsent)
            continue;
        std::optional<std::size_t> carrier;
        if (const std::size_t found = pairTags_.Find(static_cast<std::uint32_t>(id));
            found != pairTags_.size()) {
            carrier =
                static_cast<std::size_t>(std::upper_bound(pairStarts_.begin(), pairStarts_.end(),
                                                          static_cast<std::uint32_t>(found)) -
                                         pairStarts_.begin() - 1);
        }
        if (!carrier)
            continue; // no item carries it any more
        if (!FindTagValue(items[*carrier], static_cast<std::int32_t>(id)))
            return false;
    }

    Finish();
    built_ = std::move(index_);
    last_ = built_;
    index_.reset();
    return true;
}
