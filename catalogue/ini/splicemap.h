#pragma once

#include "parseobserver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Where the offsets of a text stand after splices were made in it, for the bytes no splice
// replaced. The splices are in the order of the text and do not overlap.
class SpliceMap {
public:
    explicit SpliceMap(const std::vector<TextSplice>& splices) : splices_(splices) {
        std::int64_t shift = 0;
        for (const TextSplice& splice : splices) {
            shift += static_cast<std::int64_t>(splice.length) -
                     static_cast<std::int64_t>(splice.to - splice.from);
            shifts_.push_back(shift);
        }
    }

    // A byte of the old text: bytes put in at its place come before it.
    std::size_t Byte(std::size_t offset) const { return Moved(offset, Before(offset)); }

    // Where a section that ended at offset ends: bytes put in at its end belong to what follows.
    std::size_t End(std::size_t offset) const {
        std::size_t done = Before(offset);
        while (done > 0 && splices_[done - 1].from == offset)
            --done; // put in at the end itself
        return Moved(offset, done);
    }

    // Whether a splice took bytes of the old text from inside begin..end.
    bool Overlaps(std::size_t begin, std::size_t end) const {
        return std::any_of(splices_.begin(), splices_.end(), [&](const TextSplice& s) {
            return s.from < s.to && s.from < end && s.to > begin;
        });
    }

    // The whole shift, for offsets past every splice.
    std::int64_t Shift() const { return shifts_.empty() ? 0 : shifts_.back(); }

private:
    // How many splices end at or before offset.
    std::size_t Before(std::size_t offset) const {
        return static_cast<std::size_t>(
            std::upper_bound(splices_.begin(), splices_.end(), offset,
                             [](std::size_t at, const TextSplice& s) { return at < s.to; }) -
            splices_.begin());
    }
    std::size_t Moved(std::size_t offset, std::size_t done) const {
        const std::int64_t by = done == 0 ? 0 : shifts_[done - 1];
        return static_cast<std::size_t>(static_cast<std::int64_t>(offset) + by);
    }

    std::vector<TextSplice> splices_;
    std::vector<std::int64_t> shifts_;
};
