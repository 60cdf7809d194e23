/*
 * Checks the manager window from the outside: what it lists at start-up, how the tag box narrows
 * the grid, which page and control an action leads to, and where the controls stand. Tests build
 * the window through OpenWindow on a temporary folder, with or without a catalogue, then send
 * clicks and keys and read the public controls, and in some cases the saved file. Filtering rests
 * on the tag box's selected entry, not on its text, and several tests hold the two apart. Message
 * boxes are collected from init on, and cleanup fails a test that raised one.
 */
#include "ansicodec.h"
#include "application.h"
#include "bevelpanel.h"
#include "itemgrid.h"
#include "labelededit.h"
#include "listingview.h"
#include "messagebox.h"
#include "tagfilterbox.h"
#include "tform1.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString Title = QStringLiteral("Менеджер Ловарда");

// Four items, three of them tagged; "пусто" is a global tag that no item carries.
const char* const Catalogue = R"([global]
qnt=4
tagsqnt=4
[tags]
tag0=оружие
tag1=броня
tag2=редкое
tag3=пусто
[item1]
num=1
name=Меч
qnt=2
tagsqnt=2
tag0=оружие
tag1=редкое
[item2]
num=2
name=Щит
qnt=1
tagsqnt=1
tag0=броня
[item3]
num=3
name=Лук
qnt=5
tagsqnt=1
tag0=оружие
[item4]
num=4
name=Шлем
qnt=3
tagsqnt=0
)";

QString CataloguePath(const QTemporaryDir& dir) {
    return dir.filePath("itembase.ini");
}

void WriteCatalogue(const QTemporaryDir& dir, const QString& text) {
    WriteFileBytes(CataloguePath(dir), AsStored(text));
}

// Joins the names of all pages on show, so two pages open at once read as "Panel1,Panel2" and none
// as an empty string. Either result fails a comparison with a single page name.
QString VisiblePage(const TForm1& window) {
    QStringList visible;
    for (const QWidget* page : {window.Panel1, window.Panel2, window.Panel4}) {
        if (page->isVisible()) {
            visible << page->objectName();
        }
    }
    return visible.join(u',');
}

// Types as a user would, so completion in the box takes part. The window must be active before the
// line edit can take the focus, and the old text is deleted first so that the new text does not
// join it. A failed check returns from this helper alone; the calling test goes on.
void TypeInto(QComboBox& box, const QString& text) {
    QVERIFY(QTest::qWaitForWindowActive(box.window()));
    box.setFocus();
    QTRY_VERIFY(box.lineEdit()->hasFocus());
    box.lineEdit()->selectAll();
    QTest::keyClick(box.lineEdit(), Qt::Key_Delete);
    TypeText(box.lineEdit(), text);
}

// A row reads as name, quantity and item number, in the order of the file.
const QStringList AllItems{"Меч 2 1", "Щит 1 2", "Лук 5 3", "Шлем 3 4"};

} // namespace

class ManagerWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startUpWithoutCatalogueCreatesNoFile();
    void startUpListsCatalogue();
    void choosingTagNarrowsGrid_data();
    void choosingTagNarrowsGrid();
    void choosingEntryRunsOneChange();
    void refillingTagListKeepsText();
    void leavingTheTagBoxSelectsNothing_data();
    void leavingTheTagBoxSelectsNothing();
    void entriesAreKnownByTheirPlace_data();
    void entriesAreKnownByTheirPlace();
    void doubleClickOpensTheRowsItem();
    void doubleClickOnTheBlankRowDoesNothing();
    void pageSwitching_data();
    void pageSwitching();
    void controlsStandWhereDesigned_data();
    void controlsStandWhereDesigned();
    void windowIsFixedSize();
    void editLabelsStandLeftOfFields();
    void tabFollowsFocusOrder();
    void screenReadersNameControls_data();
    void screenReadersNameControls();
    void windowShowsTheInstalledIcon();
    void eachPageTakesTheFocus_data();
    void eachPageTakesTheFocus();
    void spaceRightAfterOpeningAnItemDeletesNothing();

private:
    // Stands before window_ so that the folder outlives the window that works on it, even without
    // cleanup.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> window_;
    MessageBoxSink previousSink_;
    // Texts of the message boxes shown since init; cleanup expects the list to be empty.
    QStringList shownMessages_;

    // An empty text writes nothing, so the window starts in a folder without a catalogue. The
    // window is owned by window_, and the reference is good until cleanup or the next call.
    TForm1& OpenWindow(const QString& catalogue) {
        if (!catalogue.isEmpty()) {
            WriteCatalogue(*dir_, catalogue);
        }
        window_ = std::make_unique<TForm1>(dir_->path());
        return *window_;
    }
};

void ManagerWindowTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    shownMessages_.clear();
    // Set before a test builds its window, so a box raised during start-up counts as well.
    previousSink_ = SetMessageBoxSink(
        [this](const MessageBoxRequest& request) { shownMessages_ << request.text; });
}

void ManagerWindowTest::cleanup() {
    window_.reset();
    dir_.reset();
    SetMessageBoxSink(previousSink_);
    // Compared last, after the window, folder and sink are dealt with, because a failed comparison
    // returns at once. A new test that expects a message box would have to clear the list before
    // it ends.
    QCOMPARE(shownMessages_, QStringList());
}

void ManagerWindowTest::startUpWithoutCatalogueCreatesNoFile() {
    TForm1& window = OpenWindow({});

    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), Title);
    QCOMPARE(Entries(*window.ComboBox1), QStringList{"Все"});
    QCOMPARE(window.ComboBox1->currentText(), QStringLiteral("Все"));
    // "Все" stands in the box as text while no entry is selected, so -1 here differs from 0, which
    // means that "Все" was chosen.
    QCOMPARE(window.ComboBox1->SelectedEntry(), -1);
    // The grid keeps one blank row when there is nothing to list: three empty cells joined by two
    // spaces.
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"  "});
    QCOMPARE(window.StringGrid1->CurrentRow(), 0);
    QCOMPARE(VisiblePage(window), QStringLiteral("Panel2"));
    // Opening the window must only read; the file may not appear until something is saved.
    QVERIFY(!QFile::exists(CataloguePath(*dir_)));
}

void ManagerWindowTest::startUpListsCatalogue() {
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));

    QCOMPARE(Entries(*window.ComboBox1),
             (QStringList{"Все", "оружие", "броня", "редкое", "пусто"}));
    QCOMPARE(ShownRows(*window.StringGrid1), AllItems);
    QCOMPARE(window.StringGrid1->CurrentRow(), 0);
    // The count read at start-up numbers the next item: it follows the file's last one.
    Click(window.Button4);
    ReplaceText(window.LabeledEdit1, QStringLiteral("Лук"));
    Click(window.Button5);
    // The catalogue already has a Лук as item 3, so the number is what identifies the new item:
    // qnt=4 at start-up gives num=5. The equal name is accepted.
    QVERIFY(FileText(CataloguePath(*dir_)).contains(QStringLiteral("num=5\nname=Лук\n")));
    QCOMPARE(VisiblePage(window), QStringLiteral("Panel2"));
}

void ManagerWindowTest::choosingTagNarrowsGrid_data() {
    // An empty text skips the typing and an entry of -1 skips the choosing; a row that fills both
    // types first and chooses afterwards.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("chosenEntry");
    QTest::addColumn<QStringList>("rows");

    const int none = -1;
    QTest::newRow("typing a whole tag") << "оружие" << none << QStringList{"Меч 2 1", "Лук 5 3"};
    // "бро" is completed to "броня", and the grid follows the completed tag, not the three letters
    // typed.
    QTest::newRow("typing a prefix completes it") << "бро" << none << QStringList{"Щит 1 2"};
    QTest::newRow("typing in another case takes the entry's spelling")
        << "БРОН" << none << QStringList{"Щит 1 2"};
    // A text that matches no entry does not filter, so the grid shows everything and not a blank
    // row.
    QTest::newRow("typing an unknown tag lists all") << "топор" << none << AllItems;
    // Entry 0 is "Все", so entry n stands for tag n-1: entry 3 is tag2, "редкое", carried by Меч
    // alone.
    QTest::newRow("choosing a tag from the list") << "" << 3 << QStringList{"Меч 2 1"};
    // Entry 4 is tag3, "пусто". A chosen tag without items leaves the blank row, unlike an unknown
    // text, which lists all.
    QTest::newRow("choosing a tag nobody carries") << "" << 4 << QStringList{"  "};
    // The typed tag narrows the grid first, so the full list proves that entry 0 lifts a filter.
    QTest::newRow("choosing Все after a tag") << "броня" << 0 << AllItems;
}

void ManagerWindowTest::choosingTagNarrowsGrid() {
    QFETCH(QString, typed);
    QFETCH(int, chosenEntry);
    QFETCH(QStringList, rows);
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));

    if (!typed.isEmpty()) {
        TypeInto(*window.ComboBox1, typed);
    }
    if (chosenEntry >= 0) {
        ChooseFromList(*window.ComboBox1, chosenEntry);
    }

    QCOMPARE(ShownRows(*window.StringGrid1), rows);
    // Refilling the grid puts the selection back on the first row, even when that row is the blank
    // one.
    QCOMPARE(window.StringGrid1->CurrentRow(), 0);
}

void ManagerWindowTest::choosingEntryRunsOneChange() {
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));
    // Created after the window, so signals from filling the box at start-up are not counted.
    QSignalSpy changes(window.ComboBox1, &TagFilterBox::Changed);

    ChooseFromList(*window.ComboBox1, 2);

    // Choosing an entry alters both the text and the selected entry, yet Changed must come once,
    // or the grid would be refilled twice for one choice.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(window.ComboBox1->currentText(), QStringLiteral("броня"));
    QCOMPARE(window.ComboBox1->SelectedEntry(), 2);
}

void ManagerWindowTest::refillingTagListKeepsText() {
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));
    ChooseFromList(*window.ComboBox1, 2);
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Щит 1 2"});

    // The tag list goes first, because filling the grid reads the box. Refilling drops the
    // selected entry to -1 but keeps the text "броня".
    FillTagList(*window.ComboBox1, *window.ItemBase);
    FillItemGrid(*window.StringGrid1, *window.ComboBox1, *window.ItemBase);

    QCOMPARE(window.ComboBox1->currentText(), QStringLiteral("броня"));
    QCOMPARE(window.ComboBox1->SelectedEntry(), -1);
    QCOMPARE(Entries(*window.ComboBox1),
             (QStringList{"Все", "оружие", "броня", "редкое", "пусто"}));
    // With no entry selected the remaining text does not filter: the one row of Щит becomes all
    // four items again.
    QCOMPARE(ShownRows(*window.StringGrid1), AllItems);
}

void ManagerWindowTest::leavingTheTagBoxSelectsNothing_data() {
    QTest::addColumn<bool>("pressEnter");

    QTest::newRow("clicking into the box, then on the button") << false;
    QTest::newRow("Enter in the box, then the button") << true;
}

// After a save the box still shows the tag chosen before it, with no entry selected; neither
// the box's focus nor Enter chooses that tag, so the row the user selected is the one deleted.
void ManagerWindowTest::leavingTheTagBoxSelectsNothing() {
    QFETCH(bool, pressEnter);
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));
    QVERIFY(QTest::qWaitForWindowActive(&window));
    ChooseFromList(*window.ComboBox1, 2);
    // The grid is narrowed to "броня" here, so row 0 is Щит. Saving it unchanged refills both
    // lists and leaves the tag as text without a selected entry.
    DoubleClickRow(*window.StringGrid1, 0);
    Click(window.Button5);
    QCOMPARE(window.ComboBox1->currentText(), QStringLiteral("броня"));
    QCOMPARE(ShownRows(*window.StringGrid1), AllItems);
    // Row 2 of the full list is Лук, the item that must go. Had the box chosen its tag again, the
    // grid would be refilled and the selection lost.
    ClickRow(*window.StringGrid1, 2);

    Click(window.ComboBox1);
    QTRY_VERIFY(window.ComboBox1->hasFocus());
    if (pressEnter) {
        // A null widget sends the key to whatever has the focus, so Enter arrives where a user's
        // would.
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    }
    Click(window.Button6);

    QCOMPARE(window.ComboBox1->SelectedEntry(), -1);
    QCOMPARE(ShownRows(*window.StringGrid1), (QStringList{"Меч 2 1", "Щит 1 2", "Шлем 3 3"}));
    QString expected = QString::fromUtf8(Catalogue);
    expected.replace(QStringLiteral("[global]\nqnt=4"), QStringLiteral("[global]\nqnt=3"));
    // Everything from item3 on is cut away and written anew, since the deletion touches the last
    // two items.
    expected.truncate(expected.indexOf(QStringLiteral("[item3]")));
    // Шлем, the last item, moves into the place of Лук and takes number 3. The section keeps the
    // tag0 line that Лук had there, and tagsqnt=0 says that Шлем has no tags.
    expected += QStringLiteral("[item3]\nnum=3\nname=Шлем\nqnt=3\ntagsqnt=0\ntag0=оружие\n");
    QCOMPARE(FileText(CataloguePath(*dir_)), expected);
}

void ManagerWindowTest::entriesAreKnownByTheirPlace_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QStringList>("rows");

    // Entry 2 is tag1, spelt just like entry 0. If the box were read by its text, this choice
    // would list all three items.
    QTest::newRow("a tag spelt Все") << 2 << QStringList{"Щит 1 2"};
    QTest::newRow("a tag spelt Ошибка") << 3 << QStringList{"Лук 5 3"};
    // Entries 3 and 4 list the same item because their tags are spelt alike; SelectedEntry is what
    // tells the two choices apart.
    QTest::newRow("the second of two tags spelt Ошибка") << 4 << QStringList{"Лук 5 3"};
    QTest::newRow("Все itself") << 0 << QStringList{"Меч 2 1", "Щит 1 2", "Лук 5 3"};
}

// Each entry filters by the tag at its own place, whatever other entry shares its text.
void ManagerWindowTest::entriesAreKnownByTheirPlace() {
    QFETCH(int, entry);
    QFETCH(QStringList, rows);
    TForm1& window =
        OpenWindow(QStringLiteral("[global]\nqnt=3\ntagsqnt=4\n"
                                  "[tags]\ntag0=оружие\ntag1=Все\ntag2=Ошибка\ntag3=Ошибка\n"
                                  "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\n"
                                  "tag0=оружие\n"
                                  "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=1\n"
                                  "tag0=Все\n"
                                  "[item3]\nnum=3\nname=Лук\nqnt=5\ntagsqnt=1\n"
                                  "tag0=Ошибка\n"));
    QCOMPARE(Entries(*window.ComboBox1), (QStringList{"Все", "оружие", "Все", "Ошибка", "Ошибка"}));
    // Starts from an entry that no data row uses, so each tested choice is a real change, "Все"
    // included.
    ChooseFromList(*window.ComboBox1, 1);

    ChooseFromList(*window.ComboBox1, entry);

    QCOMPARE(window.ComboBox1->SelectedEntry(), entry);
    QCOMPARE(ShownRows(*window.StringGrid1), rows);
    // The arrow keys step from the chosen entry, not from the first one of its text.
    window.ComboBox1->setFocus();
    QTest::keyClick(window.ComboBox1, Qt::Key_Up);
    // From entry 4 the key leads to 3, the other "Ошибка"; from entry 0 there is nowhere to go,
    // hence the lower bound.
    QCOMPARE(window.ComboBox1->SelectedEntry(), std::max(entry - 1, 0));
}

void ManagerWindowTest::doubleClickOpensTheRowsItem() {
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));
    QSignalSpy doubleClicks(window.StringGrid1, &ItemGrid::DoubleClicked);
    QWidget* const cells = window.StringGrid1->viewport();
    // Aims at the middle of the second row, with rows 16 pixels high: y = 16 + 8 = 24. The x of 20
    // falls in the first column.
    const QPoint secondRow(20, 16 + 8);

    // A plain click comes first, as in a real double click, and must not be counted as a double
    // one.
    QTest::mouseClick(cells, Qt::LeftButton, {}, secondRow);
    QTest::mouseDClick(cells, Qt::LeftButton, {}, secondRow);

    QCOMPARE(doubleClicks.count(), 1);
    QCOMPARE(window.StringGrid1->CurrentRow(), 1);
    QCOMPARE(VisiblePage(window), QStringLiteral("Panel1"));
    // Holds the item's number, not the row's index: row 1 shows item 2.
    QCOMPARE(window.EditedItemNo, 2);
    QCOMPARE(window.LabeledEdit1->text(), QStringLiteral("Щит"));
    QCOMPARE(window.LabeledEdit2->text(), QStringLiteral("1"));
    QCOMPARE(window.LabeledEdit3->text(), QStringLiteral("броня"));
}

void ManagerWindowTest::doubleClickOnTheBlankRowDoesNothing() {
    TForm1& window = OpenWindow({});
    QWidget* const cells = window.StringGrid1->viewport();

    // With no catalogue the first row is the blank one, and y = 8 is its middle.
    QTest::mouseClick(cells, Qt::LeftButton, {}, QPoint(20, 8));
    QTest::mouseDClick(cells, Qt::LeftButton, {}, QPoint(20, 8));

    QCOMPARE(VisiblePage(window), QStringLiteral("Panel2"));
    // Stays 0, so no item was opened for editing.
    QCOMPARE(window.EditedItemNo, 0);
}

void ManagerWindowTest::pageSwitching_data() {
    // The page is put up directly, then the named buttons are clicked in order, and the last
    // column is the page left on show.
    QTest::addColumn<QString>("startPage");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("page");

    QTest::newRow("about from the list") << "Panel2" << QStringList{"Button8"} << "Panel4";
    QTest::newRow("back from about") << "Panel2" << QStringList{"Button8", "Button9"} << "Panel2";
    // "Назад" does not remember where the user came from: the editor is left for good and the list
    // is shown.
    QTest::newRow("about from the editor, then back, lands on the list")
        << "Panel1" << QStringList{"Button8", "Button9"} << "Panel2";
    QTest::newRow("about twice stays on about")
        << "Panel2" << QStringList{"Button8", "Button8"} << "Panel4";
}

void ManagerWindowTest::pageSwitching() {
    QFETCH(QString, startPage);
    QFETCH(QStringList, clicks);
    QFETCH(QString, page);
    TForm1& window = OpenWindow({});
    // Sets the pages without the window's own handlers, so the clicks are tested from a known
    // state. The object names must match the data rows, or all three pages would be hidden.
    for (QWidget* const each : {window.Panel1, window.Panel2, window.Panel4}) {
        each->setVisible(each->objectName() == startPage);
    }

    for (const QString& name : clicks) {
        auto* const button = window.findChild<QPushButton*>(name);
        // A misspelt button name ends the test here instead of clicking through a null pointer.
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QCOMPARE(VisiblePage(window), page);
}

void ManagerWindowTest::controlsStandWhereDesigned_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");

    QTest::newRow("Label1") << "Label1"
                            << "" << QRect(24, 13, 102, 13) << "Отобразить по тегу";
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "" << QRect(144, 10, 265, 21) << "Все";
    QTest::newRow("Button6") << "Button6"
                             << "" << QRect(24, 65, 145, 25) << "Удалить предмет";
    QTest::newRow("Button4") << "Button4"
                             << "" << QRect(264, 64, 145, 25) << "Добавить предмет";
    QTest::newRow("Button8") << "Button8"
                             << "" << QRect(64, 268, 75, 25) << "О программе";
    // The three panels lie on top of one another as pages, at most one pixel apart in place and
    // size, so showing two at once would hide one behind the other.
    QTest::newRow("Panel2") << "Panel2"
                            << "" << QRect(23, 95, 386, 167) << "";
    QTest::newRow("StringGrid1") << "StringGrid1"
                                 << "Panel2" << QRect(1, 1, 380, 160) << "";
    QTest::newRow("Panel1") << "Panel1"
                            << "" << QRect(24, 95, 386, 167) << "";
    QTest::newRow("LabeledEdit1") << "LabeledEdit1"
                                  << "Panel1" << QRect(152, 15, 201, 21) << "";
    QTest::newRow("LabeledEdit2") << "LabeledEdit2"
                                  << "Panel1" << QRect(152, 42, 49, 21) << "";
    QTest::newRow("LabeledEdit3") << "LabeledEdit3"
                                  << "Panel1" << QRect(152, 69, 201, 21) << "";
    QTest::newRow("Button5") << "Button5"
                             << "Panel1" << QRect(152, 131, 75, 25) << "Сохранить";
    QTest::newRow("Panel4") << "Panel4"
                            << "" << QRect(24, 95, 385, 166) << "";
    QTest::newRow("Label3") << "Label3"
                            << "Panel4" << QRect(16, 18, 214, 13) << "Менеджер Ловарда v0.3 alpha";
    QTest::newRow("Button9") << "Button9"
                             << "Panel4" << QRect(16, 125, 75, 26) << "Назад";
}

// Places are relative to the parent's client area, inside a panel's bevel edge.
void ManagerWindowTest::controlsStandWhereDesigned() {
    QFETCH(QString, control);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    TForm1& window = OpenWindow({});

    CheckControlPlace(window, control, parent, place, text);
}

void ManagerWindowTest::windowIsFixedSize() {
    TForm1& window = OpenWindow({});
    QCOMPARE(window.size(), QSize(433, 304));
    // Equal minimum and maximum sizes are what keep the user from resizing the window; the flags
    // below take away the maximise button and keep the minimise one.
    QCOMPARE(window.minimumSize(), QSize(433, 304));
    QCOMPARE(window.maximumSize(), QSize(433, 304));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(window.Label3->font().bold());
    // pixelSize gives -1 for a font set in points, so this also requires a size in pixels, which
    // the fixed places of the controls depend on.
    QCOMPARE(window.Label1->font().pixelSize(), 11);
}

void ManagerWindowTest::editLabelsStandLeftOfFields() {
    TForm1& window = OpenWindow({});
    // A hidden edit hears of its place only when shown, and takes its label along then.
    window.Panel1->show();
    // The expected places follow from the fields. The name label ends at 19 + 130 = 149, three
    // pixels before its field at 152, and the other two end at 149 as well. Vertically a label of
    // 13 is centred on a field of 21, four pixels lower: 15 + 4 = 19. The trailing spaces in the
    // texts are part of the labels and count towards their width.
    const struct {
        LabeledEdit* edit;
        QString label;
        QRect place;
    } edits[] = {
        {window.LabeledEdit1, QStringLiteral("Название предмета          "), {19, 19, 130, 13}},
        {window.LabeledEdit2,
         QStringLiteral("Количество                       "),
         {20, 46, 129, 13}},
        {window.LabeledEdit3,
         QStringLiteral("Теги                                    "),
         {18, 73, 131, 13}},
    };
    for (const auto& [edit, labelText, place] : edits) {
        const QLabel* const label = edit->EditLabel();
        QCOMPARE(label->text(), labelText);
        // The label is a sibling of its field, not a child, so it is placed, and has to be moved,
        // in the panel's coordinates.
        QCOMPARE(label->parentWidget(), edit->parentWidget());
        const QPoint clientOrigin = window.Panel1->contentsRect().topLeft();
        // geometry() counts from the panel's outer corner; taking off the contents origin removes
        // the bevel edge, so the result compares with the designed place.
        QCOMPARE(label->geometry().translated(-clientOrigin), place);
    }
}

void ManagerWindowTest::tabFollowsFocusOrder() {
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Follows twelve steps from the tag box, more than either page is checked for; mid() then
    // keeps the part of interest.
    const auto tabOrder = [&window] { return TabOrder(window.ComboBox1, 12); };

    // Five controls take the focus on the list page, and the sixth name shows the order coming
    // round to the start.
    QCOMPARE(tabOrder().mid(0, 6), (QStringList{"ComboBox1", "Button4", "StringGrid1", "Button6",
                                                "Button8", "ComboBox1"}));
    // Swaps the pages by hand. The hidden grid drops out of the order and the editor's fields come
    // in, with the save button standing before the tags field.
    window.Panel1->show();
    window.Panel2->hide();
    QCOMPARE(tabOrder().mid(0, 8),
             (QStringList{"ComboBox1", "LabeledEdit1", "LabeledEdit2", "Button5", "LabeledEdit3",
                          "Button4", "Button6", "Button8"}));
}

void ManagerWindowTest::screenReadersNameControls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("tag filter by its label") << "ComboBox1"
                                             << "Отобразить по тегу";
    QTest::newRow("item grid") << "StringGrid1"
                               << "Предметы";
    // The visible label is padded with spaces to set its width; the name read aloud must come
    // without them.
    QTest::newRow("name field without padding") << "LabeledEdit1"
                                                << "Название предмета";
    QTest::newRow("quantity field without padding") << "LabeledEdit2"
                                                    << "Количество";
    QTest::newRow("tags field without padding") << "LabeledEdit3"
                                                << "Теги";
}

void ManagerWindowTest::screenReadersNameControls() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    TForm1& window = OpenWindow({});
    // Puts the editor on show, since three of the named controls stand on it.
    window.Panel1->show();
    QCOMPARE(AccessibleName(window.findChild<QWidget*>(control)), name);
    // The buddy link ties the label to the tag box, which has no caption of its own.
    QCOMPARE(window.Label1->buddy(), window.ComboBox1);
}

void ManagerWindowTest::windowShowsTheInstalledIcon() {
    const TForm1& window = OpenWindow({});
    // The helper returns the sizes that differ, so a failure names them and an empty list means
    // that they all match.
    QCOMPARE(IconSizesUnlikeInstalled(window.windowIcon(), QStringLiteral("lovard-manager")),
             QStringList());
}

void ManagerWindowTest::eachPageTakesTheFocus_data() {
    // "row" double-clicks the second row of the grid; any other word is the name of a button to
    // click. The actions run in order, and the focus is checked once, after the last.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("focused");

    QTest::newRow("add opens the editor on the name") << QStringList{"Button4"} << "LabeledEdit1";
    QTest::newRow("double click opens the editor on the name")
        << QStringList{"row"} << "LabeledEdit1";
    QTest::newRow("save returns to the grid") << QStringList{"row", "Button5"} << "StringGrid1";
    QTest::newRow("about on Назад") << QStringList{"row", "Button8"} << "Button9";
    QTest::newRow("back returns to the grid") << QStringList{"Button8", "Button9"} << "StringGrid1";
    // Button6 stays within reach while the editor is open, so deleting has to close the editor and
    // hand the focus to the grid.
    QTest::newRow("deleting from the editor returns to the grid")
        << QStringList{"Button4", "Button6"} << "StringGrid1";
}

void ManagerWindowTest::eachPageTakesTheFocus() {
    QFETCH(QStringList, actions);
    QFETCH(QString, focused);
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));
    // Without an active window focusWidget() would be null, whatever control the page had picked.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    for (const QString& action : actions) {
        if (action == QStringLiteral("row")) {
            DoubleClickRow(*window.StringGrid1, 1);
        } else {
            Click(window.findChild<QPushButton*>(action));
        }
    }

    QWidget* const focus = QApplication::focusWidget();
    QVERIFY(focus);
    QCOMPARE(focus->objectName(), focused);
    // Focus left on a control of a hidden page would send the user's keys to something out of
    // sight.
    QVERIFY(focus->isVisible());
}

void ManagerWindowTest::spaceRightAfterOpeningAnItemDeletesNothing() {
    TForm1& window = OpenWindow(QString::fromUtf8(Catalogue));
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QString before = FileText(CataloguePath(*dir_));

    DoubleClickRow(*window.StringGrid1, 1);
    // The key goes to whatever holds the focus. If that were still a button such as "Удалить
    // предмет", the space would press it and an item would be lost.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);

    QCOMPARE(FileText(CataloguePath(*dir_)), before);
    // The space is added after the name, so the field has the focus with the cursor at the end and
    // the text not selected; a selected name would have been replaced.
    QCOMPARE(window.LabeledEdit1->text(), QStringLiteral("Щит "));
    QVERIFY(window.Panel1->isVisible());
}

int main(int argc, char* argv[]) {
    // An explicit choice of platform is respected; otherwise the tests run without a display. The
    // variable must be set before Application is built, since Qt reads it then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Application application(argc, argv, Title);
    ManagerWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_managerwindow.moc"
