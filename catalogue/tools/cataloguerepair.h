#pragma once

#include "inioutline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What repair would do to a catalogue, worked out without touching the file.
struct RepairPlan {
    QStringList changes;     // one line per change, for the user
    QStringList unencodable; // "строка 7: «€»": characters Windows-1251 cannot hold
    QByteArray bytes;        // the repaired file: Windows-1251 (or UTF-16LE), CR LF line ends
    bool NeedsWriting() const { return !changes.isEmpty(); }
};

// Makes the catalogue satisfy every rule CheckCatalogue reports, keeping every item with its
// name, quantity and tags, and every line that breaks no rule (comments, other keys and
// sections): items are renumbered densely in number order with "num" and the count set;
// each tag list keeps the tags standing below its count (or, with no usable count, the run
// from tag0) and gets the count of them; item tags missing from the global list are added
// to it; second copies of sections and keys, which no reader sees, are dropped; a UTF-16LE
// file stays UTF-16LE behind its mark, and any other text is converted to Windows-1251,
// characters it cannot hold becoming "?" (listed in unencodable).
// An empty global tag stays: items may carry it, and removing it would move later entries.
RepairPlan PlanRepair(const IniOutline& outline);
