#pragma once

#include "inistore.h"
#include "itemgrid.h"
#include "tagfilterbox.h"

// Put the catalogue listing on screen. Each call reads the catalogue afresh through store.

// Replaces the tag filter's entries by "Все" and the global tags. Afterwards no entry is
// selected and the box keeps the text it showed.
void FillTagList(TagFilterBox& tagBox, const IniStore& store);

// Shows the items the tag filter's selected entry lists, in item-number order (one blank
// row when none), and makes the first row current.
void FillItemGrid(ItemGrid& grid, const TagFilterBox& tagBox, const IniStore& store);
