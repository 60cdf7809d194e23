/*
 * Drives the manager's window as a user would and compares the catalogue file and the listed rows
 * after each change. init gives every test row a new folder and box recorder, OpenWindow builds
 * the form on that folder, and AddItem goes through the editor. Button4 begins an add, Button5
 * saves, Button6 deletes; Panel1 is the editor and Panel2 the view with the list. Tests that need
 * an existing catalogue write it before OpenWindow, and some then change the file behind the open
 * window to see whether the next save copes with it.
 */
#include "ansicodec.h"
#include "application.h"
#include "bevelpanel.h"
#include "capturedboxes.h"
#include "inistore.h"
#include "itemgrid.h"
#include "labelededit.h"
#include "messagebox.h"
#include "tagfilterbox.h"
#include "tform1.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

const QString Title = QStringLiteral("Менеджер Ловарда");

} // namespace

class ManagerEditsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void addSaveFilterOpenSaveDelete();
    void openingAnItemEndsAPendingAdd();
    void deletionEndsAPendingAddAndClosesTheEditor();
    void deletionOnTheBlankRowKeepsTheAddPending();
    void refusedSaveKeepsTheEditorAndThePendingAdd();
    void aRowActsOnTheSectionItWasListedFrom_data();
    void aRowActsOnTheSectionItWasListedFrom();
    void anAddAtTheLargestCountIsRefused_data();
    void anAddAtTheLargestCountIsRefused();
    void aNewItemLandsAfterASectionTheCountHides_data();
    void aNewItemLandsAfterASectionTheCountHides();
    void noSaveWritesThroughALinkPutInTheCataloguesPlace_data();
    void noSaveWritesThroughALinkPutInTheCataloguesPlace();

private:
    // init makes the folder and the recorder anew and cleanup drops them, so no test sees
    // another's catalogue or boxes. window_ stays null until the test calls OpenWindow.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> window_;
    std::unique_ptr<CapturedBoxes> boxes_;

    QString CataloguePath() const { return dir_->filePath("itembase.ini"); }

    TForm1& OpenWindow() {
        window_ = std::make_unique<TForm1>(dir_->path());
        return *window_;
    }

    // Adds an item through the editor: "Добавить предмет", the three fields, "Сохранить".
    void AddItem(const QString& name, const QString& quantity, const QString& tags) {
        // Needs OpenWindow first, as window_ is null before it. Whether the save succeeded is left
        // to the caller, so refused saves can go through here too.
        Click(window_->Button4);
        ReplaceText(window_->LabeledEdit1, name);
        ReplaceText(window_->LabeledEdit2, quantity);
        ReplaceText(window_->LabeledEdit3, tags);
        Click(window_->Button5);
    }
};

void ManagerEditsTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // If this fails, Qt Test skips the test function and does not run it without a folder.
    QVERIFY(dir_->isValid());
    boxes_ = std::make_unique<CapturedBoxes>();
}

void ManagerEditsTest::cleanup() {
    // The window goes first, while its folder and the recorder still exist: destroying the
    // QTemporaryDir deletes the folder with the catalogue in it.
    window_.reset();
    dir_.reset();
    boxes_.reset();
}

void ManagerEditsTest::addSaveFilterOpenSaveDelete() {
    TForm1& window = OpenWindow();

    AddItem(QStringLiteral("Меч"), QStringLiteral("2"), QStringLiteral("оружие"));
    // The whole file is compared, so the order of sections and keys counts too. The tagsqnt in
    // [global] counts the shared list in [tags], the one in [item1] the item's own tags.
    QCOMPARE(FileText(CataloguePath()),
             QStringLiteral("[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=оружие\n"
                            "[item1]\ntagsqnt=1\ntag0=оружие\nnum=1\nname=Меч\nqnt=2\n"));
    QVERIFY(window.Panel2->isVisible());
    // A row reads name, quantity, number: here quantity 2 and number 1.
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Меч 2 1"});

    Click(window.Button4);
    QCOMPARE(window.LabeledEdit1->text(), QStringLiteral("Меч")); // the fields are not cleared
    // Clicks Button4 again while an add is already pending; still only one item is stored, as
    // qnt=2 below shows.
    AddItem(QStringLiteral("Щит"), QStringLiteral("1"), QStringLiteral("броня, редкое"));
    // The tags field is split at the comma and the blank after it is dropped, so "броня, редкое"
    // gives two tags. The shared list grows from one to three.
    QCOMPARE(
        FileText(CataloguePath()),
        QStringLiteral("[global]\nqnt=2\ntagsqnt=3\n"
                       "[tags]\ntag0=оружие\ntag1=броня\ntag2=редкое\n"
                       "[item1]\ntagsqnt=1\ntag0=оружие\nnum=1\nname=Меч\nqnt=2\n"
                       "[item2]\ntagsqnt=2\ntag0=броня\ntag1=редкое\nnum=2\nname=Щит\nqnt=1\n"));

    // The filter leaves only the second item, so row 0 of the grid is now item2. Opening that row
    // must give "Щит", not the first section of the file.
    ChooseFromList(*window.ComboBox1, 2);
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Щит 1 2"});

    DoubleClickRow(*window.StringGrid1, 0);
    QVERIFY(window.Panel1->isVisible());
    QCOMPARE(window.LabeledEdit1->text(), QStringLiteral("Щит"));
    QCOMPARE(window.LabeledEdit2->text(), QStringLiteral("1"));
    QCOMPARE(window.LabeledEdit3->text(), QStringLiteral("броня, редкое"));
    // The quantity is plain text: a word is stored and listed as typed.
    ReplaceText(window.LabeledEdit2, QStringLiteral("много"));
    Click(window.Button5);
    QCOMPARE(FileText(CataloguePath()),
             QStringLiteral("[global]\nqnt=2\ntagsqnt=3\n"
                            "[tags]\ntag0=оружие\ntag1=броня\ntag2=редкое\n"
                            "[item1]\ntagsqnt=1\ntag0=оружие\nnum=1\nname=Меч\nqnt=2\n"
                            "[item2]\ntagsqnt=2\ntag0=броня\ntag1=редкое\nnum=2\nname=Щит\n"
                            "qnt=много\n"));
    // The save also ends the filter: both rows are listed again and the tag list has no selection,
    // which is -1.
    QCOMPARE(ShownRows(*window.StringGrid1), (QStringList{"Меч 2 1", "Щит много 2"}));
    QCOMPARE(window.ComboBox1->SelectedEntry(), -1);

    Click(window.Button6); // the first row is current after every fill: "Меч"
    // The last item moves down into the freed section. Keys that [item1] already had keep their
    // place and take the new values, while tag1, which it lacked, is added at the end. The number
    // stays 1. The shared tag list is not shortened, so its tagsqnt is still 3.
    QCOMPARE(FileText(CataloguePath()),
             QStringLiteral("[global]\nqnt=1\ntagsqnt=3\n"
                            "[tags]\ntag0=оружие\ntag1=броня\ntag2=редкое\n"
                            "[item1]\ntagsqnt=2\ntag0=броня\nnum=1\nname=Щит\nqnt=много\n"
                            "tag1=редкое\n"));
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Щит много 1"});
    QVERIFY(boxes_->shown.isEmpty());
}

void ManagerEditsTest::openingAnItemEndsAPendingAdd() {
    TForm1& window = OpenWindow();
    AddItem(QStringLiteral("Меч"), QStringLiteral("2"), QStringLiteral("оружие, редкое"));

    Click(window.Button4);
    ReplaceText(window.LabeledEdit3, QStringLiteral("чужие теги"));
    // Leaves the editor without saving, so the add is still pending when the row is opened.
    Click(window.Button8);
    Click(window.Button9);
    DoubleClickRow(*window.StringGrid1, 0);
    // The field still held the tags typed for the unsaved add. Opening the item must overwrite
    // them, or the next save would give them to "Меч".
    QCOMPARE(window.LabeledEdit3->text(), QStringLiteral("оружие, редкое"));
    ReplaceText(window.LabeledEdit2, QStringLiteral("3"));
    Click(window.Button5);

    // The opened item is rewritten, not stored again as a new item.
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Меч 3 1"});
    QVERIFY(FileText(CataloguePath()).startsWith(QStringLiteral("[global]\nqnt=1\n")));
    QVERIFY(FileText(CataloguePath()).contains(QStringLiteral("tag0=оружие\ntag1=редкое\n")));
}

void ManagerEditsTest::deletionEndsAPendingAddAndClosesTheEditor() {
    TForm1& window = OpenWindow();
    AddItem(QStringLiteral("Меч"), QStringLiteral("2"), QStringLiteral("оружие"));
    AddItem(QStringLiteral("Щит"), QStringLiteral("1"), QStringLiteral("броня"));

    Click(window.Button4); // an add is pending, the editor is open
    Click(window.Button6); // deletes "Меч", the grid's current row

    QVERIFY(window.Panel2->isVisible());
    QVERIFY(!window.Panel1->isVisible());
    // "Щит" has moved from item2 to item1 and taken number 1. Its old section must be gone from
    // the file, not just left out of the count.
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Щит 1 1"});
    const QString text = FileText(CataloguePath());
    QVERIFY(text.startsWith(QStringLiteral("[global]\nqnt=1\n")));
    QVERIFY(!text.contains(QStringLiteral("[item2]")));
}

void ManagerEditsTest::deletionOnTheBlankRowKeepsTheAddPending() {
    TForm1& window = OpenWindow();
    Click(window.Button4);

    // With no items the grid's current row is the blank one. There is nothing to delete, so the
    // click may neither close the editor nor create the catalogue file.
    Click(window.Button6);

    QVERIFY(window.Panel1->isVisible());
    QVERIFY(!QFile::exists(CataloguePath()));
    // The add is still pending: saving stores a new first item.
    ReplaceText(window.LabeledEdit1, QStringLiteral("Меч"));
    Click(window.Button5);
    QVERIFY(FileText(CataloguePath()).startsWith(QStringLiteral("[global]\nqnt=1\n")));
    QVERIFY(FileText(CataloguePath()).contains(QStringLiteral("num=1\nname=Меч\n")));
}

void ManagerEditsTest::refusedSaveKeepsTheEditorAndThePendingAdd() {
    TForm1& window = OpenWindow();
    AddItem(QStringLiteral("Меч"), QStringLiteral("2"), QStringLiteral("оружие"));
    const QString before = FileText(CataloguePath());
    // Only the file loses its write permission, the folder stays writable. The refusal therefore
    // has to come from the file's own mode, even for a store that could replace the file through
    // its folder.
    QCOMPARE(::chmod(QFile::encodeName(CataloguePath()), 0444), 0);

    AddItem(QStringLiteral("Лук"), QStringLiteral("1"), QStringLiteral("новое, другое"));

    QCOMPARE(boxes_->shown.size(), 1);
    QCOMPARE(boxes_->shown[0].caption, Title);
    QCOMPARE(boxes_->shown[0].icon, MessageIcon::Error);
    // The path ends in a letter, so the display adds the full stop.
    QCOMPARE(boxes_->shown[0].text, "Unable to write to " + CataloguePath() + ".");
    // Nothing of the attempt may remain. The new tags would show here as well if they had been
    // stored before the item was refused.
    QCOMPARE(FileText(CataloguePath()), before);
    QVERIFY(window.Panel1->isVisible());
    QCOMPARE(window.LabeledEdit1->text(), QStringLiteral("Лук"));

    QCOMPARE(::chmod(QFile::encodeName(CataloguePath()), 0644), 0);
    // Saves the same editor again without typing anything. "Лук" arrives as number 2, which shows
    // that the add was still pending, and the box count stays at one.
    Click(window.Button5);
    QCOMPARE(ShownRows(*window.StringGrid1), (QStringList{"Меч 2 1", "Лук 1 2"}));
    QCOMPARE(boxes_->shown.size(), 1);
}

void ManagerEditsTest::aRowActsOnTheSectionItWasListedFrom_data() {
    QTest::addColumn<QString>("num");

    // Each row spoils the second item's num in its own way. With "1" a lookup by number would find
    // "Меч", and with "abc" or an empty value it would find nothing, so the window has to remember
    // the section behind each row.
    QTest::newRow("number after a blank") << " 2";
    QTest::newRow("number before a blank") << "2 ";
    QTest::newRow("no number") << "abc";
    QTest::newRow("the first item's number") << "1";
    QTest::newRow("empty") << "";
}

// A hand edit spoilt the second item's own number; the row still edits and deletes item2.
void ManagerEditsTest::aRowActsOnTheSectionItWasListedFrom() {
    QFETCH(QString, num);
    const QString catalogue = "[global]\nqnt=3\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=броня\n"
                              "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
                              "[item2]\nnum=" +
                              num +
                              "\nname=Щит\nqnt=1\ntagsqnt=1\ntag0=броня\n"
                              "[item3]\nnum=3\nname=Лук\nqnt=5\ntagsqnt=1\ntag0=оружие\n";
    WriteFileBytes(CataloguePath(), AsStored(catalogue));
    TForm1& window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    DoubleClickRow(*window.StringGrid1, 1);
    QCOMPARE(window.LabeledEdit1->text(), QStringLiteral("Щит"));
    ReplaceText(window.LabeledEdit2, QStringLiteral("7"));
    Click(window.Button5);
    // The grid shows num as it stands in the file: for " 2" the row has two blanks before the 2.
    QCOMPARE(ShownRows(*window.StringGrid1), (QStringList{"Меч 2 1", "Щит 7 " + num, "Лук 5 3"}));
    // The one changed quantity is the whole difference; the save does not repair the spoilt
    // number.
    QCOMPARE(FileText(CataloguePath()), QString(catalogue).replace(QStringLiteral("Щит\nqnt=1"),
                                                                   QStringLiteral("Щит\nqnt=7")));

    // The save filled the grid again, which made the first row current, so the row to delete must
    // be picked anew.
    ClickRow(*window.StringGrid1, 1);
    Click(window.Button6);
    // "Лук" moves from item3 into item2. Name, quantity and tags move, but num stays with the
    // section, so the spoilt value is still there after the deletion.
    QCOMPARE(FileText(CataloguePath()),
             "[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=броня\n"
             "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
             "[item2]\nnum=" +
                 num + "\nname=Лук\nqnt=5\ntagsqnt=1\ntag0=оружие\n");
    QCOMPARE(boxes_->shown.size(), 0);
}

void ManagerEditsTest::anAddAtTheLargestCountIsRefused_data() {
    QTest::addColumn<int>("countAtStart");

    // The largest value of a 32-bit signed int: one more item would overflow the count.
    QTest::newRow("the count is the largest when the add begins") << 2147483647;
    QTest::newRow("another program raises the count to the largest while the add is pending") << 1;
}

void ManagerEditsTest::anAddAtTheLargestCountIsRefused() {
    QFETCH(int, countAtStart);
    WriteFileBytes(CataloguePath(), AsStored("[global]\nqnt=" + QString::number(countAtStart) +
                                             "\n[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=0\n"));
    TForm1& window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    Click(window.Button4);
    // With the largest count Button4 itself is refused and no editor opens. In the other row the
    // editor opens at count 1 and the count is raised only afterwards, so the refusal has to come
    // from the save, which must read the count from the file again.
    if (countAtStart != 2147483647) {
        QVERIFY(window.Panel1->isVisible());
        ReplaceText(window.LabeledEdit1, QStringLiteral("Лук"));
        // A separate store on the same path plays the other program; the window is not told of the
        // write.
        IniStore(CataloguePath()).WriteInteger("global", "qnt", 2147483647);
        Click(window.Button5);
    }

    QCOMPARE(boxes_->shown.size(), 1);
    QCOMPARE(boxes_->shown[0].icon, MessageIcon::Error);
    QCOMPARE(boxes_->shown[0].caption, Title);
    QCOMPARE(
        boxes_->shown[0].text,
        QStringLiteral("Unable to add an item: the catalogue already holds 2147483647 items."));
    // Both rows end with the same file: the large count was there at the start or was written
    // above, and nothing of "Лук" may be stored.
    QCOMPARE(FileText(CataloguePath()),
             "[global]\nqnt=2147483647\n[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=0\n");
    // Where the editor had opened it stays open, so the typed fields are not lost.
    QCOMPARE(window.Panel1->isVisible(), countAtStart != 2147483647);
}

void ManagerEditsTest::aNewItemLandsAfterASectionTheCountHides_data() {
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("after");

    // The count of 1 hides [item2]. The new item takes 2 + 1 = 3 and the count becomes 3, so the
    // hidden item is kept and counted again. Its tag x is not gathered into [tags], which holds
    // only the new tag.
    QTest::newRow("a section just above the count")
        << "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n"
           "[item2]\nnum=2\nname=B\nqnt=5\ntagsqnt=1\ntag0=x\n"
        << "[global]\nqnt=3\ntagsqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n"
           "[item2]\nnum=2\nname=B\nqnt=5\ntagsqnt=1\ntag0=x\n[tags]\ntag0=n\n"
           "[item3]\ntagsqnt=1\ntag0=n\nnum=3\nname=New\nqnt=7\n";
    // The highest section number decides, not how many sections there are: 4 + 1 = 5, although
    // item2 and item3 do not exist.
    QTest::newRow("a section behind a gap")
        << "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n[item4]\nnum=4\nname=D\nqnt=4\n"
        << "[global]\nqnt=5\ntagsqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n"
           "[item4]\nnum=4\nname=D\nqnt=4\n[tags]\ntag0=n\n"
           "[item5]\ntagsqnt=1\ntag0=n\nnum=5\nname=New\nqnt=7\n";
}

void ManagerEditsTest::aNewItemLandsAfterASectionTheCountHides() {
    QFETCH(QString, catalogue);
    QFETCH(QString, after);
    WriteFileBytes(CataloguePath(), AsStored(catalogue));
    TForm1& window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    AddItem(QStringLiteral("New"), QStringLiteral("7"), QStringLiteral("n"));

    QVERIFY(boxes_->shown.isEmpty());
    QCOMPARE(FileText(CataloguePath()), after);
}

void ManagerEditsTest::noSaveWritesThroughALinkPutInTheCataloguesPlace_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("an add") << "add";
    QTest::newRow("a save of an opened item") << "save";
    QTest::newRow("a deletion") << "delete";
}

// After the window opened, another program puts a link to a file of the user's in the
// catalogue's place (`ln -s victim .l && mv -T .l itembase.ini`); no change of the window may
// write that file or make anything beside it.
void ManagerEditsTest::noSaveWritesThroughALinkPutInTheCataloguesPlace() {
    QFETCH(QString, change);
    WriteFileBytes(CataloguePath(), AsStored("[global]\nqnt=1\n[item1]\nnum=1\nname=Меч\nqnt=2\n"));
    // A folder of its own, so that anything made beside the victim shows up in its listing.
    const QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim");
    const QByteArray victimBytes("root:x:0:0:the user's own file\n");
    WriteFileBytes(victim, victimBytes);
    TForm1& window = OpenWindow();
    if (change == "save") {
        // The item must be opened before the swap, so that the save acts on what was read from the
        // real catalogue.
        DoubleClickRow(*window.StringGrid1, 0);
        QVERIFY(window.Panel1->isVisible());
    }

    const QString link = dir_->filePath(".l");
    // QFile::link does not replace an existing file, so the link is made under another name.
    // rename then puts it in the catalogue's place in one step and moves the link itself, not its
    // target.
    QVERIFY(QFile::link(victim, link));
    QCOMPARE(::rename(QFile::encodeName(link), QFile::encodeName(CataloguePath())), 0);

    if (change == "add") {
        AddItem(QStringLiteral("Лук"), QStringLiteral("1"), QStringLiteral("новое"));
    } else if (change == "save") {
        ReplaceText(window.LabeledEdit2, QStringLiteral("5"));
        Click(window.Button5);
    } else {
        // Deletes the first row, current since the window was filled.
        Click(window.Button6);
    }

    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::ReadOnly));
    QCOMPARE(victimFile.readAll(), victimBytes);
    // Names formed from the link's target instead of the catalogue's own name. The listing below
    // catches files of any other name.
    QVERIFY(!QFileInfo::exists(elsewhere.filePath("victim.history")));
    QVERIFY(!QFileInfo::exists(elsewhere.filePath(".victim.lock")));
    QCOMPARE(
        QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"victim"});
    // The link must not be replaced by a regular file either.
    QVERIFY(QFileInfo(CataloguePath()).isSymLink());
    // Refused as every write on a file changed by another program is.
    QVERIFY(!boxes_->shown.isEmpty());
    // Either message will do: the plain refusal to write, or the one that begins by saying the
    // catalogue was changed. Further boxes may come with it, one match is enough.
    const bool told =
        std::any_of(boxes_->shown.begin(), boxes_->shown.end(), [&](const MessageBoxRequest& box) {
            return box.caption == Title &&
                   (box.text == "Unable to write to " + CataloguePath() + "." ||
                    box.text.startsWith(QStringLiteral("Каталог изменён")));
        });
    QVERIFY(told);
}

int main(int argc, char* argv[]) {
    // Lets the tests run without a display. It has no effect once Application exists, so it comes
    // first.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Application application(argc, argv, Title);
    ManagerEditsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_manageredits.moc"
