#include "globaltaglist.h"

#include "cataloguelayout.h"
#include "operationerror.h"

#include <limits>

GlobalTagList::GlobalTagList(const IniStore& store)
    : GlobalTagCount(store.ReadInteger(kGlobal, kTagCount, 0)) {
    // Every entry below the count is compared; the absent ones all read as empty, so they are
    // compared once, and a corrupt count costs nothing.
    const CountedPositions known =
        PositionsBelow(store.KeyNumbers(kTags, kTagPrefix), GlobalTagCount);
    knownMissing_ = known.missing;
    known_.reserve(static_cast<qsizetype>(known.present.size()));
    for (const int i : known.present)
        known_.insert(store.ReadString(kTags, TagKey(i), QString()));
}

bool GlobalTagList::Register(const QString& tag) {
    const bool TagMatched = known_.contains(tag) || (knownMissing_ && tag.isEmpty());
    if (TagMatched)
        return false;
    GlobalTagCount = Next(GlobalTagCount);
    // The entry written counts from now on, unless the count was below zero and the key took
    // no position.
    if (GlobalTagCount >= 1)
        known_.insert(tag);
    return true;
}

int GlobalTagList::Next(int count) {
    // At the largest number there is no next one: the save is refused, and as it runs in a
    // batch nothing of it is written.
    if (count == std::numeric_limits<int>::max())
        throw OperationError(QStringLiteral("Too many tags"));
    return count + 1;
}
