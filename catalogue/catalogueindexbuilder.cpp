#include "catalogueindexbuilder.h"

#include "cataloguelayout.h"
#include "ininumber.h"
#include "namefolding.h"

#include <algorithm>

namespace {

// Whether a name as held is its own folded form, so that folding it can be skipped.
using NameFolding::FoldsToItself;

// Whether a folded name is one of the catalogue's: inline, where comparing string_views calls
// memcmp for every key line of a large file.
[[gnu::always_inline]] inline bool Is(std::string_view folded, std::string_view name) {
    return NameTable::SameBytes(folded, name);
}

// A quantity's Item::quantityDigits. Held Windows-1251 is a character a byte, and so is UTF-8
// for digits; a UTF-8 value longer than a read takes is left to be measured as text.
std::uint16_t QuantityDigits(std::string_view value, HeldEncoding encoding) {
    if (encoding != HeldEncoding::Ansi && value.size() > IniGrammar::kMaxValueLength)
        return CatalogueIndex::Item::kOtherText;
    const std::string_view read = value.substr(0, IniGrammar::kMaxValueLength);
    for (const char c : read)
        if (c < '0' || c > '9')
            return CatalogueIndex::Item::kOtherText;
    return static_cast<std::uint16_t>(read.size());
}

int NumberOr0(std::string_view value) {
    if (value.size() == 1 && value[0] >= '0' && value[0] <= '9')
        return value[0] - '0'; // an item's usual tag count, without the general reading
    return IniNumber::Read(value).value_or(0);
}

} // namespace

void CatalogueIndexBuilder::Begin(const SharedText& text, HeldEncoding encoding) {
    built_.reset();
    last_.reset();
    openEnd_ = nullptr;
    index_ = std::make_shared<CatalogueIndex>();
    index_->text_ = text;
    index_->encoding_ = encoding;
    text_ = index_->Text();
    section_ = Section::Other;
    globalCount_.reset();
    globalTagCount_.reset();
    globalTags_.clear();
    tagIds_ = TagTable();
    tagKeys_ = {};
    heldKeys_.clear();
    textBefore_ = {};
    pairTags_.clear();
    pairStarts_.clear();
    missing_.clear();
    seenGlobal_ = false;
    seenTags_ = false;
    highestItemNo_ = 0;
    seenItemNos_.reset();
    itemsInOrder_ = true;
}

void CatalogueIndexBuilder::Header(std::size_t lineStart, std::string_view foldedName) {
    EndSection(lineStart);
    if (foldedName == HeldName::kGlobal) {
        OpenRange(seenGlobal_, Section::Global, index_->global_, lineStart);
    } else if (foldedName == HeldName::kTags) {
        OpenRange(seenTags_, Section::Tags, index_->tags_, lineStart);
    } else if (const std::optional<int> number =
                   IniNumber::After(foldedName, HeldName::kItemPrefix);
               number && *number >= 1 && FirstItemSection(*number)) {
        section_ = Section::Item;
        CatalogueIndex::Item item;
        item.itemNo = *number;
        itemsInOrder_ =
            itemsInOrder_ && (index_->items_.empty() || index_->items_.back().itemNo < *number);
        item.header = static_cast<std::uint32_t>(lineStart);
        index_->items_.PushAlong(item, lineStart, text_.size());
        pairStarts_.PushAlong(static_cast<std::uint32_t>(pairTags_.size()), lineStart,
                              text_.size());
        itemTagCount_.reset();
        itemTags_.clear();
        tagsTaken_ = TagsTaken::NoneYet;
        lastTagTaken_ = -1;
        tagsPresent_ = 0;
    }
}

void CatalogueIndexBuilder::Key(std::string_view name, std::size_t valueStart,
                                std::size_t valueEnd) {
    if (section_ == Section::Other)
        return;
    std::string_view folded = name;
    if (!FoldsToItself(name)) {
        foldedName_.clear();
        NameFolding::AppendFolded(name, index_->encoding_, foldedName_);
        folded = foldedName_;
    }
    const auto start = static_cast<std::uint32_t>(valueStart);
    const std::string_view value = text_.substr(valueStart, valueEnd - valueStart);
    switch (section_) {
    case Section::Global:
        if (folded == HeldName::kCount && !globalCount_)
            globalCount_ = NumberOr0(value);
        else if (folded == HeldName::kTagCount && !globalTagCount_)
            globalTagCount_ = NumberOr0(value);
        break;
    case Section::Tags:
        // A tag at a position beyond the filter's last entry is never listed: only that
        // one stands there counts, for the entries before it.
        if (const std::optional<int> k = IniNumber::After(folded, HeldName::kTagPrefix)) {
            if (*k < kMostTagEntries)
                globalTags_.PushAlong({*k, start, -1, false}, valueStart, text_.size());
            else
                index_->tagsBeyondEntries_ = true;
        }
        break;
    case Section::Item: {
        CatalogueIndex::Item& item = index_->items_.back();
        // Most key lines of a catalogue are an item's tags: those are told first.
        if (folded.size() > 3 && folded[3] >= '0' && folded[3] <= '9' && folded[0] == 't' &&
            folded[1] == 'a' && folded[2] == 'g') {
            if (const std::optional<int> k = IniNumber::After(folded, HeldName::kTagPrefix))
                ItemTagKey(*k, value, valueEnd);
        } else if (Is(folded, HeldName::kName))
            SetOnce(item, CatalogueIndex::ItemKey::Name, start);
        else if (Is(folded, HeldName::kCount)) {
            if (item.near[static_cast<std::size_t>(CatalogueIndex::ItemKey::Quantity)] ==
                CatalogueIndex::Item::kNearAbsent)
                item.quantityDigits = QuantityDigits(value, index_->encoding_);
            SetOnce(item, CatalogueIndex::ItemKey::Quantity, start);
        } else if (Is(folded, HeldName::kNumber))
            SetOnce(item, CatalogueIndex::ItemKey::Number, start);
        else if (Is(folded, HeldName::kTagCount)) {
            if (!itemTagCount_)
                itemTagCount_ = NumberOr0(value);
        } else if (const std::optional<int> k = IniNumber::After(folded, HeldName::kTagPrefix)) {
            ItemTagKey(*k, value, valueEnd);
        }
        break;
    }
    case Section::Other:
        break;
    }
}

void CatalogueIndexBuilder::End() {
    EndSection(text_.size());
    Finish();
    built_ = std::move(index_);
    last_ = built_;
    index_.reset();
}

void CatalogueIndexBuilder::Changed() {
    // The index of the text told last stays known, for a rewrite of that text to update.
    built_.reset();
    index_.reset();
}

bool CatalogueIndexBuilder::FirstItemSection(int number) {
    const bool first = FirstOfNumber(number);
    if (!first)
        index_->repeats_ = true;
    return first;
}

bool CatalogueIndexBuilder::FirstOfNumber(int number) {
    if (number > highestItemNo_) {
        highestItemNo_ = number;
        if (seenItemNos_)
            seenItemNos_->insert(number);
        return true;
    }
    if (!seenItemNos_) {
        seenItemNos_.emplace();
        for (const CatalogueIndex::Item& item : index_->items_)
            seenItemNos_->insert(item.itemNo);
    }
    return seenItemNos_->insert(number).second;
}

void CatalogueIndexBuilder::EndSection(std::size_t end) {
    EndItem(end);
    section_ = Section::Other;
    if (openEnd_ != nullptr)
        *openEnd_ = static_cast<std::uint32_t>(end);
    openEnd_ = nullptr;
}

void CatalogueIndexBuilder::OpenRange(bool& seen, Section section, CatalogueIndex::Range& range,
                                      std::size_t lineStart) {
    if (seen) {
        index_->repeats_ = true;
        return;
    }
    seen = true;
    section_ = section;
    range.header = static_cast<std::uint32_t>(lineStart);
    openEnd_ = &range.end;
}

void CatalogueIndexBuilder::SetOnce(CatalogueIndex::Item& item, CatalogueIndex::ItemKey key,
                                    std::uint32_t start) {
    if (item.near[static_cast<std::size_t>(key)] == CatalogueIndex::Item::kNearAbsent)
        index_->Place(item, key, start);
}

void CatalogueIndexBuilder::ItemTagKey(int k, std::string_view value, std::size_t valueEnd) {
    if (tagsTaken_ == TagsTaken::NoneYet)
        tagsTaken_ = itemTagCount_ ? TagsTaken::AsTheyCome : TagsTaken::Gathered;
    switch (tagsTaken_) {
    case TagsTaken::Gathered:
        GatherTag(k, value);
        return;
    case TagsTaken::AsTheyCome:
        if (k < lastTagTaken_) {
            tagsTaken_ = TagsTaken::ReadAgain;
            return;
        }
        if (k == lastTagTaken_)
            return; // a second key of that name: the first counts
        lastTagTaken_ = k;
        if (k < *itemTagCount_) {
            pairTags_.PushAlong(static_cast<std::uint32_t>(IdOf(value)), valueEnd, text_.size());
            ++tagsPresent_;
        }
        return;
    case TagsTaken::NoneYet:
    case TagsTaken::ReadAgain:
        return;
    }
}

void CatalogueIndexBuilder::EndItem(std::size_t end) {
    if (section_ != Section::Item)
        return;
    section_ = Section::Other;
    CatalogueIndex::Item& item = index_->items_.back();
    item.end = static_cast<std::uint32_t>(end);
    const auto entry = static_cast<std::uint32_t>(index_->items_.size() - 1);
    const std::size_t first = pairStarts_.back();
    if (tagsTaken_ == TagsTaken::AsTheyCome) {
        // An item carrying a tag twice is listed under it once.
        pairTags_.SortUniqueFrom(first);
        if (tagsPresent_ < *itemTagCount_)
            missing_.push_back(entry);
        return;
    }
    if (tagsTaken_ == TagsTaken::ReadAgain) {
        pairTags_.truncate(first);
        itemTags_.clear();
        GatherTagsAgain(item);
    }
    const int count = itemTagCount_.value_or(0);
    if (count <= 0)
        return;
    const auto byPosition = [](const ItemTag& a, const ItemTag& b) {
        return a.position < b.position;
    };
    // Mostly in order already; a stable sort would take a buffer for every item.
    if (!std::is_sorted(itemTags_.begin(), itemTags_.end(), byPosition))
        std::stable_sort(itemTags_.begin(), itemTags_.end(), byPosition);
    tagIds_.Reserve(tagIds_.Size() + itemTags_.size()); // made once for an item of many tags
    std::int64_t present = 0;
    int last = -1;
    for (const ItemTag& tag : itemTags_) {
        if (tag.position >= count)
            break;
        if (tag.position == last)
            continue; // a second key of that name: the first counts
        last = tag.position;
        ++present;
        pairTags_.PushAlong(static_cast<std::uint32_t>(IdOf(text_.substr(tag.start, tag.length))),
                            end, text_.size());
    }
    // An item carrying a tag twice is listed under it once.
    pairTags_.SortUniqueFrom(first);
    if (present < count)
        missing_.push_back(entry);
    if (itemTags_.capacity() > 4096)
        itemTags_ = {}; // an item of many tags: not held for the rest of the file
}

void CatalogueIndexBuilder::Finish() {
    CatalogueIndex& index = *index_;
    PlaceTags();
    index.missingTagItems_ = std::move(missing_);
    FinishListing();
}

void CatalogueIndexBuilder::PlaceTags() {
    CatalogueIndex& index = *index_;
    const std::size_t itemCount = index.items_.size();
    pairStarts_.push_back(static_cast<std::uint32_t>(pairTags_.size()));
    if (!itemsInOrder_) {
        std::vector<std::uint32_t> order(itemCount); // the file order of each
        for (std::uint32_t i = 0; i < itemCount; ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return index.items_[a].itemNo < index.items_[b].itemNo;
        });
        GrowingArray<CatalogueIndex::Item> sorted;
        TagIdList tags;
        GrowingArray<std::uint32_t> starts;
        sorted.Reserve(itemCount);
        tags.Reserve(pairTags_.size());
        starts.Reserve(itemCount + 1);
        for (const std::uint32_t old : order) {
            sorted.push_back(index.items_[old]);
            starts.push_back(static_cast<std::uint32_t>(tags.size()));
            tags.Append(pairTags_, pairStarts_[old], pairStarts_[old + 1]);
        }
        starts.push_back(static_cast<std::uint32_t>(tags.size()));
        index.items_ = std::move(sorted);
        pairTags_ = std::move(tags);
        pairStarts_ = std::move(starts);
        std::vector<std::uint32_t> placeOf(itemCount);
        for (std::uint32_t i = 0; i < itemCount; ++i)
            placeOf[order[i]] = i;
        for (std::uint32_t& entry : missing_)
            entry = placeOf[entry];
        std::sort(missing_.begin(), missing_.end());
        itemsInOrder_ = true;
    }
    // Gives back the room grown beyond the ends, without a copy.
    index.items_.Fit();
    pairTags_.Fit();
    pairStarts_.Fit();
    index.carriedTags_ = std::move(pairTags_);
    index.carriedStarts_ = std::move(pairStarts_);
    pairTags_.clear();
    pairStarts_ = {};
}

void CatalogueIndexBuilder::FinishListing() {
    CatalogueIndex& index = *index_;
    // The listed items: item1 up to the stored count.
    index.storedItemCount_ = globalCount_.value_or(0);
    index.storedTagCount_ = globalTagCount_.value_or(0);
    const auto upTo = std::upper_bound(
        index.items_.begin(), index.items_.end(), index.storedItemCount_,
        [](int count, const CatalogueIndex::Item& item) { return count < item.itemNo; });
    index.listedEnd_ = static_cast<std::size_t>(upTo - index.items_.begin());
    index.NoteListedQuantities();
    // The global tags by position, the first key of each; each knows its carriers. Mostly
    // in order already: a stable sort would take a buffer half their size.
    const auto byPosition = [](const CatalogueIndex::GlobalTag& a,
                               const CatalogueIndex::GlobalTag& b) {
        return a.position < b.position;
    };
    if (!std::is_sorted(globalTags_.begin(), globalTags_.end(), byPosition))
        std::stable_sort(globalTags_.begin(), globalTags_.end(), byPosition);
    globalTags_.truncate(static_cast<std::size_t>(
        std::unique(globalTags_.begin(), globalTags_.end(),
                    [](const CatalogueIndex::GlobalTag& a, const CatalogueIndex::GlobalTag& b) {
                        return a.position == b.position;
                    }) -
        globalTags_.begin()));
    globalTags_.Fit();
    const std::string missingItemTag = Encoded(kMissingItemTag, index.encoding_);
    for (CatalogueIndex::GlobalTag& tag : globalTags_) {
        const std::string_view value = *index.RawValue(tag.value);
        const std::string_view key = KeyOf(value);
        tag.tagId = FindId(key);
        tag.readsAsMissingItemTag = key == missingItemTag;
    }
    index.globalTags_ = std::move(globalTags_);
    index.missingWantedTagId_ = FindId(Encoded(kMissingWantedTag, index.encoding_));
    tagIds_ = TagTable();
    tagKeys_ = {};
    heldKeys_.clear();
}
