#include "itemgrid.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionViewItem>

#include "catalogueindex.h"
#include "cataloguelayout.h"
#include "inigrammar.h"

#include <algorithm>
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

    // The length of the row's quantity when it is digits only (an empty one counts), found
    // from the file's bytes where they tell; nothing otherwise.
    std::optional<qsizetype> DigitsLength(int row) const {
        if (index_) {
            const CatalogueIndex::Item& item =
                index_->Listed(positions_[static_cast<std::size_t>(row)]);
            const std::optional<std::string_view> raw =
                index_->RawValue(index_->ValueStart(item, CatalogueIndex::ItemKey::Quantity));
            if (!raw) {
                return kMissingValue.size();
            }
            constexpr std::size_t kCut = IniGrammar::kMaxValueLength;
            // Held Windows-1251 is a character a byte; held UTF-8 is so for digits, and a value
            // longer than a read takes is left to the decoded text.
            if (index_->Encoding() == HeldEncoding::Ansi || raw->size() <= kCut) {
                const std::string_view read = raw->substr(0, kCut);
                if (std::all_of(read.begin(), read.end(),
                                [](char c) { return c >= '0' && c <= '9'; })) {
                    return static_cast<qsizetype>(read.size());
                }
                return std::nullopt;
            }
        }
        const QString quantity = Cell(QuantityColumn, row);
        if (IsDigits(quantity)) {
            return quantity.size();
        }
        return std::nullopt;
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

int ItemGrid::QuantityWidthNeeded() const {
    const int rows = model_->Size();
    const QFontMetrics metrics(font());
    const bool evenDigits = DigitsEvenlyWide(metrics);
    int widestRow = -1;
    int widest = -1;
    int longestDigitsRow = -1;
    qsizetype longestDigits = -1;
    for (int row = 0; row < rows; ++row) {
        // Most quantities are plain digits: the longest of them is the widest, found without
        // laying out each text, nor making it.
        if (evenDigits) {
            if (const std::optional<qsizetype> length = model_->DigitsLength(row)) {
                if (*length > longestDigits) {
                    longestDigits = *length;
                    longestDigitsRow = row;
                }
                continue;
            }
        }
        const int width = metrics.horizontalAdvance(model_->Cell(QuantityColumn, row));
        if (width > widest) {
            widest = width;
            widestRow = row;
        }
    }
    if (longestDigitsRow >= 0 &&
        metrics.horizontalAdvance(model_->Cell(QuantityColumn, longestDigitsRow)) > widest) {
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
