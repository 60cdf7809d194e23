// The builder's tag keys: the text each tag is compared by, and the ids given to them.

#include "catalogueindexbuilder.h"

#include "cataloguelayout.h"
#include "ininumber.h"
#include "namefolding.h"

using IniGrammar::kMaxValueLength;

std::string CatalogueIndexBuilder::Encoded(const QString& text, HeldEncoding encoding) {
    std::string bytes;
    AppendEncoded(text, encoding, bytes);
    return bytes;
}

// Under Ansi the key is a cut of value itself and nothing is stored. Under UTF-8 the value is
// decoded and encoded again, and the result goes into heldKeys_ because the returned view must
// outlive this call.
std::string_view CatalogueIndexBuilder::LongKeyOf(std::string_view value) {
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

// The value must be a view into text_, since its offset there is what tagValues_ stores. A known
// text returns its id, first filling in a value still marked kAbsent; an unknown one gets the size
// of tagValues_ as its id, so with 7 values held the new id is 7.
std::int32_t CatalogueIndexBuilder::IdOf(std::string_view value) {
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
    // Named before any other key is held: RefOf recognises a held key only while it is the last in
    // heldKeys_, and would otherwise store a second copy.
    NameKey(key, id);
    values.push_back(at);
    return id;
}

// Grows tagKeys_ as far as id needs, so ids need not be named in ascending order.
void CatalogueIndexBuilder::NameKey(std::string_view key, std::int32_t id) {
    if (tagKeys_.size() <= static_cast<std::size_t>(id))
        tagKeys_.resize(static_cast<std::size_t>(id) + 1);
    tagKeys_[static_cast<std::size_t>(id)] = RefOf(key);
    tagIds_.Add(NameTable::HashOf(key), static_cast<std::uint32_t>(id));
}

// The hash only picks candidates; the bytes behind each candidate's KeyRef decide, so two texts
// sharing a hash keep separate ids.
std::int32_t CatalogueIndexBuilder::FindId(std::string_view key) const {
    const std::optional<std::uint32_t> found =
        tagIds_.Find(NameTable::HashOf(key), [&](std::uint32_t id) {
            return NameTable::SameBytes(KeyText(tagKeys_[id]), key);
        });
    return found ? static_cast<std::int32_t>(*found) : -1;
}

// A flag bit in the length tells what the first number counts in: none for an offset in text_,
// kTextBefore for one in textBefore_, kHeldKey for an index in heldKeys_. KeyText must mask the
// same bits off again.
CatalogueIndexBuilder::KeyRef CatalogueIndexBuilder::RefOf(std::string_view key) {
    const auto within = [&](std::string_view text) {
        return !text.empty() && key.data() >= text.data() &&
               key.data() + key.size() <= text.data() + text.size();
    };
    const auto length = static_cast<std::uint32_t>(key.size());
    if (within(text_))
        return {static_cast<std::uint32_t>(key.data() - text_.data()), length};
    if (within(textBefore_))
        return {static_cast<std::uint32_t>(key.data() - textBefore_.data()), length | kTextBefore};
    if (heldKeys_.empty() || heldKeys_.back().data() != key.data())
        heldKeys_.emplace_back(key);
    return {static_cast<std::uint32_t>(heldKeys_.size() - 1), length | kHeldKey};
}

std::string_view CatalogueIndexBuilder::KeyText(KeyRef ref) const {
    const std::uint32_t length = ref.length & ~(kHeldKey | kTextBefore);
    if (ref.length & kHeldKey)
        return heldKeys_[ref.at];
    return (ref.length & kTextBefore ? textBefore_ : text_).substr(ref.at, length);
}

// Passes the number and raw value of each tag key below the item's header, in file order, until
// the callback returns false. For "tag3=red" starting at 100, the line ends at 108 and equals is
// 4, so the value starts at 105 and is 3 bytes long.
template <class Each>
void CatalogueIndexBuilder::WalkTagKeys(const CatalogueIndex::Item& item, const Each& each) {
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

// Points the id's value at the first tag in this item that has the same key, then stops the walk.
// Without a match tagValues_ is left as it was.
bool CatalogueIndexBuilder::FindTagValue(const CatalogueIndex::Item& item, std::int32_t id) {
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

void CatalogueIndexBuilder::GatherTag(int k, std::string_view value) {
    itemTags_.push_back({k, static_cast<std::uint32_t>(value.data() - text_.data()),
                         static_cast<std::uint32_t>(value.size())});
}

// Appends to itemTags_ without emptying it, so entries already gathered stay in front.
void CatalogueIndexBuilder::GatherTagsAgain(const CatalogueIndex::Item& item) {
    WalkTagKeys(item, [&](int k, std::string_view value) {
        GatherTag(k, value);
        return true;
    });
}
