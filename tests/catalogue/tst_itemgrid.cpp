#include "formmetrics.h"
#include "itemgrid.h"

#include "ansicodec.h"
#include "catalogueindex.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <vector>

// What a member reads in the grid: the whole quantity, with or without a scroll bar, at the
// windows' design size and at twice it. Checked on what is painted, against text painted
// apart with the same font, not against the grid's own measure.
class ItemGridTest : public QObject {
    Q_OBJECT
private slots:
    void quantityIsPaintedWhole_data();
    void quantityIsPaintedWhole();
    void longNameEndsInsideItsColumn_data();
    void longNameEndsInsideItsColumn();
    void keysKeepTheNameInViewAndTheCurrentRowSelected_data();
    void keysKeepTheNameInViewAndTheCurrentRowSelected();
    void fillMeasuresTheWidestQuantitiesOnly_data();
    void fillMeasuresTheWidestQuantitiesOnly();
};

namespace {

// A grid that notes every text it measures.
class CountingGrid : public ItemGrid {
public:
    using ItemGrid::ItemGrid;
    mutable QStringList measured;

protected:
    qreal TextWidth(const QString& text) const override {
        measured.append(text);
        return ItemGrid::TextWidth(text);
    }
};

// The grid as both windows place it: 380 × 160 design pixels, 350-pixel columns, 16-pixel rows.
struct PlacedGrid {
    explicit PlacedGrid(double scale) : metrics(scale) {
        window.setFont(metrics.Font());
        window.resize(metrics.Scaled(400), metrics.Scaled(200));
        grid = new CountingGrid(&window);
        grid->SetCellSize(metrics.Scaled(350), metrics.Scaled(16));
        metrics.Place(grid, {1, 1, 380, 160});
    }

    void Show(std::vector<ItemRow> rows) {
        grid->SetRows(std::move(rows));
        Expose();
    }

    // The rows as a catalogue file holds them, in the encoding named, filled as the windows
    // fill the grid: from the file's index.
    void ShowFromFile(const std::vector<ItemRow>& rows, const QString& encoding) {
        QString text = QStringLiteral("[global]\r\nqnt=%1\r\n").arg(rows.size());
        for (const ItemRow& row : rows) {
            text += QStringLiteral("[item%1]\r\nnum=%2\r\nname=%3\r\nqnt=%4\r\n")
                        .arg(row.itemNo)
                        .arg(row.number, row.name, row.quantity);
        }
        QByteArray bytes = ToAnsi(text);
        if (encoding == QStringLiteral("UTF-16LE")) {
            bytes = QByteArray("\xFF\xFE", 2) +
                    QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
        QFile file(dir.filePath(QStringLiteral("itembase.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        const IniStore store(file.fileName());
        const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store);
        QVERIFY(index != nullptr);
        grid->SetListing(index, index->Positions(0));
        Expose();
    }

    void Expose() {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        // The first row is selected after a fill; the measured rows are painted plainly.
        grid->clearSelection();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    FormMetrics metrics;
    QWidget window;
    CountingGrid* grid = nullptr;
};

std::vector<ItemRow> Rows(int count, int rowOfQuantity, const QString& quantity) {
    std::vector<ItemRow> rows;
    for (int n = 1; n <= count; ++n) {
        const QString number = QString::number(n);
        rows.push_back({QStringLiteral("Предмет ") + number,
                        n - 1 == rowOfQuantity ? quantity : QStringLiteral("1"), number, n, 0});
    }
    return rows;
}

// Columns [first, last] of image pixels that differ from the background in the given pixel
// rows and columns; first > last when there is none.
std::pair<int, int> InkColumns(const QImage& image, int top, int bottom, int left, int right) {
    const QRgb background = image.pixel(right - 1, top + 1);
    int first = right;
    int last = left - 1;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (image.pixel(x, y) != background) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

// The ink width of text painted on its own with the font, in device pixels at the ratio.
int InkWidthAlone(const QString& text, const QFont& font, qreal ratio) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text) + 20;
    QImage image(QSize(width, metrics.height() + 4) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(10, metrics.ascent() + 2), text);
    painter.end();
    const auto [first, last] = InkColumns(image, 0, image.height(), 0, image.width());
    return last - first + 1;
}

} // namespace

void ItemGridTest::quantityIsPaintedWhole_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("items");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("file");

    for (const double scale : {1.0, 2.0}) {
        for (const int items : {3, 20}) {
            QString digits;
            for (int length = 1; length <= 10; ++length) {
                digits += QChar(u'0' + (length * 7) % 10);
                QTest::addRow("%d digits, %d items, scale %.0f", length, items, scale)
                    << scale << items << digits << QString();
            }
        }
        QTest::addRow("largest count, scale %.0f", scale)
            << scale << 20 << QStringLiteral("2147483647") << QString();
        QTest::addRow("text, scale %.0f", scale)
            << scale << 20 << QStringLiteral("много, ящик") << QString();
        for (const char* const file : {"Windows-1251", "UTF-16LE"}) {
            for (const char* const quantity : {"7", "2147483647", "много, ящик"}) {
                QTest::addRow("%s from a %s file, scale %.0f", quantity, file, scale)
                    << scale << 20 << QString::fromUtf8(quantity) << QString::fromUtf8(file);
            }
        }
    }
}

void ItemGridTest::quantityIsPaintedWhole() {
    QFETCH(double, scale);
    QFETCH(int, items);
    QFETCH(QString, quantity);
    QFETCH(QString, file);
    PlacedGrid placed(scale);
    const int measuredRow = 1;
    if (file.isEmpty()) {
        placed.Show(Rows(items, measuredRow, quantity));
    } else {
        placed.ShowFromFile(Rows(items, measuredRow, quantity), file);
    }
    ItemGrid& grid = *placed.grid;

    QCOMPARE(grid.verticalScrollBar()->isVisible(), items > 10);
    QCOMPARE(grid.rowHeight(measuredRow), placed.metrics.Scaled(16));
    QCOMPARE(grid.geometry().size(), placed.metrics.Scaled(QRect(0, 0, 380, 160)).size());

    // Name and quantity fill the visible width; the item number lies just beyond it.
    const int visible = grid.viewport()->width();
    const QRect name = grid.visualRect(grid.model()->index(measuredRow, 0));
    const QRect cell = grid.visualRect(grid.model()->index(measuredRow, 1));
    const QRect number = grid.visualRect(grid.model()->index(measuredRow, 2));
    QCOMPARE(name.left(), 0);
    QCOMPARE(cell.left(), name.right() + 1);
    QCOMPARE(cell.right(), visible - 1);
    QCOMPARE(number.left(), visible);
    // Never narrower than the strip the 350-pixel name column leaves.
    QVERIFY(cell.width() >= visible - placed.metrics.Scaled(350));
    const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    QVERIFY2(cell.width() >= grid.fontMetrics().horizontalAdvance(quantity) + 2 * margin,
             qPrintable(QStringLiteral("quantity cell %1 px").arg(cell.width())));

    // What is painted in the quantity's cell is the whole text.
    const QPixmap shot = grid.viewport()->grab();
    const qreal ratio = shot.devicePixelRatio();
    const QImage image = shot.toImage();
    const auto device = [ratio](int logical) { return int(logical * ratio); };
    const auto [first, last] = InkColumns(image, device(cell.top()), device(cell.bottom() + 1),
                                          device(cell.left()), image.width());
    QVERIFY2(first <= last, "nothing painted in the quantity's cell");
    QVERIFY(last < image.width() - 1);
    QVERIFY2(last - first + 1 >= InkWidthAlone(quantity, grid.font(), ratio) - 1,
             qPrintable(QStringLiteral("painted %1 px of ink").arg(last - first + 1)));

    QCOMPARE(grid.model()->index(measuredRow, 1).data(Qt::ToolTipRole).toString(), quantity);
}

void ItemGridTest::longNameEndsInsideItsColumn_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("quantity");

    QTest::newRow("short quantity") << 1.0 << QStringLiteral("5");
    QTest::newRow("ten digits") << 1.0 << QStringLiteral("2147483647");
    QTest::newRow("ten digits, scale 2") << 2.0 << QStringLiteral("2147483647");
}

void ItemGridTest::longNameEndsInsideItsColumn() {
    QFETCH(double, scale);
    QFETCH(QString, quantity);
    PlacedGrid placed(scale);
    const QString longName = QString(200, QChar(u'Ж'));
    std::vector<ItemRow> rows = Rows(20, 1, quantity);
    rows[1].name = longName;
    placed.Show(std::move(rows));
    ItemGrid& grid = *placed.grid;

    const QRect name = grid.visualRect(grid.model()->index(1, 0));
    const QRect cell = grid.visualRect(grid.model()->index(1, 1));
    const QPixmap shot = grid.viewport()->grab();
    const qreal ratio = shot.devicePixelRatio();
    const QImage image = shot.toImage();
    const auto [first, last] =
        InkColumns(image, int(name.top() * ratio), int((name.bottom() + 1) * ratio), 0,
                   int((name.right() + 1) * ratio));
    QVERIFY(first <= last);
    // The name stops inside its own column, clear of the quantity painted beside it.
    QVERIFY(last < int(cell.left() * ratio));
    const auto [quantityFirst, quantityLast] =
        InkColumns(image, int(cell.top() * ratio), int((cell.bottom() + 1) * ratio),
                   int(cell.left() * ratio), image.width());
    QVERIFY(quantityLast - quantityFirst + 1 >= InkWidthAlone(quantity, grid.font(), ratio) - 1);
    QCOMPARE(grid.model()->index(1, 0).data(Qt::ToolTipRole).toString(), longName);
}

void ItemGridTest::keysKeepTheNameInViewAndTheCurrentRowSelected_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("currentRow");

    QTest::newRow("End") << QList<int>{Qt::Key_End} << Qt::KeyboardModifiers() << 0;
    QTest::newRow("Right twice") << QList<int>{Qt::Key_Right, Qt::Key_Right}
                                 << Qt::KeyboardModifiers() << 0;
    QTest::newRow("End, then Down")
        << QList<int>{Qt::Key_End, Qt::Key_Down} << Qt::KeyboardModifiers() << 1;
    QTest::newRow("Ctrl+End") << QList<int>{Qt::Key_End}
                              << Qt::KeyboardModifiers(Qt::ControlModifier) << 19;
    QTest::newRow("Ctrl+Down twice, Ctrl+Up") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}
                                              << Qt::KeyboardModifiers(Qt::ControlModifier) << 1;
    QTest::newRow("Tab twice") << QList<int>{Qt::Key_Tab, Qt::Key_Tab} << Qt::KeyboardModifiers()
                               << 0;
}

// The name starts the view whatever cell the keys make current: scrolled sideways, the quantity
// would show cut and the item number in its place.
void ItemGridTest::keysKeepTheNameInViewAndTheCurrentRowSelected() {
    QFETCH(QList<int>, keys);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, currentRow);
    PlacedGrid placed(1.0);
    placed.Show(Rows(20, 1, QStringLiteral("2147483647")));
    ItemGrid& grid = *placed.grid;
    grid.setFocus();
    for (const int key : keys)
        QTest::keyClick(&grid, Qt::Key(key), modifiers);
    QCoreApplication::processEvents();

    QCOMPARE(grid.CurrentRow(), currentRow);
    // The row the editor and the deletion act on is the one shown selected, wherever a key
    // moved it (Tab may leave the grid, and the fill's selection was cleared above).
    if (keys.front() != Qt::Key_Tab)
        QVERIFY(grid.selectionModel()->isRowSelected(currentRow, QModelIndex()));
    const QRect name = grid.visualRect(grid.model()->index(currentRow, 0));
    const QRect number = grid.visualRect(grid.model()->index(currentRow, 2));
    QCOMPARE(name.left(), 0);
    QCOMPARE(number.left(), grid.viewport()->width());

    // A sideways wheel turn moves nothing either.
    const QPoint at = grid.viewport()->rect().center();
    QWheelEvent wheel(at, grid.viewport()->mapToGlobal(at), QPoint(), QPoint(-120, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid.viewport(), &wheel);
    QCOMPARE(grid.visualRect(grid.model()->index(currentRow, 0)).left(), 0);
}

void ItemGridTest::fillMeasuresTheWidestQuantitiesOnly_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("listing");

    for (const char* const family : {"DejaVu Sans", "Liberation Sans"}) {
        for (const double scale : {1.0, 2.0}) {
            for (const char* const listing : {"rows", "every item", "tag"}) {
                QTest::addRow("%s, %s, scale %.0f", family, listing, scale)
                    << QString::fromLatin1(family) << scale << QString::fromLatin1(listing);
            }
        }
    }
}

// A listing of many quantities of mixed lengths, a few of them words: the column is as wide as
// the widest listed quantity needs, found by measuring every one of them here, while the grid
// measures the longest digits once and each word once.
void ItemGridTest::fillMeasuresTheWidestQuantitiesOnly() {
    QFETCH(QString, family);
    QFETCH(double, scale);
    QFETCH(QString, listing);
    if (!QFontDatabase::hasFamily(family)) {
        QSKIP("font not installed");
    }
    constexpr int kItems = 3000;
    constexpr int kLongestItem = 2500; // the one quantity of eight digits, carrying no tag
    const QStringList words{QStringLiteral("много"), QStringLiteral("ящик")};
    std::vector<ItemRow> rows;
    QString text =
        QStringLiteral("[global]\r\nqnt=%1\r\ntagsqnt=1\r\n[tags]\r\ntag0=a\r\n").arg(kItems);
    QStringList listed;
    for (int n = 1; n <= kItems; ++n) {
        QString quantity = QString::number(n * 7919 % 1000000);
        if (n == kLongestItem) {
            quantity = QStringLiteral("12345678");
        } else if (n == 10 || n == 20) {
            quantity = words[n / 10 - 1];
        }
        const bool tagged = n != kLongestItem;
        rows.push_back({QString::number(n), quantity, QString::number(n), n, 0});
        text += QStringLiteral("[item%1]\r\nnum=%1\r\nname=%1\r\nqnt=%2\r\ntagsqnt=%3\r\n")
                    .arg(n)
                    .arg(quantity)
                    .arg(tagged ? 1 : 0);
        if (tagged) {
            text += QStringLiteral("tag0=a\r\n");
        }
        if (listing != QStringLiteral("tag") || tagged) {
            listed.append(quantity);
        }
    }

    PlacedGrid placed(scale);
    CountingGrid& grid = *placed.grid;
    QFont font(family);
    font.setPixelSize(placed.metrics.Scaled(11));
    grid.setFont(font);
    QFile file(placed.dir.filePath(QStringLiteral("itembase.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(ToAnsi(text)) > 0);
    file.close();
    const IniStore store(file.fileName());
    const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store);
    QVERIFY(index != nullptr);
    const int entry = listing == QStringLiteral("tag") ? 1 : 0;
    placed.Expose();

    grid.measured.clear();
    if (listing == QStringLiteral("rows")) {
        grid.SetRows(rows);
    } else {
        grid.SetListing(index, index->Positions(entry));
    }
    QCOMPARE(grid.RowCount(), int(listed.size()));
    QVERIFY2(grid.measured.size() <= 1 + words.size(),
             qPrintable(QStringLiteral("%1 texts measured").arg(grid.measured.size())));

    const QFontMetricsF metrics(grid.font());
    qreal widest = 0;
    for (const QString& quantity : listed) {
        widest = std::max(widest, metrics.horizontalAdvance(quantity));
    }
    const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    QCoreApplication::processEvents();
    QCOMPARE(grid.columnWidth(1), int(std::ceil(widest)) + 2 * margin);

    // The same listing chosen again (the filter's "Все" while every item is listed) measures
    // nothing, and the first row is current as after any fill.
    if (listing != QStringLiteral("rows")) {
        grid.MakeRowCurrent(5);
        grid.measured.clear();
        grid.SetListing(index, index->Positions(entry));
        QVERIFY(grid.measured.isEmpty());
        QCOMPARE(grid.CurrentRow(), 0);
    }
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ItemGridTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_itemgrid.moc"
