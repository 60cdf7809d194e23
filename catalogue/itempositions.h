#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

// The positions, within an index's listed items, that a listing shows, ascending. The listing
// under "Все" is every one up to a count and is held as that count alone: a window showing a
// million items keeps no table of them.
class ItemPositions {
public:
    ItemPositions() = default;
    explicit ItemPositions(std::vector<std::uint32_t> list) : list_(std::move(list)) {}
    // Every position below count.
    static ItemPositions All(std::uint32_t count) {
        ItemPositions all;
        all.all_ = true;
        all.count_ = count;
        return all;
    }

    std::size_t size() const { return all_ ? count_ : list_.size(); }
    bool empty() const { return size() == 0; }
    std::uint32_t operator[](std::size_t i) const {
        return all_ ? static_cast<std::uint32_t>(i) : list_[i];
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::uint32_t;

        const_iterator() = default;
        const_iterator(const ItemPositions* of, std::size_t at) : of_(of), at_(at) {}
        std::uint32_t operator*() const { return (*of_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const const_iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const ItemPositions* of_ = nullptr;
        std::size_t at_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The same positions, whichever way each is held.
    bool operator==(const ItemPositions& other) const {
        if (size() != other.size())
            return false;
        if (all_ && other.all_)
            return true;
        for (std::size_t i = 0; i < size(); ++i)
            if ((*this)[i] != other[i])
                return false;
        return true;
    }

private:
    std::vector<std::uint32_t> list_;
    bool all_ = false;
    std::uint32_t count_ = 0;
};
