/*
 * Works windows as a user would, with simulated mouse and key events, and reads back what grids,
 * drop-downs, icons and files then show. Larger actions are built from smaller ones: replacing
 * text clicks and types, and a double click starts with a checked single click. Helpers that use
 * QVERIFY or QCOMPARE return void, since a failing check leaves the function with a plain return;
 * those that give back a value report trouble inside it, as "<no file>" does.
 */
#include "windowtesting.h"

#include "ansicodec.h"
#include "itemgrid.h"
#include "storedtext.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

QByteArray AsStored(const QString& text) {
    return StoredAnsi(text);
}

// The file is opened without text translation, so the line ends are replaced here. A lone CR stays
// visible in the result, but a lone LF looks the same as CR LF; a test of the exact line ends has
// to compare bytes.
QString FileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<no file>");
    }
    return FromAnsi(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Cell takes the column first, then the row. An empty cell still gets its separators, so it shows
// as two blanks in a row.
QStringList ShownRows(const ItemGrid& grid) {
    QStringList rows;
    for (int row = 0; row < grid.RowCount(); ++row) {
        rows << QStringList{grid.Cell(0, row), grid.Cell(1, row), grid.Cell(2, row)}.join(u' ');
    }
    return rows;
}

QStringList Entries(const QComboBox& box) {
    QStringList entries;
    for (int entry = 0; entry < box.count(); ++entry) {
        entries << box.itemText(entry);
    }
    return entries;
}

void Click(QWidget* control) {
    QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
    QTest::mouseClick(control, Qt::LeftButton);
}

void TypeText(QWidget* target, const QString& text) {
    // keyClicks takes Latin-1 only; other text is typed character by character.
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(character),
                            Qt::NoModifier);
    }
}

// The key presses wait until the edit has the focus the click gives it. The last check catches
// characters the edit did not take, for instance because of a length limit.
void ReplaceText(QLineEdit* edit, const QString& text) {
    Click(edit);
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    TypeText(edit, text);
    QCOMPARE(edit->text(), text);
}

// The list opens in a window of its own, so the click waits until that window is exposed.
// visualRect counts from the viewport, which is why the viewport is clicked. An entry out of range
// has no valid rectangle and fails there. Waiting for the list to close lets the caller read the
// new choice at once.
void ChooseFromList(QComboBox& box, int entry) {
    box.showPopup();
    QAbstractItemView* const list = box.view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    const QRect place = list->visualRect(list->model()->index(entry, 0));
    QVERIFY(place.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    QTRY_VERIFY(!list->isVisible());
}

namespace {
// A point in viewport coordinates, halfway down the row: a row at 40 that is 20 high gives y = 50.
// For a row scrolled out of view the point lies outside the viewport.
QPoint RowPoint(const ItemGrid& grid, int row) {
    return {20, grid.rowViewportPosition(row) + grid.rowHeight(row) / 2};
}
} // namespace

void ClickRow(ItemGrid& grid, int row) {
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, RowPoint(grid, row));
    QCOMPARE(grid.CurrentRow(), row);
}

void DoubleClickRow(ItemGrid& grid, int row) {
    ClickRow(grid, row);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, RowPoint(grid, row));
}

// A name equal to the value is only the control's content: a drop-down showing "Все" under that
// same name is announced by its label's text. Without a label the name is returned as it is, even
// if empty.
QString AccessibleName(QWidget* control) {
    QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(control);
    if (!accessible) {
        return QStringLiteral("<not accessible>");
    }
    const QString name = accessible->text(QAccessible::Name);
    if (!name.isEmpty() && name != accessible->text(QAccessible::Value)) {
        return name;
    }
    // A drop-down's name on Linux is its current entry; screen readers then read the label
    // that labels it.
    const auto labels = accessible->relations(QAccessible::Label);
    return labels.isEmpty() ? name : labels.front().first->text(QAccessible::Name);
}

QStringList IconSizesUnlikeInstalled(const QIcon& icon, const QString& programName) {
    // Compared as painted, pixel by pixel: the window's copy is kept premultiplied, and
    // QImage's own comparison also weighs what the file says beside the pixels.
    const auto samePicture = [](const QImage& shown, const QImage& installed) {
        const QImage left = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage right = installed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Two null images have equal sizes and no pixels to differ, so a picture that could not be
        // loaded is ruled out first.
        if (installed.isNull() || left.size() != right.size()) {
            return false;
        }
        for (int y = 0; y < left.height(); ++y) {
            for (int x = 0; x < left.width(); ++x) {
                if (left.pixel(x, y) != right.pixel(x, y)) {
                    return false;
                }
            }
        }
        return true;
    };
    QStringList unlike;
    const QDir iconDir(QStringLiteral(LOVARD_ICON_DIR));
    for (const QString& sizeName :
         iconDir.entryList({QStringLiteral("*x*")}, QDir::Dirs, QDir::Name)) {
        const QImage installed(iconDir.filePath(sizeName + "/" + programName + ".png"));
        // QIcon may give a smaller pixmap than asked for but does not enlarge one, so a size the
        // icon lacks shows up as a difference in size.
        if (!samePicture(icon.pixmap(installed.size()).toImage(), installed)) {
            unlike << sizeName;
        }
    }
    return unlike;
}

void CheckControlPlace(const QWidget& window, const QString& control, const QString& parent,
                       const QRect& place, const QString& text) {
    const auto* const widget = window.findChild<QWidget*>(control);
    QVERIFY(widget);
    const QWidget* const expectedParent =
        parent.isEmpty() ? &window : window.findChild<QWidget*>(parent);
    // An unknown parent name gives a null pointer; this comparison then fails and returns before
    // the pointer is used below.
    QCOMPARE(widget->parentWidget(), expectedParent);
    const QPoint clientOrigin = expectedParent->contentsRect().topLeft();
    // geometry() counts from the parent's outer corner, while place counts from inside its frame:
    // with a frame 1 wide, a control at (11, 21) stands at place (10, 20).
    QCOMPARE(widget->geometry().translated(-clientOrigin), place);
    // For a control of another kind, such as a grid, text is not compared.
    if (const auto* const label = qobject_cast<const QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (const auto* const button = qobject_cast<const QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
    } else if (const auto* const box = qobject_cast<const QComboBox*>(widget)) {
        QCOMPARE(box->currentText(), text);
    } else if (const auto* const edit = qobject_cast<const QLineEdit*>(widget)) {
        QCOMPARE(edit->text(), text);
    }
}

// Each name is noted before Tab is pressed, so 3 steps give start and the next two controls, and
// the focus ends one control beyond the last name.
QStringList TabOrder(QWidget* start, int steps) {
    QStringList names;
    start->setFocus();
    for (int step = 0; step < steps; ++step) {
        QWidget* const focused = QApplication::focusWidget();
        names << (focused ? focused->objectName() : QStringLiteral("?"));
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return names;
}
