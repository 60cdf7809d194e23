/*
 * Keeps each list's count and entries in step through IniStore: an item's first tag takes
 * ItemTagCount from 0 to 1 and goes under TagKey(0).
 */
#include "tagregistration.h"

#include "cataloguelayout.h"

TagRegistration::TagRegistration(IniStore& store) : store_(store), global_(store) {}

void TagRegistration::BeginItem(const QString& section) {
    section_ = section;
    ItemTagCount = 0;
}

void TagRegistration::RegisterItemTag(const QString& tag) {
    if (global_.Register(tag)) {
        if (const std::optional<GlobalTagList::Moved>& moved = global_.Displaced())
            store_.WriteString(kTags, TagKey(moved->position), moved->text);
        store_.WriteInteger(kGlobal, kTagCount, global_.Count());
        store_.WriteString(kTags, TagKey(global_.Count() - 1), tag);
    }
    // Runs for a tag already in the global list too: a repeat still becomes an item entry.
    ItemTagCount = GlobalTagList::Next(ItemTagCount);
    store_.WriteInteger(section_, kTagCount, ItemTagCount);
    store_.WriteString(section_, TagKey(ItemTagCount - 1), tag);
}
