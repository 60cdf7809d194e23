#include "itemgrid.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QSet>
#include <QStyle>

#include "catalogueindex.h"
#include "cataloguelayout.h"
#include "inigrammar.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {
constexpr int ColumnCount = 3;
constexpr int DefaultColumnWidth = 350;
constexpr int DefaultRowHeight = 16;
constexpr int QuantityColumn = 1;

bool IsDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Whether every digit takes the same width, alone and in a row, so that of two texts of digits
// the longer is the wider. Compared as the text is laid out, in fractions of a pixel: a rounded
// single digit is no measure of ten.
bool DigitsEvenlyWide(const QFontMetricsF& metrics) {
    const qreal zero = metrics.horizontalAdvance(u'0');
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QChar(digit)), zero)) {
            return false;
        }
    }
    return std::abs(metrics.horizontalAdvance(QStringLiteral("0123456789")) - 10 * zero) < 0.01;
}

QChar WidestDigit(const QFontMetricsF& metrics) {
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest)) {
            widest = QChar(digit);
        }
    }
    return widest;
}
} // namespace

// The rows are either given as texts, or listed as positions in an index of the file, whose
// cells are turned into text only when they are painted or asked for.
class ItemGrid::Model : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : std::max<int>(1, Size());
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

    int Size() const { return static_cast<int>(index_ ? positions_.size() : rows_.size()); }

    const ItemRow* Row(int row) const {
        if (row < 0 || row >= Size()) {
            return nullptr;
        }
        if (!index_) {
            return &rows_[static_cast<std::size_t>(row)];
        }
        held_ = IndexedItemRow(*index_, positions_[static_cast<std::size_t>(row)]);
        return &*held_;
    }

    QString Cell(int column, int row) const {
        if (row < 0 || row >= Size()) {
            return {};
        }
        if (index_) {
            const CatalogueIndex::Item& item =
                index_->Listed(positions_[static_cast<std::size_t>(row)]);
            switch (column) {
            case 0:
                return index_->Value(item, CatalogueIndex::ItemKey::Name);
            case 1:
                return index_->Value(item, CatalogueIndex::ItemKey::Quantity);
            case 2:
                return index_->Value(item, CatalogueIndex::ItemKey::Number);
            default:
                return {};
            }
        }
        const ItemRow& cells = rows_[static_cast<std::size_t>(row)];
        switch (column) {
        case 0:
            return cells.name;
        case 1:
            return cells.quantity;
        case 2:
            return cells.number;
        default:
            return {};
        }
    }

    // Known from the index's reading; rows given as texts are looked through.
    CatalogueIndex::QuantityExtent Quantities() const {
        if (index_) {
            return index_->Quantities(positions_);
        }
        CatalogueIndex::QuantityExtent extent;
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            const QString& quantity = rows_[row].quantity;
            if (!IsDigits(quantity)) {
                extent.otherTextRows.push_back(row);
            } else if (quantity.size() > extent.longestDigits) {
                extent.longestDigits = static_cast<int>(quantity.size());
                extent.longestDigitsRow = row;
            }
        }
        return extent;
    }

    // Whether the listing shown is already that of positions in index.
    bool Lists(const std::shared_ptr<const CatalogueIndex>& index,
               const ItemPositions& positions) const {
        return index_ && index_ == index && positions_ == positions;
    }

    void SetRows(std::vector<ItemRow> rows) {
        beginResetModel();
        index_.reset();
        positions_ = {};
        held_.reset();
        rows_ = std::move(rows);
        endResetModel();
    }

    void SetListing(std::shared_ptr<const CatalogueIndex> index, ItemPositions positions) {
        beginResetModel();
        rows_ = {};
        held_.reset();
        index_ = std::move(index);
        positions_ = std::move(positions);
        endResetModel();
    }

private:
    std::vector<ItemRow> rows_;
    std::shared_ptr<const CatalogueIndex> index_;
    ItemPositions positions_;
    mutable std::optional<ItemRow> held_;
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
    Refilled();
}

void ItemGrid::SetListing(std::shared_ptr<const CatalogueIndex> index, ItemPositions positions) {
    // "Все" chosen while every item is listed (the first key pressed on the tag filter, which
    // shows "Все" with no entry chosen) shows nothing new.
    if (model_->Lists(index, positions)) {
        MakeFirstRowCurrent();
        return;
    }
    model_->SetListing(std::move(index), std::move(positions));
    Refilled();
}

void ItemGrid::Refilled() {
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

void ItemGrid::MakeRowCurrent(int row) {
    if (row < 0 || row >= RowCount()) {
        return;
    }
    selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
}

// The editor and the deletion act on the current row, so the current row is always a selected
// one: Ctrl with a key would move it without selecting, and Ctrl with a click would toggle it
// out of the selection. A range is still taken with Shift or by dragging.
QItemSelectionModel::SelectionFlags ItemGrid::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags flags = QTableView::selectionCommand(index, event);
    if (index.isValid() &&
        (flags == QItemSelectionModel::NoUpdate || flags.testFlag(QItemSelectionModel::Toggle)))
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return flags;
}

void ItemGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    emit DoubleClicked();
}

// End, Right or a sideways wheel would otherwise bring the item number into view and push the
// quantity half out of it.
void ItemGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QTableView::scrollTo(index.isValid() ? index.siblingAtColumn(0) : index, hint);
}

void ItemGrid::updateGeometries() {
    QTableView::updateGeometries();
    horizontalScrollBar()->setRange(0, 0);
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

qreal ItemGrid::TextWidth(const QString& text) const {
    return QFontMetricsF(font()).horizontalAdvance(text);
}

int ItemGrid::QuantityWidthNeeded() const {
    const CatalogueIndex::QuantityExtent extent = model_->Quantities();
    qreal widest = -1;
    if (extent.longestDigits >= 0) {
        // Most quantities are digits only: the longest of them is measured alone, or, where
        // digits differ in width, as many of the widest digit.
        const QFontMetricsF metrics(font());
        widest =
            TextWidth(DigitsEvenlyWide(metrics)
                          ? model_->Cell(QuantityColumn, static_cast<int>(extent.longestDigitsRow))
                          : QString(extent.longestDigits, WidestDigit(metrics)));
    }
    // Each other text once, until one needs the whole grid: the column never takes that much.
    QSet<QString> measured;
    for (const std::size_t row : extent.otherTextRows) {
        if (widest >= width()) {
            break;
        }
        const QString text = model_->Cell(QuantityColumn, static_cast<int>(row));
        if (!measured.contains(text)) {
            measured.insert(text);
            widest = std::max(widest, TextWidth(text));
        }
    }
    if (widest < 0) {
        return 0;
    }
    // The margins the style paints on either side of an item's text.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return static_cast<int>(std::ceil(widest)) + 2 * margin;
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
