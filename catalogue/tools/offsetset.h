#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A set of 32-bit offsets into a text, each standing for a name the owner reads back from the
// text (a section's header, a key's line, a tag's value): open addressing in one array of
// 4 bytes per slot, at most two thirds full. Nothing of a name is held, so the set of a
// million short names costs a few megabytes; the owner's hash and match read the names again.
class OffsetSet {
public:
    // Room for count offsets without growing; before the first is added.
    void Reserve(std::size_t count) {
        if (count_ == 0 && count * 3 > slots_.size() * 2)
            Rehash(count, nullptr);
    }

    // The offset held whose name matches (match(offset) true), or nothing.
    template <class Match>
    std::optional<std::uint32_t> Find(std::size_t hash, const Match& match) const {
        if (slots_.empty())
            return std::nullopt;
        for (std::size_t i = Home(hash);; i = Next(i)) {
            const std::uint32_t slot = slots_[i];
            if (slot == kEmpty)
                return std::nullopt;
            if (match(slot - 1))
                return slot - 1;
        }
    }

    // The offset held whose name matches, or offset itself once added. hashOf gives an offset's
    // hash again when the set grows.
    template <class Match, class HashOf>
    std::uint32_t FindOrAdd(std::size_t hash, std::uint32_t offset, const Match& match,
                            const HashOf& hashOf) {
        if ((count_ + 1) * 3 > slots_.size() * 2)
            Rehash(count_ + 1 + count_ / 2, &hashOf);
        std::size_t i = Home(hash);
        for (;; i = Next(i)) {
            const std::uint32_t slot = slots_[i];
            if (slot == kEmpty)
                break;
            if (match(slot - 1))
                return slot - 1;
        }
        slots_[i] = offset + 1;
        ++count_;
        return offset;
    }

    std::size_t Size() const { return count_; }

private:
    static constexpr std::uint32_t kEmpty = 0;

    std::size_t Home(std::size_t hash) const {
        return static_cast<std::size_t>(
            (std::uint64_t{static_cast<std::uint32_t>(hash)} * slots_.size()) >> 32);
    }
    std::size_t Next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    template <class HashOf> void Rehash(std::size_t count, const HashOf* hashOf) {
        std::vector<std::uint32_t> old = std::move(slots_);
        slots_.assign(count * 3 / 2 + 8, kEmpty);
        for (const std::uint32_t slot : old) {
            if (slot == kEmpty)
                continue;
            std::size_t i = Home((*hashOf)(slot - 1));
            while (slots_[i] != kEmpty)
                i = Next(i);
            slots_[i] = slot;
        }
    }
    void Rehash(std::size_t count, std::nullptr_t) {
        // Only an empty set is reserved: nothing to place again.
        slots_.assign(count * 3 / 2 + 8, kEmpty);
    }

    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};
