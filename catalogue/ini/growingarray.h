#pragma once

#include "memorypages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// An array of plain values that grows at its end, for the tables a large file needs one entry
// of per line or section. A large one lives in pages of its own that the system moves when it
// grows, rather than being copied into a block twice its size: growing never holds two copies,
// and Fit gives back the pages beyond its end. Small ones live in the heap.
template <class T> class GrowingArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray& other) { Assign(other.begin(), other.end()); }
    GrowingArray& operator=(const GrowingArray& other) {
        if (this != &other)
            Assign(other.begin(), other.end());
        return *this;
    }
    GrowingArray(GrowingArray&& other) noexcept { Swap(other); }
    GrowingArray& operator=(GrowingArray&& other) noexcept {
        GrowingArray gone;
        gone.Swap(other);
        Swap(gone);
        return *this;
    }
    ~GrowingArray() { Release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }
    std::size_t capacity() const { return capacity_; }

    void push_back(const T& value) {
        if (size_ == capacity_) [[unlikely]]
            GrowByHalf();
        data_[size_++] = value;
    }
    // The same for a table that a pass over a text fills as it goes, now done bytes into total:
    // once past its first few thousand values, it grows to what the rest of the text will likely
    // add at the rate seen so far. A large table is then made once near its final size, in huge
    // pages where its values will fill them, rather than grown through blocks whose early pages
    // stay small.
    void PushAlong(const T& value, std::size_t done, std::size_t total) {
        if (size_ == capacity_) [[unlikely]]
            GrowAlong(done, total);
        data_[size_++] = value;
    }
    void append(const T* first, const T* last) {
        const auto count = static_cast<std::size_t>(last - first);
        if (size_ + count > capacity_)
            Reserve(std::max(size_ + count, capacity_ + capacity_ / 2));
        if (count > 0)
            std::memcpy(data_ + size_, first, count * sizeof(T));
        size_ += count;
    }
    // Room for count values; the new ones are zero.
    void resize(std::size_t count) {
        if (count > capacity_)
            Reserve(count);
        if (count > size_)
            std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
        size_ = count;
    }
    void clear() { size_ = 0; }
    // Drops the values from count on.
    void truncate(std::size_t count) { size_ = std::min(size_, count); }
    void Reserve(std::size_t count) {
        if (count > capacity_)
            Resize(count);
    }
    // Gives back the room beyond the end.
    void Fit() {
        if (capacity_ > size_)
            Resize(size_);
    }

private:
    // Kept out of line, so that push_back is small enough to stand in a loop.
    [[gnu::noinline]] void GrowByHalf() {
        Reserve(std::max<std::size_t>(16, capacity_ + capacity_ / 2));
    }

    [[gnu::noinline]] void GrowAlong(std::size_t done, std::size_t total) {
        constexpr std::size_t kJudgedFrom = 4096; // values seen before the rate is trusted
        // A guess beyond this many bytes is taken in steps of four times the room held: a text
        // that starts dense and goes on sparse never asks the system for gigabytes it will not
        // fill, which a system short of memory may refuse.
        constexpr std::size_t kTrustedBytes = std::size_t{64} << 20;
        std::size_t wanted = std::max<std::size_t>(16, capacity_ + capacity_ / 2);
        if (size_ >= kJudgedFrom && done > 0 && done < total) {
            const double rate = static_cast<double>(size_) / static_cast<double>(done);
            const auto foretold =
                static_cast<std::size_t>(rate * static_cast<double>(total) * 1.0625) + 16;
            wanted = std::max(
                wanted, std::min(foretold, std::max(4 * capacity_, kTrustedBytes / sizeof(T))));
        }
        Reserve(wanted);
    }

    // Blocks of at least this many bytes get pages of their own.
    static constexpr std::size_t kPaged = std::size_t{1} << 20;

    // Pages of their own come in whole huge pages (2 MiB), at an address that is a multiple of
    // one: the system then backs them with huge pages where it can, a fault for every 2 MiB
    // rather than for every 4 KiB, which on a virtual machine costs more than the writes.
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    static std::size_t PagedBytes(std::size_t count) {
        return (count * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
    }

    // A block this large is asked to be huge pages throughout: its last huge page, held whole
    // while partly filled, adds at most a quarter. A smaller one, where that would be more,
    // asks it only of the huge pages its values fill at least three quarters of.
    static constexpr std::size_t kWholeHuge = 4 * kHugePage;

    // A fresh block of bytes (a multiple of kHugePage) at a multiple of kHugePage, for count
    // values.
    static void* MapAligned(std::size_t bytes, std::size_t count) {
        void* const block = MemoryPages::MapAligned(bytes, kHugePage);
        if (block == nullptr)
            throw std::bad_alloc();
        const std::size_t huge =
            bytes >= kWholeHuge
                ? bytes
                : std::min(bytes, (count * sizeof(T) + kHugePage / 4) / kHugePage * kHugePage);
        if (huge > 0)
            MemoryPages::AdviseHuge(block, huge);
        return block;
    }

    void Resize(std::size_t count) {
        const bool paged = capacity_ * sizeof(T) >= kPaged;
        const bool wantPaged = count * sizeof(T) >= kPaged;
        if (count == 0) {
            Release();
            return;
        }
        const std::size_t kept = std::min(size_, count);
        void* moved = nullptr;
        if (paged && wantPaged && PagedBytes(count) == PagedBytes(capacity_)) {
            moved = data_; // still within its huge pages
        } else if (paged && wantPaged && PagedBytes(count) < PagedBytes(capacity_)) {
            moved = data_;
            MemoryPages::Unmap(reinterpret_cast<char*>(data_) + PagedBytes(count),
                               PagedBytes(capacity_) - PagedBytes(count));
        } else if (paged && wantPaged) {
            // The pages held move to the start of a larger aligned block, not copied.
            void* const block = MapAligned(PagedBytes(count), count);
            if (!MemoryPages::Move(data_, PagedBytes(capacity_), block)) {
                MemoryPages::Unmap(block, PagedBytes(count));
                throw std::bad_alloc();
            }
            moved = block;
        } else if (!paged && !wantPaged) {
            moved = std::realloc(data_, count * sizeof(T));
            if (moved == nullptr)
                throw std::bad_alloc();
        } else {
            moved =
                wantPaged ? MapAligned(PagedBytes(count), count) : std::malloc(count * sizeof(T));
            if (moved == nullptr)
                throw std::bad_alloc();
            if (kept > 0)
                std::memcpy(moved, data_, kept * sizeof(T));
            Release();
        }
        data_ = static_cast<T*>(moved);
        capacity_ = count;
        size_ = kept;
    }

    void Release() {
        if (data_ != nullptr) {
            if (capacity_ * sizeof(T) >= kPaged)
                MemoryPages::Unmap(data_, PagedBytes(capacity_));
            else
                std::free(data_);
        }
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    void Assign(const T* first, const T* last) {
        clear();
        append(first, last);
    }

    void Swap(GrowingArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
