#pragma once

#include "growingarray.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

// The ids of the tag texts the items carry, item after item: two bytes an id while every id is
// below 65,535, as in any catalogue of fewer tag texts, and four from the first id beyond on.
// A catalogue of a million items with five tags each then holds 10 MB of ids, not 20: fresh
// memory the system clears at every start, and the bytes a filter change walks.
class TagIdList {
public:
    std::size_t size() const { return wide_ ? wideIds_.size() : narrowIds_.size(); }
    std::uint32_t operator[](std::size_t i) const { return wide_ ? wideIds_[i] : narrowIds_[i]; }

    // Adds an id, as GrowingArray::PushAlong does: now done bytes into a text of total.
    void PushAlong(std::uint32_t id, std::size_t done, std::size_t total) {
        if (id >= kNarrowEnd && !wide_) [[unlikely]]
            Widen();
        if (wide_)
            wideIds_.PushAlong(id, done, total);
        else
            narrowIds_.PushAlong(static_cast<std::uint16_t>(id), done, total);
    }
    // Adds other's ids [first, last).
    void Append(const TagIdList& other, std::size_t first, std::size_t last) {
        if (other.wide_ && !wide_)
            Widen();
        if (!wide_)
            narrowIds_.append(other.narrowIds_.begin() + first, other.narrowIds_.begin() + last);
        else if (other.wide_)
            wideIds_.append(other.wideIds_.begin() + first, other.wideIds_.begin() + last);
        else
            AppendWidened(other.narrowIds_, first, last);
    }
    // Drops the ids from count on.
    void truncate(std::size_t count) {
        Visit([&](auto& ids) { ids.truncate(count); });
    }
    // Sorts the ids from first on and keeps each once; an item's few are sorted in place,
    // without a call.
    void SortUniqueFrom(std::size_t first) {
        Visit([&](auto& ids) {
            auto* const begin = ids.begin() + first;
            auto* const end = ids.end();
            const auto count = static_cast<std::size_t>(end - begin);
            if (count <= 16) {
                for (std::size_t at = 1; at < count; ++at)
                    for (std::size_t i = at; i > 0 && begin[i - 1] > begin[i]; --i)
                        std::swap(begin[i - 1], begin[i]);
            } else {
                std::sort(begin, end);
            }
            ids.truncate(static_cast<std::size_t>(std::unique(begin, end) - ids.begin()));
        });
    }
    // Where id first stands, size() when nowhere.
    std::size_t Find(std::uint32_t id) const {
        std::size_t at = size();
        Visit([&](const auto& ids) {
            using Id = std::remove_cvref_t<decltype(ids[0])>;
            if (id <= std::numeric_limits<Id>::max())
                at = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
        });
        return at;
    }
    void Reserve(std::size_t count) {
        Visit([&](auto& ids) { ids.Reserve(count); });
    }
    void Fit() {
        Visit([](auto& ids) { ids.Fit(); });
    }
    void clear() {
        narrowIds_ = {};
        wideIds_ = {};
        wide_ = false;
    }
    std::size_t BytesHeld() const {
        return narrowIds_.capacity() * sizeof(std::uint16_t) +
               wideIds_.capacity() * sizeof(std::uint32_t);
    }

    // Calls with the ids held, a GrowingArray of 16- or 32-bit values: a walk over millions of
    // them reads them as they lie.
    template <class With> void Visit(const With& with) const {
        if (wide_)
            with(wideIds_);
        else
            with(narrowIds_);
    }
    template <class With> void Visit(const With& with) {
        if (wide_)
            with(wideIds_);
        else
            with(narrowIds_);
    }

private:
    static constexpr std::uint32_t kNarrowEnd = std::numeric_limits<std::uint16_t>::max();

    void Widen() {
        wideIds_.Reserve(narrowIds_.capacity());
        AppendWidened(narrowIds_, 0, narrowIds_.size());
        narrowIds_ = {};
        wide_ = true;
    }
    void AppendWidened(const GrowingArray<std::uint16_t>& narrow, std::size_t first,
                       std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            wideIds_.push_back(narrow[i]);
    }

    bool wide_ = false;
    GrowingArray<std::uint16_t> narrowIds_;
    GrowingArray<std::uint32_t> wideIds_;
};
