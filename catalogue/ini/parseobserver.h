#pragma once

#include "sharedtext.h"
#include "textencoding.h"

#include <cstddef>
#include <string_view>
#include <vector>

// One change between two texts: the bytes from..to of the old one became the length bytes that
// start at `at` in the new one.
struct TextSplice {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t at = 0;
    std::size_t length = 0;
};

// Told what a file is made of while the store splits it into lines, so that a reader can
// index what it needs in that same pass instead of looking every name up afterwards. All
// offsets are into the text given to Begin, which the observer may keep (it is shared, not
// copied).
class ParseObserver {
public:
    virtual ~ParseObserver() = default;

    // A new text is being split; whatever was told before no longer holds.
    virtual void Begin(const SharedText& text, HeldEncoding encoding) = 0;
    // A header line starting at lineStart, its name folded. Where a name stands twice, reads
    // see only its first section: telling the two apart is the observer's part.
    virtual void Header(std::size_t lineStart, std::string_view foldedName) = 0;
    // A key line under the last header: its name as it stands (trimmed, not folded) and its
    // value, everything after the first "=" up to the line's end.
    virtual void Key(std::string_view name, std::size_t valueStart, std::size_t valueEnd) = 0;
    // The text is split to its end.
    virtual void End() = 0;
    // The store's copy was changed by writes not yet written to the file, or dropped: what
    // was told no longer holds until the next Begin or Rebased.
    virtual void Changed() = 0;
    // The text told last (before) was written anew as after, changed by these splices (in the
    // order of the text, none overlapping). Whether the observer brought what it knows up to
    // after: when not, it is told after from its start.
    virtual bool Rebased(const SharedText& before, const SharedText& after,
                         const std::vector<TextSplice>& splices) {
        (void)before, (void)after, (void)splices;
        return false;
    }
};
