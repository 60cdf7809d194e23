#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A set of ids, each standing for a name that the owner can give back from the id (a
// section's header, a key's line). Open addressing in one array of 64-bit slots, each the
// id and a 32-bit hash of its name, so that a large file costs a few bytes per name and
// growing never reads the names again.
class NameTable {
public:
    size_t Size() const { return count_; }

    template <class Matches>
    std::optional<std::uint32_t> Find(size_t hash, const Matches& matches) const {
        const std::optional<size_t> slot = SlotOf(hash, matches);
        if (!slot)
            return std::nullopt;
        return IdOf(slots_[*slot]);
    }

    // Adds an id whose name is not held yet.
    void Add(size_t hash, std::uint32_t id) {
        if ((count_ + gone_ + 1) * 5 > slots_.size() * 4)
            Grow();
        Place(SlotFor(hash, id));
        ++count_;
    }

    template <class Matches> void Remove(size_t hash, const Matches& matches) {
        if (const std::optional<size_t> slot = SlotOf(hash, matches)) {
            slots_[*slot] = kGone;
            --count_;
            ++gone_;
        }
    }

    template <class Each> void ForEach(const Each& each) const {
        for (const std::uint64_t slot : slots_)
            if (slot != kEmpty && slot != kGone)
                each(IdOf(slot));
    }

private:
    static constexpr std::uint64_t kEmpty = 0;
    static constexpr std::uint64_t kGone = ~std::uint64_t{0};

    static std::uint32_t Short(size_t hash) {
        return static_cast<std::uint32_t>(hash ^ (static_cast<std::uint64_t>(hash) >> 32));
    }
    static std::uint64_t SlotFor(size_t hash, std::uint32_t id) {
        return std::uint64_t{Short(hash)} << 32 | (std::uint64_t{id} + 1);
    }
    static std::uint32_t IdOf(std::uint64_t slot) {
        return static_cast<std::uint32_t>((slot & 0xFFFFFFFFu) - 1);
    }

    template <class Matches>
    std::optional<size_t> SlotOf(size_t hash, const Matches& matches) const {
        if (slots_.empty())
            return std::nullopt;
        const size_t mask = slots_.size() - 1;
        const std::uint32_t shortHash = Short(hash);
        for (size_t i = shortHash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == kEmpty)
                return std::nullopt;
            if (slot != kGone && slot >> 32 == shortHash && matches(IdOf(slot)))
                return i;
        }
    }

    void Place(std::uint64_t slot) {
        const size_t mask = slots_.size() - 1;
        size_t i = (slot >> 32) & mask;
        while (slots_[i] != kEmpty)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }

    void Grow() {
        std::vector<std::uint64_t> old;
        old.swap(slots_);
        size_t capacity = 16;
        while ((count_ + 1) * 5 > capacity * 2)
            capacity *= 2;
        slots_.assign(capacity, kEmpty);
        gone_ = 0;
        for (const std::uint64_t slot : old)
            if (slot != kEmpty && slot != kGone)
                Place(slot);
    }

    std::vector<std::uint64_t> slots_;
    size_t count_ = 0;
    size_t gone_ = 0;
};
