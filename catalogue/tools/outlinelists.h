#pragma once

// The item sections and the counted tag lists of a file as the readers take them, read from
// the keeper's outline: what check and repair both start from.

#include "inioutline.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The item sections present, in number order: first copies of sections named "item"
// followed by a number from 1 written without leading zeros. listed: within the item count,
// so that the windows list it.
struct ItemSectionRef {
    int number = 0;
    IniOutline::Section section;
    bool listed = false;
};
std::vector<ItemSectionRef> ItemSectionsOf(const IniOutline& outline);

// A counted list of a section: the count key (`tagsqnt`) and the entries "tag"+k beneath
// it, as the readers take them.
struct CountedList {
    enum class CountState { Missing, NotANumber, Negative, Valid };
    CountState state = CountState::Missing;
    int count = 0; // as stored; the readers take 0 unless the state is Valid
    std::optional<IniOutline::Line> countLine;
    // A key of the list, by its line (its value read from the outline when needed).
    struct Entry {
        int position = 0;
        int line = 0; // its number
        std::uint32_t start = 0;
        IniOutline::Line In(const IniOutline& outline) const { return outline.LineAt(start, line); }
        QString Value(const IniOutline& outline) const { return outline.Value(In(outline)); }
    };
    // The entries the readers compare, in position order: those below a valid count.
    std::vector<Entry> entries;
    // The keys no reader sees: at or above the count, or all of them without a valid count.
    std::vector<Entry> hidden;
    // Positions below a valid count that have no key, as ranges [first, last].
    std::vector<std::pair<int, int>> gaps;
};
// countSection holds the count key, entrySection the entries (either may be absent).
CountedList ReadCountedList(const IniOutline& outline,
                            const std::optional<IniOutline::Section>& countSection,
                            const std::optional<IniOutline::Section>& entrySection);

// Whether a tag has blanks at its ends: the windows show it like the tag without them.
bool HasOuterBlanks(const QString& tag);
