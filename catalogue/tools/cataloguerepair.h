#pragma once

#include "inioutline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <string_view>

// What repair would do to a catalogue, worked out without touching the file.
struct RepairPlan {
    QStringList changes; // one line per change, for the user
    qsizetype changeCount = 0;
    QStringList unencodable; // "строка 7: «€»": characters Windows-1251 cannot hold
    QByteArray bytes;        // the repaired file: Windows-1251 (or UTF-16LE), CR LF line ends
    bool NeedsWriting() const { return changeCount > 0; }
};

// Whether repair brings back what no window lists (see FindHidden).
enum class RepairMode { KeepHidden, Reveal };

// Makes the catalogue satisfy every rule CheckCatalogue reports without changing what the
// windows list (the filter's entries, and the items under "Все" and under each entry, in
// order, with their names and quantities), keeping every line that breaks no rule (comments,
// other keys and sections): the listed items are renumbered densely in number order with "num"
// and the count set; each listed item's tags below its count are laid out from tag0 with the
// count of them (one "Полученный" added where a missing position matched a global tag of that
// text); a count the readers take for none is written as 0; the global list keeps its entries
// where they stand, its count becomes the number of entries the filter shows, and a missing
// entry is written as the "Ошибка" shown in its place, unless a listed item carries a tag
// "Заданный" or "Ошибка" (the gap then stays). What FindHidden reports stays as it is, above
// the counts. Second copies of sections and keys, which no reader sees, are dropped.
// With Reveal, what FindHidden reports is brought back: every item section is renumbered,
// every tag key counted (the global list laid out from tag0), and item tags the global list
// lacks are added after it, unless they have blanks at their ends.
// A UTF-16LE file stays UTF-16LE behind its mark, and any other text is converted to
// Windows-1251, characters it cannot hold becoming "?" (listed in unencodable).
// An empty global tag stays: items may carry it, and removing it would move later entries.
RepairPlan PlanRepair(const IniOutline& outline, RepairMode mode = RepairMode::KeepHidden);

// The same plan with each change given to changes as it is found instead of kept in the plan
// (changes may be empty: only counted), and without the repaired file's bytes unless makeBytes
// is set: a file of many changes, planned once to be written and once to be told, never holds
// their text. The changes come in the order PlanRepair lists them.
using RepairChanges = std::function<void(const QString&)>;
RepairPlan PlanRepair(const IniOutline& outline, RepairMode mode, const RepairChanges& changes,
                      bool makeBytes);

// The repaired file PlanRepair makes, given to write a piece at a time as it is made, so that
// it is never held whole; nothing else of the plan is made.
using RepairBytes = std::function<void(std::string_view)>;
void WriteRepair(const IniOutline& outline, RepairMode mode, const RepairBytes& write);
