#pragma once

#include "globaltaglist.h"
#include "inistore.h"

#include <QString>

// Registers an item's tags as a save does: each tag is added to the global list when no entry
// below the global count holds its text (GlobalTagList), and then written as the item's next
// tag. One registration may serve many items written one after another in a batch (an
// import), as long as nothing else writes the global list meanwhile.
class TagRegistration {
public:
    explicit TagRegistration(IniStore& store);

    // Starts the tag list of the item section afresh from its first tag.
    void BeginItem(const QString& section);

    // Registers tag for the item begun last. Throws OperationError when a count would pass the
    // largest whole number, and what the store's writes throw.
    void RegisterItemTag(const QString& tag);

private:
    IniStore& store_;
    QString section_;
    GlobalTagList global_;
    int ItemTagCount = 0;
};
