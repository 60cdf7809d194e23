#pragma once

#include "cataloguelisting.h"
#include "itempositions.h"

class CatalogueIndex;

#include <QTableView>

#include <cstdint>
#include <memory>
#include <vector>

// The item grid: three columns (name, quantity, item number) of read-only text, whole-row
// selection, no headers, grid lines or frame, and only a vertical scroll bar. It always
// shows at least one row: an empty listing is one row of empty cells.
//
// The name and the quantity share the visible width and the item number lies just beyond it.
// The quantity's column is as wide as the widest quantity listed needs, and never narrower than
// the strip the name's column leaves at its set width; the name takes the rest, ending in "…"
// where it is too long. Hovering a cell shows its whole text.
class ItemGrid : public QTableView {
    Q_OBJECT
public:
    explicit ItemGrid(QWidget* parent = nullptr);
    ~ItemGrid() override;

    // The name column's widest extent and the item number column's width (columnWidth), and
    // the height of every row, in pixels.
    void SetCellSize(int columnWidth, int rowHeight);

    // Shows rows in place of the current ones (one blank row when there are none) and makes
    // the first row current.
    void SetRows(std::vector<ItemRow> rows);

    // Shows the listed items of index at positions (CatalogueIndex::Listed), in that order, as
    // SetRows would show their rows; a cell is read from the index when it is shown.
    void SetListing(std::shared_ptr<const CatalogueIndex> index, ItemPositions positions);

    // Number of rows shown, never below 1.
    int RowCount() const;

    // Text of a cell; empty outside the grid.
    QString Cell(int column, int row) const;

    // The item listed on a row; nullptr for the blank row and outside the grid. Valid until
    // the next call or fill.
    const ItemRow* Row(int row) const;

    // The current row, -1 when there is none.
    int CurrentRow() const;

    // Makes row the current and only selected row, as a click on it does, and shows it; no
    // effect outside the grid.
    void MakeRowCurrent(int row);

    // Scrolls only up and down: the name always starts the view.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

signals:
    // A double click anywhere on the grid.
    void DoubleClicked();

protected:
    // The width of text laid out in the grid's font, in fractions of a pixel.
    virtual qreal TextWidth(const QString& text) const;

    QItemSelectionModel::SelectionFlags
    selectionCommand(const QModelIndex& index, const QEvent* event = nullptr) const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void updateGeometries() override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Model;
    void Refilled();
    void MakeFirstRowCurrent();
    // The width the widest quantity listed needs, margins included: the longest quantity of
    // digits and the other texts are measured, never every row.
    int QuantityWidthNeeded() const;
    void LayOutColumns();

    std::unique_ptr<Model> model_;
    int columnWidth_ = 0;
    int quantityWidthNeeded_ = 0;
};
