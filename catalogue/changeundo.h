#pragma once

#include "fileaccess.h"
#include "inistore.h"

#include <QString>

#include <vector>

// The changes one window made to the catalogue, undone one at a time, newest first. A change is
// undone by putting back the version of the catalogue kept just before it, and only while the
// file is still exactly as the change left it, so that an undo never writes away what another
// program saved. An undo puts back the file the change replaced: when that file was the result
// of the change before, the file is that result again and the earlier change may be undone in
// its turn; when another program wrote between the two changes, it is that program's file, and
// undoing further is refused as any undo over another program's change is.
class ChangeUndo {
public:
    // Records the change the store has just written (its last replacement). A change whose
    // earlier catalogue was not kept as a version (versions off or not writable, no file before)
    // cannot be undone, nor any change before it: they are forgotten. A replacement already
    // recorded is not recorded twice.
    void Record(const IniStore& store);

    enum class Outcome {
        Done,
        // Nothing recorded, or the version to go back to is no longer kept.
        NothingToUndo,
        // Another program changed the file since; nothing was written and every recorded
        // change is forgotten.
        CatalogueChanged,
    };

    // Puts the catalogue at path back to the version before the last change recorded; the
    // catalogue replaced is kept as a version in its turn. Throws OperationError "Unable to
    // write to <path>" when the file cannot be replaced (the change stays recorded).
    Outcome Undo(const QString& path);

private:
    struct Change {
        QString before;     // the version holding the catalogue before the change
        FileStamp replaced; // the file the change replaced
        FileStamp after;    // the file the change wrote, or the undo that put it back
    };
    std::vector<Change> changes_;
};
