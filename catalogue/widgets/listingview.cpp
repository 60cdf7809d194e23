#include "listingview.h"

#include "catalogueindex.h"
#include "cataloguelisting.h"

void FillTagList(TagFilterBox& tagBox, const IniStore& store) {
    tagBox.Clear();
    for (const QString& entry : TagEntries(store)) {
        tagBox.AddEntry(entry);
    }
}

void FillItemGrid(ItemGrid& grid, const TagFilterBox& tagBox, const IniStore& store) {
    // The grid shows the index's items as they are painted: a fill is one lookup of the
    // items listed, whatever their number.
    if (std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store)) {
        ItemPositions positions = index->Positions(tagBox.SelectedEntry());
        grid.SetListing(std::move(index), std::move(positions));
        return;
    }
    grid.SetRows(ListItems(store, tagBox.SelectedEntry()));
}
