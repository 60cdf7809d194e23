#pragma once

#include "inioutline.h"
#include "outlinelists.h"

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
