#pragma once

#include "textencoding.h"

#include <QByteArray>

#include <cstddef>
#include <string_view>

// Told what a file is made of while the store splits it into lines, so that a reader can
// index what it needs in that same pass instead of looking every name up afterwards. All
// offsets are into the text given to Begin, which the observer may keep (it is shared, not
// copied).
class ParseObserver {
public:
    virtual ~ParseObserver() = default;

    // A new text is being split; whatever was told before no longer holds.
    virtual void Begin(const QByteArray& text, HeldEncoding encoding) = 0;
    // A header line starting at lineStart, its name folded; first when it is the first
    // section of that name, the one every read sees.
    virtual void Header(std::size_t lineStart, std::string_view foldedName, bool first) = 0;
    // A key line under the last header: its name as it stands (trimmed, not folded) and its
    // value, everything after the first "=" up to the line's end.
    virtual void Key(std::string_view name, std::size_t valueStart, std::size_t valueEnd) = 0;
    // The text is split to its end.
    virtual void End() = 0;
    // The store's copy was changed by writes not yet written to the file, or dropped: what
    // was told no longer holds until the next Begin.
    virtual void Changed() = 0;
};
