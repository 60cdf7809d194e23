#include "itemgrid.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <utility>

namespace {
constexpr int ColumnCount = 3;
constexpr int DefaultColumnWidth = 350;
constexpr int DefaultRowHeight = 16;
constexpr int QuantityColumn = 1;

bool IsDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Whether every digit, alone or in a row, takes the same width, so that of two texts of digits
// the longer is the wider.
bool DigitsEvenlyWide(const QFontMetrics& metrics) {
    const int zero = metrics.horizontalAdvance(u'0');
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        if (metrics.horizontalAdvance(QChar(digit)) != zero) {
            return false;
        }
    }
    return metrics.horizontalAdvance(QStringLiteral("0123456789")) == 10 * zero;
}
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
        // The tip shows a cell's whole text where the column is too narrow for it.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) {
            return {};
        }
        return Cell(index.column(), index.row());
    }

    const std::vector<ItemRow>& Rows() const { return rows_; }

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
    setTextElideMode(Qt::ElideRight);
    // Tab leaves the grid for the next control instead of walking through its cells.
    setTabKeyNavigation(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(false);
    // The quantity's strip may be narrower than the style's least column width.
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setSectionsMovable(false);
    SetCellSize(DefaultColumnWidth, DefaultRowHeight);
    MakeFirstRowCurrent();
}

ItemGrid::~ItemGrid() {
    // The view must let go of the model before the model goes.
    setModel(nullptr);
}

void ItemGrid::SetCellSize(int columnWidth, int rowHeight) {
    columnWidth_ = columnWidth;
    horizontalHeader()->setDefaultSectionSize(columnWidth);
    // The style's minimum section height (18 pixels with most styles) would clamp the rows.
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    LayOutColumns();
}

void ItemGrid::SetRows(std::vector<ItemRow> rows) {
    model_->SetRows(std::move(rows));
    quantityWidthNeeded_ = QuantityWidthNeeded();
    // A reset model gives every column the default width again.
    LayOutColumns();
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

void ItemGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // The viewport narrows when the vertical scroll bar appears, and widens when it goes.
    LayOutColumns();
}

void ItemGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        quantityWidthNeeded_ = QuantityWidthNeeded();
        LayOutColumns();
    }
}

int ItemGrid::QuantityWidthNeeded() const {
    const std::vector<ItemRow>& rows = model_->Rows();
    const QFontMetrics metrics(font());
    const bool evenDigits = DigitsEvenlyWide(metrics);
    int widestRow = -1;
    int widest = -1;
    int longestDigitsRow = -1;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const QString& quantity = rows[row].quantity;
        // Most quantities are plain digits: the longest of them is the widest, found without
        // laying out each text.
        if (evenDigits && IsDigits(quantity)) {
            if (longestDigitsRow < 0 ||
                quantity.size() > rows[std::size_t(longestDigitsRow)].quantity.size()) {
                longestDigitsRow = int(row);
            }
            continue;
        }
        const int width = metrics.horizontalAdvance(quantity);
        if (width > widest) {
            widest = width;
            widestRow = int(row);
        }
    }
    if (longestDigitsRow >= 0 &&
        metrics.horizontalAdvance(rows[std::size_t(longestDigitsRow)].quantity) > widest) {
        widestRow = longestDigitsRow;
    }
    if (widestRow < 0) {
        return 0;
    }
    // The delegate's own measure of that cell: the text and the margins the style paints
    // around it.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return itemDelegate()->sizeHint(option, model_->index(widestRow, QuantityColumn)).width();
}

void ItemGrid::LayOutColumns() {
    const int visible = viewport()->width();
    const int strip = std::max(0, visible - columnWidth_);
    // A quantity that is no number may be any text: past half the view it ends in "…" like
    // a long name, rather than leave the name no room.
    const int quantity = std::max(strip, std::min(quantityWidthNeeded_, visible / 2));
    setColumnWidth(0, visible - quantity);
    setColumnWidth(QuantityColumn, quantity);
    setColumnWidth(2, columnWidth_);
}

void ItemGrid::MakeFirstRowCurrent() {
    selectionModel()->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    scrollToTop();
}
