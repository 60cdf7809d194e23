#pragma once

#include "inioutline.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// One finding of check. line is the file's line number (from 1), or 0 when the finding has
// no line of its own (a missing section, the encoding).
struct CatalogueProblem {
    int line = 0;
    QString section;
    QString key;
    QString text;
    bool operator==(const CatalogueProblem&) const = default;
};

// Every broken rule, in line order: the item count (not a number, below zero, missing while
// item sections stand, gaps below it), "num" of a listed item differing from the section's
// number, tag counts (not a number, below zero, missing while tags stand, gaps below them), an
// empty tag in the global list, sections and keys standing twice, and a file re-saved as UTF-8
// (Windows-1251 and UTF-16LE behind its mark are both read right). Repair fixes each of them, but
// the empty tag, without changing what the windows list.
std::vector<CatalogueProblem> CheckCatalogue(const IniOutline& outline);
// The same findings given one at a time, in the same order: sections and keys standing twice
// are found as the file is walked and never held, so a file of many copies costs no more than
// one.
void CheckCatalogue(const IniOutline& outline,
                    const std::function<void(const CatalogueProblem&)>& found);

// What the file holds and no window lists, in line order, with what it holds: item sections
// above the item count (all of them when the count is missing, not a number or below one),
// tag keys at or above their list's count (all of them when it is missing, not a number or
// below zero), and tags of listed items that the global list lacks, so that no filter entry
// finds the item under them. Repair leaves them so unless told to reveal them; a tag with
// blanks at its ends it never adds to the global list (the filter would show it twice).
std::vector<CatalogueProblem> FindHidden(const IniOutline& outline);

// CheckCatalogue giving its findings to found, and FindHidden, in one walk over the file:
// what is hidden is kept until the walk ends and returned.
std::vector<CatalogueProblem>
CheckCatalogueAndFindHidden(const IniOutline& outline,
                            const std::function<void(const CatalogueProblem&)>& found);

// Why members would not see what the file holds, in line order: a file that is no catalogue
// (neither [global] nor an item section), a file re-saved as UTF-8, counts that are no number,
// and what FindHidden finds. Empty when the windows would list everything the file holds.
std::vector<CatalogueProblem> FindUnpublishable(const IniOutline& outline);

// "строка 12: [item3] num: ..." — the form check prints.
QString FormatProblem(const CatalogueProblem& problem);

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
