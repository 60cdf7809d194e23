#include "catalogueindex.h"

#include "cataloguelayout.h"
#include "inigrammar.h"
#include "ininumber.h"
#include "namefolding.h"
#include "nametable.h"
#include "splicemap.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>

namespace {

using IniGrammar::kMaxValueLength;

constexpr CatalogueIndex::ItemKey kItemKeys[] = {CatalogueIndex::ItemKey::Name,
                                                 CatalogueIndex::ItemKey::Quantity,
                                                 CatalogueIndex::ItemKey::Number};

std::string Encoded(const QString& text, HeldEncoding encoding) {
    std::string bytes;
    AppendEncoded(text, encoding, bytes);
    return bytes;
}

// Whether a name as held is its own folded form, so that folding it can be skipped.
using NameFolding::FoldsToItself;

// Whether a folded name is one of the catalogue's: inline, where comparing string_views calls
// memcmp for every key line of a large file.
[[gnu::always_inline]] inline bool Is(std::string_view folded, std::string_view name) {
    return NameTable::SameBytes(folded, name);
}

int NumberOr0(std::string_view value) {
    if (value.size() == 1 && value[0] >= '0' && value[0] <= '9')
        return value[0] - '0'; // an item's usual tag count, without the general reading
    return IniNumber::Read(value.substr(0, kMaxValueLength)).value_or(0);
}

} // namespace

// Builds a CatalogueIndex while the store splits the file. Only the first section of a name
// and the first key of a name in it are taken, as reads take them.
class CatalogueIndexBuilder : public ParseObserver,
                              public std::enable_shared_from_this<CatalogueIndexBuilder> {
public:
    std::shared_ptr<const CatalogueIndex> Built() const { return built_; }

    void Begin(const SharedText& text, HeldEncoding encoding) override {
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

    void Header(std::size_t lineStart, std::string_view foldedName) override {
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

    void Key(std::string_view name, std::size_t valueStart, std::size_t valueEnd) override {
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
            else if (Is(folded, HeldName::kCount))
                SetOnce(item, CatalogueIndex::ItemKey::Quantity, start);
            else if (Is(folded, HeldName::kNumber))
                SetOnce(item, CatalogueIndex::ItemKey::Number, start);
            else if (Is(folded, HeldName::kTagCount)) {
                if (!itemTagCount_)
                    itemTagCount_ = NumberOr0(value);
            } else if (const std::optional<int> k =
                           IniNumber::After(folded, HeldName::kTagPrefix)) {
                ItemTagKey(*k, value, valueEnd);
            }
            break;
        }
        case Section::Other:
            break;
        }
    }

    void End() override {
        EndSection(text_.size());
        Finish();
        built_ = std::move(index_);
        last_ = built_;
        index_.reset();
    }

    void Changed() override {
        // The index of the text told last stays known, for a rewrite of that text to update.
        built_.reset();
        index_.reset();
    }

    bool Rebased(const SharedText& before, const SharedText& after,
                 const std::vector<TextSplice>& splices) override;

private:
    enum class Section { Other, Global, Tags, Item };
    struct ItemTag { // 12 bytes: an item may carry a million tags
        int position;
        std::uint32_t start;
        std::uint32_t length;
    };

    // Whether no section of this item's number came before (a number is written one way only,
    // so the same number is the same name). Files keep their items in rising order, so the
    // numbers seen are gathered only once that order breaks.
    bool FirstItemSection(int number) {
        const bool first = FirstOfNumber(number);
        if (!first)
            index_->repeats_ = true;
        return first;
    }
    bool FirstOfNumber(int number) {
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

    // The section that ends at end: an item's tags are taken, a [global] or [tags] closed.
    void EndSection(std::size_t end) {
        EndItem(end);
        section_ = Section::Other;
        if (openEnd_ != nullptr)
            *openEnd_ = static_cast<std::uint32_t>(end);
        openEnd_ = nullptr;
    }

    void OpenRange(bool& seen, Section section, CatalogueIndex::Range& range,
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

    void SetOnce(CatalogueIndex::Item& item, CatalogueIndex::ItemKey key, std::uint32_t start) {
        if (item.near[static_cast<std::size_t>(key)] == CatalogueIndex::Item::kNearAbsent)
            index_->Place(item, key, start);
    }

    // The text a tag is compared by: equal keys exactly when the texts reads give are equal.
    // Held text decodes one to one, so a value short enough not to be cut is its own key; a
    // longer one is cut as a read cuts it and encoded again.
    std::string_view KeyOf(std::string_view value) {
        if (value.size() <= kMaxValueLength) [[likely]]
            return value;
        return LongKeyOf(value);
    }
    [[gnu::noinline]] std::string_view LongKeyOf(std::string_view value) {
        if (index_->encoding_ == HeldEncoding::Ansi)
            return value.substr(0, kMaxValueLength);
        const QString text = DecodeValue(value, HeldEncoding::Utf8);
        std::string key;
        if (text.isEmpty() || !text.back().isHighSurrogate()) {
            key = Encoded(text, HeldEncoding::Utf8);
        } else {
            // A cut that splits a pair leaves half a character, which UTF-8 cannot hold: the
            // text's own units, behind a byte that UTF-8 never holds.
            key.assign(1, '\xFF');
            key.append(reinterpret_cast<const char*>(text.utf16()),
                       static_cast<std::size_t>(text.size()) * 2);
        }
        return heldKeys_.emplace_back(std::move(key));
    }

    // The id of a tag's key, a new one when it has none yet. Ids are never reused: one no item
    // carries any more may still stand in the lists.
    std::int32_t IdOf(std::string_view value) {
        const std::string_view key = KeyOf(value);
        const auto at = static_cast<std::uint32_t>(value.data() - text_.data());
        GrowingArray<std::uint32_t>& values = index_->tagValues_;
        const std::int32_t found = FindId(key);
        if (found >= 0) {
            if (values[static_cast<std::size_t>(found)] == CatalogueIndex::Item::kAbsent)
                values[static_cast<std::size_t>(found)] = at;
            return found;
        }
        const auto id = static_cast<std::int32_t>(values.size());
        NameKey(key, id);
        values.push_back(at);
        return id;
    }

    // Gives the key the id, which no key has yet.
    void NameKey(std::string_view key, std::int32_t id) {
        if (tagKeys_.size() <= static_cast<std::size_t>(id))
            tagKeys_.resize(static_cast<std::size_t>(id) + 1);
        tagKeys_[static_cast<std::size_t>(id)] = RefOf(key);
        tagIds_.Add(NameTable::HashOf(key), static_cast<std::uint32_t>(id));
    }

    // Calls each(k, value) with every tag key "tag"k of the item, read from its section's lines
    // in their order, until it returns false.
    template <class Each> void WalkTagKeys(const CatalogueIndex::Item& item, const Each& each) {
        const std::string_view text = text_;
        std::string folded;
        for (std::size_t pos = IniGrammar::NextLine(text, IniGrammar::LineEnd(text, item.header));
             pos < item.end;) {
            const std::size_t end = IniGrammar::LineEnd(text, pos);
            std::string_view name;
            const std::size_t equals = IniGrammar::KeyEquals(text.substr(pos, end - pos), &name);
            if (equals != std::string_view::npos) {
                folded.clear();
                NameFolding::AppendFolded(name, index_->encoding_, folded);
                if (const std::optional<int> k = IniNumber::After(folded, HeldName::kTagPrefix))
                    if (!each(*k, text.substr(pos + equals + 1, end - pos - equals - 1)))
                        return;
            }
            pos = IniGrammar::NextLine(text, end);
        }
    }

    // Records where a value of tag id stands, looking through the item's tag keys.
    bool FindTagValue(const CatalogueIndex::Item& item, std::int32_t id) {
        bool found = false;
        WalkTagKeys(item, [&](int, std::string_view value) {
            if (FindId(KeyOf(value)) != id)
                return true;
            index_->tagValues_[static_cast<std::size_t>(id)] =
                static_cast<std::uint32_t>(value.data() - text_.data());
            found = true;
            return false;
        });
        return found;
    }

    std::int32_t FindId(std::string_view key) const {
        const std::optional<std::uint32_t> found =
            tagIds_.Find(NameTable::HashOf(key), [&](std::uint32_t id) {
                return NameTable::SameBytes(KeyText(tagKeys_[id]), key);
            });
        return found ? static_cast<std::int32_t>(*found) : -1;
    }

    // An item's tag key at position k. As files are written, the item's tag count comes before
    // its tags and they come in rising order: each is then taken as it comes, below the count.
    // Tags before the count are gathered, to be taken in order at the item's end; tags out of
    // order are read again there, from the section's lines.
    void ItemTagKey(int k, std::string_view value, std::size_t valueEnd) {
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
                pairTags_.PushAlong(static_cast<std::uint32_t>(IdOf(value)), valueEnd,
                                    text_.size());
                ++tagsPresent_;
            }
            return;
        case TagsTaken::NoneYet:
        case TagsTaken::ReadAgain:
            return;
        }
    }

    // Keeps an item's tag key at position k, to be taken in order at the item's end.
    void GatherTag(int k, std::string_view value) {
        itemTags_.push_back({k, static_cast<std::uint32_t>(value.data() - text_.data()),
                             static_cast<std::uint32_t>(value.size())});
    }

    // Gathers the item's tag keys from its section's lines, for an item whose tags came out of
    // order.
    void GatherTagsAgain(const CatalogueIndex::Item& item) {
        WalkTagKeys(item, [&](int k, std::string_view value) {
            GatherTag(k, value);
            return true;
        });
    }

    // An item section ends where the next header starts: its tags below its count are taken.
    void EndItem(std::size_t end) {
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
            pairTags_.PushAlong(
                static_cast<std::uint32_t>(IdOf(text_.substr(tag.start, tag.length))), end,
                text_.size());
        }
        // An item carrying a tag twice is listed under it once.
        pairTags_.SortUniqueFrom(first);
        if (present < count)
            missing_.push_back(entry);
        if (itemTags_.capacity() > 4096)
            itemTags_ = {}; // an item of many tags: not held for the rest of the file
    }

    void Finish() {
        CatalogueIndex& index = *index_;
        PlaceTags();
        index.missingTagItems_ = std::move(missing_);
        FinishListing();
    }

    // The items and their tags in number order, as the listing visits them; a file written by
    // the programs has them so already.
    void PlaceTags() {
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

    // The listing's bounds and the filter's entries, once the items and their tags are known.
    void FinishListing() {
        CatalogueIndex& index = *index_;
        // The listed items: item1 up to the stored count.
        index.storedItemCount_ = globalCount_.value_or(0);
        index.storedTagCount_ = globalTagCount_.value_or(0);
        const auto upTo = std::upper_bound(
            index.items_.begin(), index.items_.end(), index.storedItemCount_,
            [](int count, const CatalogueIndex::Item& item) { return count < item.itemNo; });
        index.listedEnd_ = static_cast<std::size_t>(upTo - index.items_.begin());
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

    std::shared_ptr<CatalogueIndex> index_;
    std::shared_ptr<const CatalogueIndex> built_;
    std::shared_ptr<const CatalogueIndex> last_; // the last built, kept through Changed
    std::uint32_t* openEnd_ = nullptr;           // the end of the [global] or [tags] being read
    std::string_view text_;
    Section section_ = Section::Other;
    std::string foldedName_;
    std::optional<int> globalCount_;
    std::optional<int> globalTagCount_;
    GrowingArray<CatalogueIndex::GlobalTag> globalTags_;
    std::optional<int> itemTagCount_;
    GrowingArray<ItemTag> itemTags_;
    // How the item's tags are taken (ItemTagKey).
    enum class TagsTaken { NoneYet, AsTheyCome, Gathered, ReadAgain };
    TagsTaken tagsTaken_ = TagsTaken::NoneYet;
    int lastTagTaken_ = -1;
    int tagsPresent_ = 0;
    // Each tag key's id, found by the key's hash; the keys themselves by id. Looked up for every
    // tag of every item, it is kept at most half full while it stays small, where a probe rarely
    // goes past its slot.
    static NameTable TagTable() { return NameTable(0.5, 65'536); }
    NameTable tagIds_ = TagTable();
    // A tag key in 8 bytes, as a million tags have a million keys: bytes of the text, of the
    // text before a rewrite, or one of heldKeys_.
    struct KeyRef {
        std::uint32_t at;
        std::uint32_t length; // with the flags below
    };
    static constexpr std::uint32_t kHeldKey = 0x80000000u;
    static constexpr std::uint32_t kTextBefore = 0x40000000u;
    KeyRef RefOf(std::string_view key) {
        const auto within = [&](std::string_view text) {
            return !text.empty() && key.data() >= text.data() &&
                   key.data() + key.size() <= text.data() + text.size();
        };
        const auto length = static_cast<std::uint32_t>(key.size());
        if (within(text_))
            return {static_cast<std::uint32_t>(key.data() - text_.data()), length};
        if (within(textBefore_))
            return {static_cast<std::uint32_t>(key.data() - textBefore_.data()),
                    length | kTextBefore};
        if (heldKeys_.empty() || heldKeys_.back().data() != key.data())
            heldKeys_.emplace_back(key);
        return {static_cast<std::uint32_t>(heldKeys_.size() - 1), length | kHeldKey};
    }
    std::string_view KeyText(KeyRef ref) const {
        const std::uint32_t length = ref.length & ~(kHeldKey | kTextBefore);
        if (ref.length & kHeldKey)
            return heldKeys_[ref.at];
        return (ref.length & kTextBefore ? textBefore_ : text_).substr(ref.at, length);
    }
    GrowingArray<KeyRef> tagKeys_;
    std::deque<std::string> heldKeys_;
    std::string_view textBefore_; // while a rewrite is read: the text it rewrote
    // Each item's tags, by index of the item in file order: pairTags_[pairStarts_[i] ...], the
    // index's carriedTags_ once the items are in number order.
    TagIdList pairTags_;
    GrowingArray<std::uint32_t> pairStarts_;
    std::vector<std::uint32_t> missing_;
    bool seenGlobal_ = false;
    bool seenTags_ = false;
    int highestItemNo_ = 0;
    std::optional<std::unordered_set<int>> seenItemNos_;
    bool itemsInOrder_ = true; // by number, as Header met them
};

namespace {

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

std::shared_ptr<const CatalogueIndex> CatalogueIndex::Of(const IniStore& store) {
    auto* builder = dynamic_cast<CatalogueIndexBuilder*>(store.Observer());
    if (!builder) {
        auto made = std::make_shared<CatalogueIndexBuilder>();
        builder = made.get();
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
    const std::size_t end = starts[listedEnd_];
    const auto wanted = static_cast<std::uint32_t>(tagId);
    carriedTags_.Visit([&](const auto& ids) {
        const auto* const tags = ids.data();
        std::uint32_t item = 0;
        for (std::size_t p = 0; p < end; ++p) {
            if (tags[p] != wanted)
                continue;
            while (starts[item + 1] <= p)
                ++item;
            carriers.push_back(item);
        }
    });
    return carriers;
}

CatalogueIndex::EntryTag CatalogueIndex::TagOfEntry(int selectedEntry) const {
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
            ++byTagStart[static_cast<std::size_t>(tag.tagId) + 1];
        }
        if (tag.withMissing)
            missingEntries.push_back(static_cast<std::uint32_t>(entry));
    }
    for (std::size_t id = 1; id < byTagStart.size(); ++id)
        byTagStart[id] += byTagStart[id - 1];
    std::vector<std::uint32_t> byTag(tagged.size());
    {
        std::vector<std::uint32_t> next(byTagStart.begin(), byTagStart.end() - 1);
        for (const auto& [id, entry] : tagged)
            byTag[next[static_cast<std::size_t>(id)]++] = entry;
    }

    EntriesByPosition made;
    made.start.reserve(listedEnd_ + 1);
    auto missing = missingTagItems_.begin();
    for (std::uint32_t p = 0; p < listedEnd_; ++p) {
        const std::size_t first = made.entries.size();
        made.start.push_back(first);
        for (std::uint32_t q = carriedStarts_[p]; q < carriedStarts_[p + 1]; ++q) {
            const auto id = static_cast<std::size_t>(carriedTags_[q]);
            made.entries.insert(made.entries.end(), byTag.begin() + byTagStart[id],
                                byTag.begin() + byTagStart[id + 1]);
        }
        while (missing != missingTagItems_.end() && *missing < p)
            ++missing;
        if (missing != missingTagItems_.end() && *missing == p)
            made.entries.insert(made.entries.end(), missingEntries.begin(), missingEntries.end());
        // An entry reached both through a tag and as missing one lists the item once.
        const auto begin = made.entries.begin() + static_cast<std::ptrdiff_t>(first);
        std::sort(begin, made.entries.end());
        made.entries.erase(std::unique(begin, made.entries.end()), made.entries.end());
    }
    made.start.push_back(made.entries.size());
    return made;
}

QStringList CatalogueIndex::TagEntries() const {
    QStringList entries{QStringLiteral("Все")};
    if (storedTagCount_ <= 0 || (globalTags_.empty() && !tagsBeyondEntries_))
        return entries;
    const std::int64_t highest =
        tagsBeyondEntries_ ? kMostTagEntries : std::int64_t{globalTags_.back().position} + 1;
    const int count =
        static_cast<int>(std::min<std::int64_t>({storedTagCount_, highest, kMostTagEntries}));
    entries.reserve(count + 1);
    auto tag = globalTags_.begin();
    for (int k = 0; k < count; ++k) {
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
    return text.substr(valueStart, IniGrammar::LineEnd(text, valueStart) - valueStart);
}

QString CatalogueIndex::Value(std::uint32_t valueStart) const {
    const std::optional<std::string_view> raw = RawValue(valueStart);
    return raw ? DecodeValue(*raw, encoding_) : kMissingValue;
}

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
        aside->second[static_cast<std::size_t>(key)] = start;
    }
}

std::uint64_t CatalogueIndex::Digest(const Item& item) const {
    const std::string_view text = Text();
    const std::size_t bodyStart =
        IniGrammar::NextLine(text, IniGrammar::LineEnd(text, item.header));
    return IniStore::LinesDigest(text.substr(bodyStart, item.end - bodyStart));
}

std::size_t CatalogueIndex::BytesHeld() const {
    return sizeof(*this) + items_.capacity() * sizeof(Item) + carriedTags_.BytesHeld() +
           (carriedStarts_.capacity() + missingTagItems_.capacity()) * sizeof(std::uint32_t) +
           globalTags_.capacity() * sizeof(GlobalTag) +
           far_.size() * (sizeof(std::uint32_t) + sizeof(std::array<std::uint32_t, 3>));
}
