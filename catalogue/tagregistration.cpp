#include "tagregistration.h"

#include "cataloguelayout.h"
#include "operationerror.h"

#include <limits>

namespace {

// A count raised by one. At the largest number there is no next one: the save is refused,
// and as it runs in a batch nothing of it is written.
int Next(int count) {
    if (count == std::numeric_limits<int>::max())
        throw OperationError(QStringLiteral("Too many tags"));
    return count + 1;
}

} // namespace

TagRegistration::TagRegistration(IniStore& store)
    : store_(store), GlobalTagCount(store.ReadInteger(kGlobal, kTagCount, 0)) {
    // Every entry below the count is compared; the absent ones all read as empty, so they are
    // compared once, and a corrupt count costs nothing.
    const CountedPositions known =
        PositionsBelow(store_.KeyNumbers(kTags, kTagPrefix), GlobalTagCount);
    knownMissing_ = known.missing;
    known_.reserve(static_cast<qsizetype>(known.present.size()));
    for (const int i : known.present)
        known_.insert(store_.ReadString(kTags, TagKey(i), QString()));
}

void TagRegistration::BeginItem(const QString& section) {
    section_ = section;
    ItemTagCount = 0;
}

void TagRegistration::RegisterItemTag(const QString& tag) {
    const bool TagMatched = known_.contains(tag) || (knownMissing_ && tag.isEmpty());
    if (!TagMatched) {
        GlobalTagCount = Next(GlobalTagCount);
        store_.WriteInteger(kGlobal, kTagCount, GlobalTagCount);
        store_.WriteString(kTags, TagKey(GlobalTagCount - 1), tag);
        // The entry just written counts from now on, unless the count was below zero and the
        // key took no position.
        if (GlobalTagCount >= 1)
            known_.insert(tag);
    }
    ItemTagCount = Next(ItemTagCount);
    store_.WriteInteger(section_, kTagCount, ItemTagCount);
    store_.WriteString(section_, TagKey(ItemTagCount - 1), tag);
}
