#include "globaltaglist.h"

#include "cataloguelayout.h"
#include "operationerror.h"

#include <algorithm>
#include <limits>

GlobalTagList::GlobalTagList(const IniStore& store)
    : GlobalTagCount(std::max(store.ReadInteger(kGlobal, kTagCount, 0), 0)) {
    // A missing entry below the count is shown as "Ошибка" and matched by no item's tag, so it
    // stands for no text: an empty tag is new unless an entry holds the empty text.
    const std::vector<int> keys = store.KeyNumbers(kTags, kTagPrefix);
    const CountedPositions known = PositionsBelow(keys, GlobalTagCount);
    known_.reserve(static_cast<qsizetype>(known.present.size()));
    for (const int i : known.present)
        known_.insert(store.ReadString(kTags, TagKey(i), QString()));
    for (auto key = keys.begin() + static_cast<std::ptrdiff_t>(known.present.size());
         key != keys.end(); ++key)
        hidden_.emplace(*key, store.ReadString(kTags, TagKey(*key), QString()));
    if (!keys.empty())
        highest_ = keys.back();
}

bool GlobalTagList::Register(const QString& tag) {
    if (known_.contains(tag))
        return false;
    displaced_.reset();
    const int position = GlobalTagCount;
    if (const auto found = hidden_.find(position); found != hidden_.end()) {
        const int movedTo = Next(highest_);
        displaced_ = Moved{movedTo, std::move(found->second)};
        hidden_.erase(found);
        hidden_.emplace(movedTo, displaced_->text);
        highest_ = movedTo;
    }
    GlobalTagCount = Next(GlobalTagCount);
    highest_ = std::max(highest_, position);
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
