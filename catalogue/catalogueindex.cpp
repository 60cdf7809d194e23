#include "catalogueindex.h"

#include "cataloguelayout.h"
#include "inigrammar.h"
#include "ininumber.h"
#include "namefolding.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>

namespace {

using IniGrammar::kMaxValueLength;

std::string Encoded(const QString& text, HeldEncoding encoding) {
    std::string bytes;
    AppendEncoded(text, encoding, bytes);
    return bytes;
}

// Whether a name as held is its own folded form, so that folding it can be skipped.
bool FoldsToItself(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

int NumberOr0(std::string_view value) {
    return IniNumber::Read(value.substr(0, kMaxValueLength)).value_or(0);
}

} // namespace

// Builds a CatalogueIndex while the store splits the file. Only the first section of a name
// and the first key of a name in it are taken, as reads take them.
class CatalogueIndexBuilder : public ParseObserver,
                              public std::enable_shared_from_this<CatalogueIndexBuilder> {
public:
    std::shared_ptr<const CatalogueIndex> Built() const { return built_; }

    void Begin(const QByteArray& text, HeldEncoding encoding) override {
        built_.reset();
        index_ = std::make_shared<CatalogueIndex>();
        index_->text_ = text;
        index_->encoding_ = encoding;
        text_ = index_->Text();
        section_ = Section::Other;
        globalCount_.reset();
        globalTagCount_.reset();
        globalTags_.clear();
        tagIds_.clear();
        heldKeys_.clear();
        pairTags_.clear();
        pairStarts_.clear();
        missing_.clear();
    }

    void Header(std::size_t lineStart, std::string_view foldedName, bool first) override {
        EndItem(lineStart);
        section_ = Section::Other;
        if (!first)
            return;
        if (foldedName == HeldName::kGlobal) {
            section_ = Section::Global;
        } else if (foldedName == HeldName::kTags) {
            section_ = Section::Tags;
        } else if (const std::optional<int> number =
                       IniNumber::After(foldedName, HeldName::kItemPrefix);
                   number && *number >= 1) {
            section_ = Section::Item;
            CatalogueIndex::Item item;
            item.itemNo = *number;
            item.header = static_cast<std::uint32_t>(lineStart);
            index_->items_.push_back(item);
            itemTagCount_.reset();
            itemTags_.clear();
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
            if (const std::optional<int> k = IniNumber::After(folded, HeldName::kTagPrefix))
                globalTags_.push_back({*k, start, -1, false});
            break;
        case Section::Item: {
            CatalogueIndex::Item& item = index_->items_.back();
            if (folded == HeldName::kName)
                SetOnce(item.name, start);
            else if (folded == HeldName::kCount)
                SetOnce(item.quantity, start);
            else if (folded == HeldName::kNumber)
                SetOnce(item.number, start);
            else if (folded == HeldName::kTagCount) {
                if (!itemTagCount_)
                    itemTagCount_ = NumberOr0(value);
            } else if (const std::optional<int> k =
                           IniNumber::After(folded, HeldName::kTagPrefix)) {
                itemTags_.push_back({*k, value});
            }
            break;
        }
        case Section::Other:
            break;
        }
    }

    void End() override {
        EndItem(text_.size());
        Finish();
        built_ = std::move(index_);
        index_.reset();
    }

    void Changed() override {
        built_.reset();
        index_.reset();
    }

private:
    enum class Section { Other, Global, Tags, Item };
    struct ItemTag {
        int position;
        std::string_view value;
    };

    static void SetOnce(std::uint32_t& field, std::uint32_t start) {
        if (field == CatalogueIndex::Item::kAbsent)
            field = start;
    }

    // The text a tag is compared by: equal keys exactly when the texts reads give are equal.
    // Held text decodes one to one, so a value short enough not to be cut is its own key; a
    // longer one is cut as a read cuts it and encoded again.
    std::string_view KeyOf(std::string_view value) {
        if (value.size() <= kMaxValueLength)
            return value;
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

    std::int32_t IdOf(std::string_view value) {
        const auto [slot, added] =
            tagIds_.try_emplace(KeyOf(value), static_cast<std::int32_t>(tagIds_.size()));
        return slot->second;
    }

    std::int32_t FindId(std::string_view key) const {
        const auto found = tagIds_.find(key);
        return found == tagIds_.end() ? -1 : found->second;
    }

    // An item section ends where the next header starts: its tags below its count are taken.
    void EndItem(std::size_t end) {
        if (section_ != Section::Item)
            return;
        section_ = Section::Other;
        CatalogueIndex::Item& item = index_->items_.back();
        item.end = static_cast<std::uint32_t>(end);
        const auto entry = static_cast<std::uint32_t>(index_->items_.size() - 1);
        pairStarts_.push_back(static_cast<std::uint32_t>(pairTags_.size()));
        const int count = itemTagCount_.value_or(0);
        if (count <= 0)
            return;
        std::stable_sort(
            itemTags_.begin(), itemTags_.end(),
            [](const ItemTag& a, const ItemTag& b) { return a.position < b.position; });
        const std::size_t first = pairTags_.size();
        std::int64_t present = 0;
        int last = -1;
        for (const ItemTag& tag : itemTags_) {
            if (tag.position >= count)
                break;
            if (tag.position == last)
                continue; // a second key of that name: the first counts
            last = tag.position;
            ++present;
            pairTags_.push_back(IdOf(tag.value));
        }
        // An item carrying a tag twice is listed under it once.
        std::sort(pairTags_.begin() + static_cast<std::ptrdiff_t>(first), pairTags_.end());
        pairTags_.erase(
            std::unique(pairTags_.begin() + static_cast<std::ptrdiff_t>(first), pairTags_.end()),
            pairTags_.end());
        if (present < count)
            missing_.push_back(entry);
    }

    void Finish() {
        CatalogueIndex& index = *index_;
        const std::size_t itemCount = index.items_.size();
        pairStarts_.push_back(static_cast<std::uint32_t>(pairTags_.size()));
        // Items in number order; a file written by the programs has them so already.
        std::vector<std::uint32_t> order(itemCount);
        for (std::uint32_t i = 0; i < itemCount; ++i)
            order[i] = i;
        const auto byNumber = [&](std::uint32_t a, std::uint32_t b) {
            return index.items_[a].itemNo < index.items_[b].itemNo;
        };
        if (!std::is_sorted(order.begin(), order.end(), byNumber)) {
            std::sort(order.begin(), order.end(), byNumber);
            std::vector<CatalogueIndex::Item> sorted;
            sorted.reserve(itemCount);
            for (const std::uint32_t old : order)
                sorted.push_back(index.items_[old]);
            index.items_ = std::move(sorted);
            std::vector<std::uint32_t> placeOf(itemCount);
            for (std::uint32_t i = 0; i < itemCount; ++i)
                placeOf[order[i]] = i;
            for (std::uint32_t& entry : missing_)
                entry = placeOf[entry];
            std::sort(missing_.begin(), missing_.end());
        }
        // Carriers of each tag, in item order.
        const std::size_t tagCount = tagIds_.size();
        index.carrierStart_.assign(tagCount + 1, 0);
        for (const std::int32_t id : pairTags_)
            ++index.carrierStart_[static_cast<std::size_t>(id) + 1];
        for (std::size_t id = 0; id < tagCount; ++id)
            index.carrierStart_[id + 1] += index.carrierStart_[id];
        index.carriers_.resize(pairTags_.size());
        std::vector<std::uint32_t> fill(index.carrierStart_.begin(), index.carrierStart_.end() - 1);
        for (std::uint32_t i = 0; i < itemCount; ++i) {
            const std::uint32_t old = order[i];
            for (std::uint32_t p = pairStarts_[old]; p < pairStarts_[old + 1]; ++p)
                index.carriers_[fill[static_cast<std::size_t>(pairTags_[p])]++] = i;
        }
        index.missingTagItems_ = std::move(missing_);
        // The listed items: item1 up to the stored count.
        index.storedItemCount_ = globalCount_.value_or(0);
        index.storedTagCount_ = globalTagCount_.value_or(0);
        const auto upTo = std::upper_bound(
            index.items_.begin(), index.items_.end(), index.storedItemCount_,
            [](int count, const CatalogueIndex::Item& item) { return count < item.itemNo; });
        index.listedEnd_ = static_cast<std::size_t>(upTo - index.items_.begin());
        // The global tags by position, the first key of each; each knows its carriers.
        std::stable_sort(
            globalTags_.begin(), globalTags_.end(),
            [](const CatalogueIndex::GlobalTag& a, const CatalogueIndex::GlobalTag& b) {
                return a.position < b.position;
            });
        globalTags_.erase(
            std::unique(globalTags_.begin(), globalTags_.end(),
                        [](const CatalogueIndex::GlobalTag& a, const CatalogueIndex::GlobalTag& b) {
                            return a.position == b.position;
                        }),
            globalTags_.end());
        const std::string missingItemTag = Encoded(kMissingItemTag, index.encoding_);
        for (CatalogueIndex::GlobalTag& tag : globalTags_) {
            const std::string_view value = *index.RawValue(tag.value);
            const std::string_view key = KeyOf(value);
            tag.tagId = FindId(key);
            tag.readsAsMissingItemTag = key == missingItemTag;
        }
        index.globalTags_ = std::move(globalTags_);
        index.missingWantedTagId_ = FindId(Encoded(kMissingWantedTag, index.encoding_));
        index.items_.shrink_to_fit();
        tagIds_.clear();
        heldKeys_.clear();
        pairTags_ = {};
        pairStarts_ = {};
    }

    std::shared_ptr<CatalogueIndex> index_;
    std::shared_ptr<const CatalogueIndex> built_;
    std::string_view text_;
    Section section_ = Section::Other;
    std::string foldedName_;
    std::optional<int> globalCount_;
    std::optional<int> globalTagCount_;
    std::vector<CatalogueIndex::GlobalTag> globalTags_;
    std::optional<int> itemTagCount_;
    std::vector<ItemTag> itemTags_;
    std::unordered_map<std::string_view, std::int32_t> tagIds_;
    std::deque<std::string> heldKeys_;
    // Each item's tags, by index of the item in file order: pairTags_[pairStarts_[i] ...].
    std::vector<std::int32_t> pairTags_;
    std::vector<std::uint32_t> pairStarts_;
    std::vector<std::uint32_t> missing_;
};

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
    if (tagId < 0)
        return {};
    const auto id = static_cast<std::size_t>(tagId);
    return {carriers_.begin() + carrierStart_[id], carriers_.begin() + carrierStart_[id + 1]};
}

std::vector<std::uint32_t> CatalogueIndex::Positions(int selectedEntry) const {
    const auto listed = static_cast<std::uint32_t>(listedEnd_);
    std::vector<std::uint32_t> positions;
    if (selectedEntry < 1) {
        positions.resize(listed);
        for (std::uint32_t i = 0; i < listed; ++i)
            positions[i] = i;
        return positions;
    }
    const int wanted = selectedEntry - 1;
    const auto tag = std::lower_bound(
        globalTags_.begin(), globalTags_.end(), wanted,
        [](const GlobalTag& each, int position) { return each.position < position; });
    const bool present = tag != globalTags_.end() && tag->position == wanted;
    positions = Carriers(present ? tag->tagId : missingWantedTagId_);
    if (present && tag->readsAsMissingItemTag) {
        std::vector<std::uint32_t> both;
        std::set_union(positions.begin(), positions.end(), missingTagItems_.begin(),
                       missingTagItems_.end(), std::back_inserter(both));
        positions = std::move(both);
    }
    // Items above the stored count are no part of any listing.
    positions.erase(std::lower_bound(positions.begin(), positions.end(),
                                     static_cast<std::uint32_t>(listedEnd_)),
                    positions.end());
    return positions;
}

QStringList CatalogueIndex::TagEntries() const {
    QStringList entries{QStringLiteral("Все")};
    if (storedTagCount_ <= 0 || globalTags_.empty())
        return entries;
    const std::int64_t highest = std::int64_t{globalTags_.back().position} + 1;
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

std::uint64_t CatalogueIndex::Digest(const Item& item) const {
    const std::string_view text = Text();
    const std::size_t bodyStart =
        IniGrammar::NextLine(text, IniGrammar::LineEnd(text, item.header));
    return IniStore::LinesDigest(text.substr(bodyStart, item.end - bodyStart));
}

std::size_t CatalogueIndex::BytesHeld() const {
    return sizeof(*this) + items_.capacity() * sizeof(Item) +
           (carrierStart_.capacity() + carriers_.capacity() + missingTagItems_.capacity()) *
               sizeof(std::uint32_t) +
           globalTags_.capacity() * sizeof(GlobalTag);
}
