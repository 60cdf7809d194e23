/*
 * Of snapshots the chosen tag, the current item and the scroll value; Refill rebuilds both widgets
 * and finds the tag and the item again by their texts.
 */
#include "listingplace.h"

#include "listingview.h"

#include <QScrollBar>

namespace {

int EntryOfText(const TagFilterBox& tagBox, int kept, const QString& text) {
    if (kept >= 1 && kept < tagBox.count() && tagBox.itemText(kept) == text) {
        return kept;
    }
    // Starts at 1, so a tag spelt like entry 0 is not mistaken for it.
    for (int entry = 1; entry < tagBox.count(); ++entry) {
        if (tagBox.itemText(entry) == text) {
            return entry;
        }
    }
    return 0;
}

} // namespace

ListingPlace ListingPlace::Of(const TagFilterBox& tagBox, const ItemGrid& grid) {
    ListingPlace place;
    place.entry_ = tagBox.SelectedEntry();
    place.tagText_ = place.entry_ >= 0 ? tagBox.itemText(place.entry_) : QString();
    if (const ItemRow* const row = grid.Row(grid.CurrentRow())) {
        place.itemName_ = row->name;
        place.itemChosen_ = true;
    }
    place.scroll_ = grid.verticalScrollBar()->value();
    return place;
}

void ListingPlace::Refill(TagFilterBox& tagBox, ItemGrid& grid, const IniStore& store) const {
    FillTagList(tagBox, store);
    if (entry_ >= 0) {
        // Selected before the grid is filled, since FillItemGrid lists by the selected entry.
        tagBox.Select(entry_ == 0 ? 0 : EntryOfText(tagBox, entry_, tagText_));
    }
    FillItemGrid(grid, tagBox, store);
    if (itemChosen_) {
        for (int row = 0; row < grid.RowCount(); ++row) {
            if (const ItemRow* const listed = grid.Row(row); listed && listed->name == itemName_) {
                grid.MakeRowCurrent(row);
                break;
            }
        }
    }
    // Comes last: filling scrolls to the top, and MakeRowCurrent may scroll to its row.
    grid.verticalScrollBar()->setValue(scroll_);
}
