#pragma once

#include "growingarray.h"
#include "ininumber.h"
#include "nametable.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The first section of each name, known by an id as a NameTable knows it. The bulk of a large
// file is sections named by one stem and a number, the numbers dense ("item1" ... "item1000000"):
// those are kept in an array indexed by their number, with no hash, no probe and no table of
// fresh memory twice their count, and every other name in a NameTable. The stem is the first
// name met that ends in a number (decimal, no sign, no leading zero, as IniNumber::After reads
// it), without its digits, and stays for the table's life. A name of any other shape, or whose
// number is at or beyond the bound, is hashed: the stem and the bound choose where a name is
// kept, never whether it is found. Names are given folded.
class SectionTable {
public:
    // Where KeepNumbered put a name.
    enum class Kept { ByNumber, Repeat, Hashed };

    size_t Size() const { return numberedCount_ + hashed_.Size(); }
    // The names held in the hash table.
    size_t HashedSize() const { return hashed_.Size(); }

    // Sets the bound for a text of textSize bytes: max(4096, textSize / 16). A numbered section
    // with its keys takes well over 16 bytes, so a dense catalogue fits below it, and a hostile
    // name such as "[item2000000000]" costs at most a quarter of the text in slots. The bound
    // only grows; the hashed names that come below it move to the array, nameOf(id, out)
    // appending the folded name of a hashed id to out.
    template <class NameOf> void Bound(size_t textSize, const NameOf& nameOf);

    // For a name of the text being split, in the order of the text: keeps id by its number when
    // the name is the stem and a number below the bound (ByNumber, or Repeat when the number is
    // held already: the first copy stays). Hashed otherwise: the caller then adds it through
    // AddAll, which keeps the same order. Learns the stem from the first name that has one.
    [[gnu::always_inline]] Kept KeepNumbered(std::string_view folded, std::uint32_t id) {
        if (!hasStem_ && (folded.empty() || !IsDigit(folded.back()) || !LearnStem(folded)))
            return Kept::Hashed;
        const std::optional<int> number = IniNumber::After(folded, stem_);
        if (!number)
            return Kept::Hashed;
        const auto n = static_cast<std::uint32_t>(*number);
        if (n >= bound_) {
            lowestHashed_ = std::min(lowestHashed_, n);
            return Kept::Hashed;
        }
        // The numbers of a catalogue mostly come one after the other: the next slot is added
        // as a value is pushed, without a call.
        if (n == numbered_.size() && n < numbered_.capacity())
            numbered_.push_back(0);
        else if (n >= numbered_.size())
            GrowTo(n);
        std::uint32_t& slot = numbered_[n];
        if (slot != 0)
            return Kept::Repeat;
        slot = id + 1;
        ++numberedCount_;
        return Kept::ByNumber;
    }

    // Adds the hashed names of KeepNumbered, as NameTable::AddAll adds them.
    template <class Matches>
    void AddAll(const NameTable::Named* names, size_t count, const Matches& matches,
                size_t expected = 0) {
        hashed_.AddAll(names, count, matches, expected);
    }

    // Adds an id whose name is not held yet.
    void Add(std::string_view folded, std::uint32_t id) {
        if (KeepNumbered(folded, id) == Kept::Hashed)
            hashed_.Add(NameTable::HashOf(folded), id);
    }

    // The id of a name; matches(id) tells whether a hashed id has the name.
    template <class Matches>
    std::optional<std::uint32_t> Find(std::string_view folded, const Matches& matches) const {
        if (const std::optional<std::uint32_t> n = NumberOf(folded)) {
            if (*n >= numbered_.size() || numbered_[*n] == 0)
                return std::nullopt;
            return numbered_[*n] - 1;
        }
        return hashed_.Find(NameTable::HashOf(folded), matches);
    }

    // Drops a name; nothing when it is not held.
    template <class Matches> void Remove(std::string_view folded, const Matches& matches) {
        if (const std::optional<std::uint32_t> n = NumberOf(folded)) {
            if (*n < numbered_.size() && numbered_[*n] != 0) {
                numbered_[*n] = 0;
                --numberedCount_;
            }
            return;
        }
        hashed_.Remove(NameTable::HashOf(folded), matches);
    }

    // Gives every id the one to(id) names: the same name, now known by another id.
    template <class To> void Remap(const To& to) {
        for (std::uint32_t& slot : numbered_)
            if (slot != 0)
                slot = to(slot - 1) + 1;
        hashed_.Remap(to);
    }

    template <class Each> void ForEach(const Each& each) const {
        for (const std::uint32_t slot : numbered_)
            if (slot != 0)
                each(slot - 1);
        hashed_.ForEach(each);
    }

    // The numbers N of the names prefix+N held (as IniNumber::After reads them), ascending.
    // Under the stem the array gives its numbers as they stand; nameOf(id, out) appends the
    // folded name of a hashed id to out.
    template <class NameOf>
    std::vector<int> Numbers(std::string_view prefix, const NameOf& nameOf) const;

private:
    static constexpr std::uint32_t kNone = ~std::uint32_t{0}; // beyond every number
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // The number a name is kept under in the array, when it is the stem and a number below the
    // bound.
    std::optional<std::uint32_t> NumberOf(std::string_view folded) const {
        if (!hasStem_)
            return std::nullopt;
        const std::optional<int> number = IniNumber::After(folded, stem_);
        if (!number || static_cast<std::uint32_t>(*number) >= bound_)
            return std::nullopt;
        return static_cast<std::uint32_t>(*number);
    }

    // Takes the stem of a name that ends in a digit, when its digits are a number.
    [[gnu::noinline]] bool LearnStem(std::string_view folded);
    // Room in the array up to number n, new slots empty.
    [[gnu::noinline]] void GrowTo(std::uint32_t n);

    GrowingArray<std::uint32_t> numbered_; // id + 1 by number, 0 for none
    size_t numberedCount_ = 0;
    NameTable hashed_;
    std::string stem_;
    bool hasStem_ = false;
    std::uint32_t bound_ = 4096;
    // At most the lowest number of a stem+N name ever hashed (all at or beyond the bound), kNone
    // when there is none: a bound that stays at or below it moves nothing, and the hash table
    // then holds no stem+N name at all.
    std::uint32_t lowestHashed_ = kNone;
};

template <class NameOf> void SectionTable::Bound(size_t textSize, const NameOf& nameOf) {
    const auto bound = static_cast<std::uint32_t>(
        std::min<size_t>(std::max<size_t>(4096, textSize / 16), std::uint32_t{1} << 31));
    if (bound <= bound_)
        return;
    bound_ = bound;
    if (lowestHashed_ >= bound_)
        return;
    std::uint32_t lowest = kNone;
    std::string folded;
    hashed_.RemoveIf([&](std::uint32_t id) {
        folded.clear();
        nameOf(id, folded);
        const std::optional<int> number = IniNumber::After(folded, stem_);
        if (!number)
            return false;
        const auto n = static_cast<std::uint32_t>(*number);
        if (n >= bound_) {
            lowest = std::min(lowest, n);
            return false;
        }
        // Each name is kept in one place only, so its slot is free.
        if (n >= numbered_.size())
            GrowTo(n);
        numbered_[n] = id + 1;
        ++numberedCount_;
        return true;
    });
    lowestHashed_ = lowest;
}

template <class NameOf>
std::vector<int> SectionTable::Numbers(std::string_view prefix, const NameOf& nameOf) const {
    std::vector<int> numbers;
    std::string folded;
    const auto take = [&] {
        if (const std::optional<int> number = IniNumber::After(folded, prefix))
            numbers.push_back(*number);
    };
    const bool underStem = hasStem_ && prefix == stem_;
    for (size_t n = 0; n < numbered_.size(); ++n) {
        if (numbered_[n] == 0)
            continue;
        if (underStem) {
            numbers.push_back(static_cast<int>(n));
            continue;
        }
        // The name is the stem and the number: made, not read from the text.
        char digits[16];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, n);
        folded.assign(stem_).append(digits, written.ptr);
        take();
    }
    // Under the stem the array's numbers stand in order, and a hashed name can have a number
    // only when one was hashed for being at or beyond the bound.
    const size_t inOrder = underStem ? numbers.size() : 0;
    if (!underStem || lowestHashed_ != kNone) {
        hashed_.ForEach([&](std::uint32_t id) {
            folded.clear();
            nameOf(id, folded);
            take();
        });
    }
    // Only the first section of a name is kept, so each number stands once.
    const auto hashed = numbers.begin() + static_cast<std::ptrdiff_t>(inOrder);
    std::sort(hashed, numbers.end());
    std::inplace_merge(numbers.begin(), hashed, numbers.end());
    return numbers;
}
