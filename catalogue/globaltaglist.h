#pragma once

#include "inistore.h"

#include <QSet>
#include <QString>

#include <map>
#include <optional>

// The global tag list as a save registers tags in it: a tag is new when an entry below the
// global count holds its text. The count is read once and carried from tag to tag, so a tag
// registered earlier is found again; the list is read once too, and each tag looked up in a
// set of its texts. The writes are the caller's, so that a writer of its own (an import made
// as it is written) registers by the same rule as the store's editors.
//
// A new tag takes the entry at the count. A count below zero is taken for none, so that the
// first new tag is tag0, as a list of none lists it. A key the count hid that stands where the
// new entry goes is not written over: its text moves after every key of the list, still hidden,
// so that what a reveal would bring back stays in the file.
class GlobalTagList {
public:
    explicit GlobalTagList(const IniStore& store);

    // Whether tag is new to the list. A new one is counted at once: the caller writes the hidden
    // text Displaced gives (when it gives one), the global count (Count()) and the entry at
    // Count() - 1. Throws OperationError when the count, or the key a hidden text moves to,
    // would pass the largest whole number.
    bool Register(const QString& tag);
    int Count() const { return GlobalTagCount; }

    // A hidden key's text that stood where the last new tag goes, and the key number it moves
    // to; nothing when that place was free.
    struct Moved {
        int position = 0;
        QString text;
    };
    const std::optional<Moved>& Displaced() const { return displaced_; }

    // A count raised by one; throws OperationError "Too many tags" at the largest number,
    // which has no next one.
    static int Next(int count);

private:
    int GlobalTagCount;
    QSet<QString> known_;
    // The keys at or above the count, which no filter entry shows, by number.
    std::map<int, QString> hidden_;
    int highest_ = -1; // the highest key number of the list
    std::optional<Moved> displaced_;
};
