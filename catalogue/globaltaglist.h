#pragma once

#include "inistore.h"

#include <QSet>
#include <QString>

// The global tag list as a save registers tags in it: a tag is new when no entry below the
// global count holds its text. The count is read once and carried from tag to tag, so a tag
// registered earlier is found again; the list is read once too, and each tag looked up in a
// set of its texts. The writes are the caller's, so that a writer of its own (an import made
// as it is written) registers by the same rule as the store's editors.
class GlobalTagList {
public:
    explicit GlobalTagList(const IniStore& store);

    // Whether tag is new to the list. A new one is counted at once: the caller writes the
    // global count (Count()) and the entry at Count() - 1. Throws OperationError when the
    // count would pass the largest whole number.
    bool Register(const QString& tag);
    int Count() const { return GlobalTagCount; }

    // A count raised by one; throws OperationError "Too many tags" at the largest number,
    // which has no next one.
    static int Next(int count);

private:
    int GlobalTagCount;
    QSet<QString> known_;
    bool knownMissing_ = false;
};
