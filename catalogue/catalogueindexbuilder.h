#pragma once

// The builder of a CatalogueIndex, private to the catalogue library: CatalogueIndex::Of makes
// one the store's observer. Its reading pass (catalogueindexbuilder.cpp), its tag keys and ids
// (catalogueindextags.cpp) and its rebase after a write (catalogueindexrebase.cpp) are apart.

#include "catalogueindex.h"
#include "growingarray.h"
#include "inigrammar.h"
#include "nametable.h"
#include "parseobserver.h"
#include "tagidlist.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Builds a CatalogueIndex while the store splits the file. Only the first section of a name
// and the first key of a name in it are taken, as reads take them.
class CatalogueIndexBuilder : public ParseObserver,
                              public std::enable_shared_from_this<CatalogueIndexBuilder> {
public:
    std::shared_ptr<const CatalogueIndex> Built() const { return built_; }

    void Begin(const SharedText& text, HeldEncoding encoding) override;

    void Header(std::size_t lineStart, std::string_view foldedName) override;

    void Key(std::string_view name, std::size_t valueStart, std::size_t valueEnd) override;

    void End() override;

    void Changed() override;

    bool Rebased(const SharedText& before, const SharedText& after,
                 const std::vector<TextSplice>& splices) override;

private:
    enum class Section { Other, Global, Tags, Item };
    static std::string Encoded(const QString& text, HeldEncoding encoding);
    struct ItemTag { // 12 bytes: an item may carry a million tags
        int position;
        std::uint32_t start;
        std::uint32_t length;
    };

    // Whether no section of this item's number came before (a number is written one way only,
    // so the same number is the same name). Files keep their items in rising order, so the
    // numbers seen are gathered only once that order breaks.
    bool FirstItemSection(int number);
    bool FirstOfNumber(int number);

    // The section that ends at end: an item's tags are taken, a [global] or [tags] closed.
    void EndSection(std::size_t end);

    void OpenRange(bool& seen, Section section, CatalogueIndex::Range& range,
                   std::size_t lineStart);

    void SetOnce(CatalogueIndex::Item& item, CatalogueIndex::ItemKey key, std::uint32_t start);

    // The text a tag is compared by: equal keys exactly when the texts reads give are equal.
    // Held text decodes one to one, so a value short enough not to be cut is its own key; a
    // longer one is cut as a read cuts it and encoded again.
    std::string_view KeyOf(std::string_view value) {
        if (value.size() <= IniGrammar::kMaxValueLength) [[likely]]
            return value;
        return LongKeyOf(value);
    }
    [[gnu::noinline]] std::string_view LongKeyOf(std::string_view value);

    // The id of a tag's key, a new one when it has none yet. Ids are never reused: one no item
    // carries any more may still stand in the lists.
    std::int32_t IdOf(std::string_view value);

    // Gives the key the id, which no key has yet.
    void NameKey(std::string_view key, std::int32_t id);

    // Calls each(k, value) with every tag key "tag"k of the item, read from its section's lines
    // in their order, until it returns false.
    template <class Each> void WalkTagKeys(const CatalogueIndex::Item& item, const Each& each);

    // Records where a value of tag id stands, looking through the item's tag keys.
    bool FindTagValue(const CatalogueIndex::Item& item, std::int32_t id);

    std::int32_t FindId(std::string_view key) const;

    // An item's tag key at position k. As files are written, the item's tag count comes before
    // its tags and they come in rising order: each is then taken as it comes, below the count.
    // Tags before the count are gathered, to be taken in order at the item's end; tags out of
    // order are read again there, from the section's lines.
    void ItemTagKey(int k, std::string_view value, std::size_t valueEnd);

    // Keeps an item's tag key at position k, to be taken in order at the item's end.
    void GatherTag(int k, std::string_view value);

    // Gathers the item's tag keys from its section's lines, for an item whose tags came out of
    // order.
    void GatherTagsAgain(const CatalogueIndex::Item& item);

    // An item section ends where the next header starts: its tags below its count are taken.
    void EndItem(std::size_t end);

    void Finish();

    // The items and their tags in number order, as the listing visits them; a file written by
    // the programs has them so already.
    void PlaceTags();

    // The listing's bounds and the filter's entries, once the items and their tags are known.
    void FinishListing();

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
    KeyRef RefOf(std::string_view key);
    std::string_view KeyText(KeyRef ref) const;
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
