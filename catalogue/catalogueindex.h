#pragma once

#include "growingarray.h"
#include "inigrammar.h"
#include "inistore.h"
#include "itempositions.h"
#include "tagidlist.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// Where the catalogue's values lie in one text of the file, recorded in the pass that splits
// it: for each item section (the first of its number) where its name, quantity and number
// stand, and for each tag text the items that carry it, so that a listing reads no name
// twice. It keeps the text it was built from (shared, not copied), so that what it gives
// stays the file as it was at the fill, however the store moves on.
//
// Every answer is the one the listing rules give read key by key through the store: second
// copies of sections and keys, names in any case, gaps and counts beyond the keys present
// are read as the store reads them.
class CatalogueIndex {
public:
    // The index of the store's file as it stands now (the store reads it again if it
    // changed), or nullptr while the store holds writes not yet in the file (inside a batch):
    // the caller then reads through the store.
    static std::shared_ptr<const CatalogueIndex> Of(const IniStore& store);

    // The keys of an item a listing shows.
    enum class ItemKey { Name, Quantity, Number };

    // An item section: the offsets of its header line and of where its lines end, and where
    // the values of its keys start (ValueStart). 20 bytes, as a file may hold millions.
    struct Item {
        static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
        int itemNo = 0;
        std::uint32_t header = 0;
        std::uint32_t end = 0;
        // Each key's value start less the header's, by ItemKey: a section rarely spans 64 KiB,
        // and a value further on is kept aside (kFar).
        static constexpr std::uint16_t kNearAbsent = 0xFFFF;
        static constexpr std::uint16_t kFar = 0xFFFE;
        std::array<std::uint16_t, 3> near{kNearAbsent, kNearAbsent, kNearAbsent};
        // How the quantity reads: as that many digits and nothing else (an empty one has none,
        // an absent key reads "0"), or as some other text (kOtherText). The grid sizes its
        // quantity column from it without reading a value.
        static constexpr std::uint16_t kOtherText = 0xFFFF;
        std::uint16_t quantityDigits = 1;
    };

    // The items a listing visits: item1 up to global/qnt, in number order, as
    // ListedItemNumbers gives them.
    std::uint32_t ListedCount() const { return static_cast<std::uint32_t>(listedEnd_); }
    const Item& Listed(std::uint32_t position) const { return items_[position]; }

    // The positions (within the listed items) the filter's entry lists: every one for an entry
    // below 1, else those that carry the global tag at entry - 1.
    ItemPositions Positions(int selectedEntry) const;

    // What a listing's quantity column must hold, known from the reading: the most digits of
    // its quantities that are digits only, and the first row (an index into positions) that
    // has that many, or -1 when none is; and the rows whose quantity is some other text, which
    // are few in a catalogue. Nothing is read from the file's text.
    struct QuantityExtent {
        int longestDigits = -1;
        std::size_t longestDigitsRow = 0;
        std::vector<std::size_t> otherTextRows;
    };
    // Of positions as Positions gives them: the whole listing's is kept, a tag's found from its
    // items' records.
    QuantityExtent Quantities(const ItemPositions& positions) const;

    // For every listed position, the filter's entries from 1 to entryCount - 1 whose listing
    // (Positions) holds it, ascending: every entry's listing turned around, made in one walk
    // over the items' tags however many entries there are.
    struct EntriesByPosition {
        std::vector<std::size_t> start; // entries[start[p] ... start[p + 1]) for position p
        std::vector<std::uint32_t> entries;
    };
    EntriesByPosition EntriesOfPositions(int entryCount) const;

    // Where the value of the item's key starts, kAbsent for a key it lacks.
    std::uint32_t ValueStart(const Item& item, ItemKey key) const {
        const std::uint16_t near = item.near[static_cast<std::size_t>(key)];
        if (near == Item::kNearAbsent)
            return Item::kAbsent;
        if (near != Item::kFar)
            return item.header + near;
        return far_.at(item.header)[static_cast<std::size_t>(key)];
    }

    // The tag filter's entries, as TagEntries gives them.
    QStringList TagEntries() const;

    // A value of an item as a read gives it, "0" for an absent key.
    QString Value(std::uint32_t valueStart) const;
    QString Value(const Item& item, ItemKey key) const { return Value(ValueStart(item, key)); }
    // The value's bytes as the file holds them, not cut; nothing for an absent key.
    std::optional<std::string_view> RawValue(std::uint32_t valueStart) const;
    HeldEncoding Encoding() const { return encoding_; }
    // The item's SectionDigest.
    std::uint64_t Digest(const Item& item) const;

    // Bytes the index takes beside the text.
    std::size_t BytesHeld() const;

    // The lines of the item's section after its header, as the text holds them (in Encoding()):
    // what a read of any of its keys looks through.
    std::string_view SectionBody(const Item& item) const {
        const std::string_view text = Text().substr(0, item.end);
        const std::size_t body =
            IniGrammar::NextLine(text, IniGrammar::LineEnd(text, std::size_t{item.header}));
        return text.substr(std::min(body, text.size()));
    }

private:
    friend class CatalogueIndexBuilder;
    struct GlobalTag {
        int position = 0;
        std::uint32_t value = 0;
        std::int32_t tagId = -1; // the items carrying its text, or -1 when none does
        bool readsAsMissingItemTag = false;
    };

    std::string_view Text() const { return text_.View(); }
    // Records where the value of the item's key starts (kAbsent: it lacks one).
    void Place(Item& item, ItemKey key, std::uint32_t start);
    // Finds listedQuantities_ once the listed items are known.
    void NoteListedQuantities();
    // The listed items carrying tag id, as indexes into items_, ascending.
    std::vector<std::uint32_t> Carriers(std::int32_t tagId) const;
    // What the filter's entry (1 or above) lists: the items carrying tagId, and also those
    // missing a tag below their count when withMissing.
    struct EntryTag {
        std::int32_t tagId = -1;
        bool withMissing = false;
    };
    EntryTag TagOfEntry(int selectedEntry) const;

    SharedText text_;
    HeldEncoding encoding_ = HeldEncoding::Ansi;
    GrowingArray<Item> items_; // by item number, all of them 1 or above
    // The value starts of items whose values lie 64 KiB or more below their header, by header.
    std::unordered_map<std::uint32_t, std::array<std::uint32_t, 3>> far_;
    std::size_t listedEnd_ = 0; // the items up to the stored count
    // The ids of the tag texts each item carries, ascending and each once:
    // carriedTags_[carriedStarts_[i] ... carriedStarts_[i + 1]) for the item at i. A filter's
    // list is one walk over them, made when it is asked for: no list of items per tag is built
    // for a window that may never change its filter.
    TagIdList carriedTags_;
    GrowingArray<std::uint32_t> carriedStarts_; // one more than the items
    // Items with a position below their tag count that has no key: it reads as
    // kMissingItemTag.
    std::vector<std::uint32_t> missingTagItems_;
    GrowingArray<GlobalTag> globalTags_; // [tags] keys present, by position, below the last entry
    bool tagsBeyondEntries_ = false;     // whether a key stands beyond the filter's last entry
    std::int32_t missingWantedTagId_ = -1;
    // Where one value of each tag text stands (kAbsent once none of the items that carried it
    // is left): the text's key is made from it when the index is brought up to a rewrite.
    GrowingArray<std::uint32_t> tagValues_;
    // The first [global] and [tags] sections: their header line and where they end.
    struct Range {
        std::uint32_t header = Item::kAbsent;
        std::uint32_t end = Item::kAbsent;
    };
    Range global_;
    Range tags_;
    // Whether a name heads more than one of the sections indexed.
    bool repeats_ = false;
    int storedItemCount_ = 0;
    int storedTagCount_ = 0;
    QuantityExtent listedQuantities_; // of every listed item
};
