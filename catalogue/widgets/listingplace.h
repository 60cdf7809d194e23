#pragma once

#include "inistore.h"
#include "itemgrid.h"
#include "tagfilterbox.h"

#include <QString>

// Where a member stands in a listing: the chosen tag, the highlighted item and how far the
// list is scrolled. A catalogue that changed under the member's eyes is listed again with these
// kept, known by their texts, since the positions of tags and items may have moved.
class ListingPlace {
public:
    static ListingPlace Of(const TagFilterBox& tagBox, const ItemGrid& grid);

    // Refills the tag filter and the grid from store, then puts the member back: the tag entry
    // of the kept text (the kept position when it still has that text, else the first entry of
    // it), or "Все" when the tag is gone (an unselected box stays unselected, showing its
    // text); the first row of the kept item's name current, else the first row; the list
    // scrolled as far as before, or as far as it now goes.
    void Refill(TagFilterBox& tagBox, ItemGrid& grid, const IniStore& store) const;

private:
    int entry_ = 0;
    QString tagText_;
    // Empty when the blank row or no row was current.
    QString itemName_;
    bool itemChosen_ = false;
    int scroll_ = 0;
};
