#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "growingarray.h"

// A set of ids, each standing for a name that the owner can give back from the id (a
// section's header, a key's line). Open addressing in one array of 64-bit slots, each the
// id and a 32-bit hash of its name, so that a large file costs a few bytes per name and
// growing never reads the names again. The array may have any length: a hash picks its slot
// by scaling, not by a mask, so that a table filled at once is no larger than it needs.
class NameTable {
public:
    NameTable() = default;
    // A table kept at most mostFull full (kFull by default) while it holds up to sparseNames
    // names, and kFull full beyond. A small table looked up far more often than it grows gains
    // by a lower bound: a lookup probes fewer slots, for little memory.
    NameTable(double mostFull, size_t sparseNames)
        : mostFull_(mostFull), sparseNames_(sparseNames) {}

    // The hash its users give a name: the table keeps 32 bits of it and scales them to a slot,
    // so every bit mixes the whole name. Inline and a word at a time, as a large file asks it
    // of millions of names a few bytes long.
    static size_t HashOf(std::string_view name) {
        constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
        __extension__ using Wide = unsigned __int128;
        const auto mix = [](std::uint64_t a, std::uint64_t b) {
            const Wide product = static_cast<Wide>(a) * b;
            return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
        };
        const auto word = [](const char* at) {
            std::uint64_t value = 0;
            std::memcpy(&value, at, 8);
            return value;
        };
        const char* const begin = name.data();
        const size_t size = name.size();
        std::uint64_t hash = mix(size ^ kOdd, kOdd);
        if (size >= 8) {
            size_t at = 0;
            for (; size - at > 16; at += 16)
                hash = mix(hash ^ word(begin + at), kOdd ^ word(begin + at + 8));
            // The last 8 to 16 bytes, the two words overlapping where fewer.
            hash = mix(hash ^ word(begin + size - (size - at > 8 ? size - at : 8)),
                       kOdd ^ word(begin + size - 8));
        } else if (size >= 4) {
            std::uint32_t first = 0;
            std::uint32_t last = 0;
            std::memcpy(&first, begin, 4);
            std::memcpy(&last, begin + size - 4, 4);
            hash = mix(hash ^ first, kOdd ^ (std::uint64_t{last} << 32 | first));
        } else if (size > 0) {
            const auto byte = [&](size_t i) {
                return std::uint64_t{static_cast<unsigned char>(begin[i])};
            };
            hash = mix(hash ^ (byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16), kOdd);
        }
        return static_cast<size_t>(mix(hash, kOdd));
    }

    // Whether two names are the same bytes: inline and a word at a time, for the short names a
    // table compares millions of.
    [[gnu::always_inline]] static bool SameBytes(std::string_view a, std::string_view b) {
        const size_t size = a.size();
        if (size != b.size())
            return false;
        const auto word = [](const char* at) {
            std::uint64_t value = 0;
            std::memcpy(&value, at, 8);
            return value;
        };
        if (size >= 8) {
            for (size_t at = 0; at + 8 < size; at += 8)
                if (word(a.data() + at) != word(b.data() + at))
                    return false;
            return word(a.data() + size - 8) == word(b.data() + size - 8);
        }
        for (size_t i = 0; i < size; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    size_t Size() const { return count_; }

    template <class Matches>
    std::optional<std::uint32_t> Find(size_t hash, const Matches& matches) const {
        const std::optional<size_t> slot = SlotOf(hash, matches);
        if (!slot)
            return std::nullopt;
        return IdOf(slots_[*slot]);
    }

    // Room for names in all without growing again; grown, the table has room for as many
    // again, so that asking for a few more each time costs no more than adding them.
    void Reserve(size_t names) {
        if (TooFull(names + gone_))
            Rebuild(std::max(names, 2 * count_), 1.12 / MostFull(names));
    }
    // Adds an id whose name is not held yet.
    void Add(size_t hash, std::uint32_t id) {
        if (TooFull(count_ + gone_ + 1))
            Rebuild(count_ + 1, 1.6 / MostFull(count_ + 1)); // room for as many again
        Place(SlotFor(hash, id));
        ++count_;
    }

    // Adds each id of names, in their order, whose name is not held yet (the first of two ids
    // of one name stays): the way to fill a table with many names at once, its size set once
    // and its slots fetched ahead of their use. Each entry is an id and its name's hash.
    struct Named {
        std::uint32_t id;
        std::uint32_t shortHash;
    };
    static Named NamedOf(size_t hash, std::uint32_t id) { return {id, Short(hash)}; }
    // expected, when known, is how many names the table will hold in the end: the table is then
    // made for that many at once, rather than grown, with both the old and new slots held, at
    // every go.
    template <class Matches>
    void AddAll(const Named* names, size_t count, const Matches& matches, size_t expected = 0) {
        const size_t wanted = count_ + count;
        // Seven tenths full: a file read once rarely grows much. Filled in several goes, the
        // table grows by half at least, so that it is not made again at every one.
        if (TooFull(wanted + gone_))
            Rebuild(std::max({wanted, count_ + count_ / 2, expected}), 1.12 / MostFull(wanted));
        constexpr size_t kAhead = 16;
        for (size_t n = 0; n < count; ++n) {
            if (n + kAhead < count)
                __builtin_prefetch(&slots_[Home(names[n + kAhead].shortHash)]);
            const Named& name = names[n];
            size_t place = slots_.size(); // the first free or gone slot on the way
            bool held = false;
            for (size_t i = Home(name.shortHash);; i = Next(i)) {
                const std::uint64_t slot = slots_[i];
                if ((slot == kGone || slot == kEmpty) && place == slots_.size())
                    place = i;
                if (slot == kEmpty)
                    break;
                if (slot != kGone && slot >> 32 == name.shortHash && matches(IdOf(slot), name.id)) {
                    held = true;
                    break;
                }
            }
            if (held)
                continue;
            if (slots_[place] == kGone)
                --gone_;
            slots_[place] = std::uint64_t{name.shortHash} << 32 | (std::uint64_t{name.id} + 1);
            ++count_;
        }
    }

    template <class Matches> void Remove(size_t hash, const Matches& matches) {
        if (const std::optional<size_t> slot = SlotOf(hash, matches)) {
            slots_[*slot] = kGone;
            --count_;
            ++gone_;
        }
    }

    // Drops every id for which drop(id) holds.
    template <class Drop> void RemoveIf(const Drop& drop) {
        for (std::uint64_t& slot : slots_)
            if (slot != kEmpty && slot != kGone && drop(IdOf(slot))) {
                slot = kGone;
                --count_;
                ++gone_;
            }
    }

    // Gives every id the one to(id) names: the same name, now known by another id.
    template <class To> void Remap(const To& to) {
        for (std::uint64_t& slot : slots_)
            if (slot != kEmpty && slot != kGone)
                slot = (slot & 0xFFFFFFFF00000000u) | (std::uint64_t{to(IdOf(slot))} + 1);
    }

    template <class Each> void ForEach(const Each& each) const {
        for (const std::uint64_t slot : slots_)
            if (slot != kEmpty && slot != kGone)
                each(IdOf(slot));
    }

private:
    static constexpr std::uint64_t kEmpty = 0;
    static constexpr std::uint64_t kGone = ~std::uint64_t{0};

    static constexpr double kFull = 0.8;
    double MostFull(size_t names) const { return names > sparseNames_ ? kFull : mostFull_; }
    bool TooFull(size_t held) const {
        return static_cast<double>(held) > static_cast<double>(slots_.size()) * MostFull(held);
    }
    static std::uint32_t Short(size_t hash) {
        return static_cast<std::uint32_t>(hash ^ (static_cast<std::uint64_t>(hash) >> 32));
    }
    static std::uint64_t SlotFor(size_t hash, std::uint32_t id) {
        return std::uint64_t{Short(hash)} << 32 | (std::uint64_t{id} + 1);
    }
    static std::uint32_t IdOf(std::uint64_t slot) {
        return static_cast<std::uint32_t>((slot & 0xFFFFFFFFu) - 1);
    }
    // Where a name's probe starts: its hash scaled to the table's length.
    size_t Home(std::uint32_t shortHash) const {
        return static_cast<size_t>((std::uint64_t{shortHash} * slots_.size()) >> 32);
    }
    size_t Next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    template <class Matches>
    std::optional<size_t> SlotOf(size_t hash, const Matches& matches) const {
        if (slots_.empty())
            return std::nullopt;
        const std::uint32_t shortHash = Short(hash);
        for (size_t i = Home(shortHash);; i = Next(i)) {
            const std::uint64_t slot = slots_[i];
            if (slot == kEmpty)
                return std::nullopt;
            if (slot != kGone && slot >> 32 == shortHash && matches(IdOf(slot)))
                return i;
        }
    }

    void Place(std::uint64_t slot) {
        size_t i = Home(static_cast<std::uint32_t>(slot >> 32));
        while (slots_[i] != kEmpty)
            i = Next(i);
        slots_[i] = slot;
    }

    // Room for names with the slots at most 1/slotsPerName full.
    void Rebuild(size_t names, double slotsPerName) {
        GrowingArray<std::uint64_t> old = std::move(slots_);
        slots_ = {};
        slots_.resize(static_cast<size_t>(static_cast<double>(names) * slotsPerName) + 16);
        gone_ = 0;
        for (const std::uint64_t slot : old)
            if (slot != kEmpty && slot != kGone)
                Place(slot);
    }

    GrowingArray<std::uint64_t> slots_; // kEmpty is 0: a new slot is empty
    size_t count_ = 0;
    size_t gone_ = 0;
    double mostFull_ = kFull;
    size_t sparseNames_ = 0;
};
