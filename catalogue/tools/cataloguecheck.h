#pragma once

#include "inioutline.h"

#include <QString>

#include <vector>

// One broken rule of the catalogue. line is the file's line number (from 1), or 0 when the
// problem has no line of its own (a missing section, the encoding).
struct CatalogueProblem {
    int line = 0;
    QString section;
    QString key;
    QString text;
    bool operator==(const CatalogueProblem&) const = default;
};

// Every broken rule, in line order: the item count against the item sections (gaps and
// sections beyond it), "num" differing from the section's number, tag counts against their
// keys, item tags missing from the global list, an empty tag in the global list, sections and keys
// standing twice, and a file re-saved as UTF-8 (Windows-1251 and UTF-16LE behind its mark are both
// read right).
std::vector<CatalogueProblem> CheckCatalogue(const IniOutline& outline);

// "строка 12: [item3] num: ..." — the form check prints.
QString FormatProblem(const CatalogueProblem& problem);

// The item sections that count, in number order: first copies of sections named "item"
// followed by a number from 1 written without leading zeros.
struct ItemSectionRef {
    int number = 0;
    int section = 0;
};
std::vector<ItemSectionRef> ItemSectionsOf(const IniOutline& outline);

// A counted list of a section: the count key (`tagsqnt`) and the entries "tag"+k beneath
// it, as the readers take them.
struct CountedList {
    enum class CountState { Missing, NotANumber, Negative, Valid };
    CountState state = CountState::Missing;
    int count = 0;
    int countLine = -1; // index into the outline's lines, -1 when missing
    // The entries that stand for the list, in position order: those below a valid count;
    // with no usable count, the unbroken run from tag0 (what a lost count most likely held).
    struct Entry {
        int position = 0;
        int line = 0; // index into the outline's lines
        QString value;
    };
    std::vector<Entry> entries;
    // Positions below a valid count that have no key, as ranges [first, last].
    std::vector<std::pair<int, int>> gaps;
};
// countSection holds the count key, entrySection the entries (both -1 when absent).
CountedList ReadCountedList(const IniOutline& outline, int countSection, int entrySection);
