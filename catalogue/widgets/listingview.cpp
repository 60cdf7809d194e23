#include "listingview.h"

#include "cataloguelisting.h"

void FillTagList(TagFilterBox& tagBox, const IniStore& store) {
    tagBox.Clear();
    for (const QString& entry : TagEntries(store)) {
        tagBox.AddEntry(entry);
    }
}

void FillItemGrid(ItemGrid& grid, const TagFilterBox& tagBox, const IniStore& store) {
    grid.SetRows(ListItems(store, tagBox.SelectedEntry()));
}
