#include "itemgrid.h"

#include <QAbstractTableModel>
#include <QHeaderView>

#include <algorithm>
#include <utility>

namespace {
constexpr int ColumnCount = 3;
constexpr int DefaultColumnWidth = 350;
constexpr int DefaultRowHeight = 16;
} // namespace

class ItemGrid::Model : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(rows_.size()));
    }

    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) {
            return {};
        }
        return Cell(index.column(), index.row());
    }

    const ItemRow* Row(int row) const {
        if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) {
            return nullptr;
        }
        return &rows_[static_cast<std::size_t>(row)];
    }

    QString Cell(int column, int row) const {
        const ItemRow* const cells = Row(row);
        if (cells == nullptr) {
            return {};
        }
        switch (column) {
        case 0:
            return cells->name;
        case 1:
            return cells->quantity;
        case 2:
            return cells->number;
        default:
            return {};
        }
    }

    void SetRows(std::vector<ItemRow> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }

private:
    std::vector<ItemRow> rows_;
};

ItemGrid::ItemGrid(QWidget* parent) : QTableView(parent), model_(std::make_unique<Model>()) {
    setModel(model_.get());
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWordWrap(false);
    // Tab leaves the grid for the next control instead of walking through its cells.
    setTabKeyNavigation(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(false);
    verticalHeader()->setSectionsMovable(false);
    SetCellSize(DefaultColumnWidth, DefaultRowHeight);
    MakeFirstRowCurrent();
}

ItemGrid::~ItemGrid() {
    // The view must let go of the model before the model goes.
    setModel(nullptr);
}

void ItemGrid::SetCellSize(int columnWidth, int rowHeight) {
    horizontalHeader()->setDefaultSectionSize(columnWidth);
    // The style's minimum section height (18 pixels with most styles) would clamp the rows.
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
}

void ItemGrid::SetRows(std::vector<ItemRow> rows) {
    model_->SetRows(std::move(rows));
    MakeFirstRowCurrent();
}

int ItemGrid::RowCount() const {
    return model_->rowCount();
}

QString ItemGrid::Cell(int column, int row) const {
    return model_->Cell(column, row);
}

const ItemRow* ItemGrid::Row(int row) const {
    return model_->Row(row);
}

int ItemGrid::CurrentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ItemGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    emit DoubleClicked();
}

void ItemGrid::MakeFirstRowCurrent() {
    selectionModel()->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    scrollToTop();
}
