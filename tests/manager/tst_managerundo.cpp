/*
 * Drives the manager window through its controls and checks what a change leaves in the grid, in
 * itembase.ini and among the kept versions, then what Ctrl+Z brings back. init makes a temporary
 * folder and diverts message boxes into shown_; OpenWindow then writes the catalogue there and
 * builds the window on it. A test makes changes from that window or from a rival writer, and
 * compares the file byte for byte with snapshots taken earlier. Those snapshots have to be read
 * before the step that replaces the file.
 */
#include "application.h"
#include "bevelpanel.h"
#include "filehistory.h"
#include "inistore.h"
#include "itemgrid.h"
#include "labelededit.h"
#include "messagebox.h"
#include "tform1.h"
#include "windowtesting.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString Title = QStringLiteral("Менеджер Ловарда");
const QString CatalogueChanged = QStringLiteral(
    "information | Менеджер Ловарда | Каталог изменён другой программой. Список обновлён.");

const QString Catalogue = QStringLiteral("[global]\nqnt=3\ntagsqnt=2\n[tags]\ntag0=оружие\n"
                                         "tag1=броня\n"
                                         "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
                                         "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=1\ntag0=броня\n"
                                         "[item3]\nnum=3\nname=Лук\nqnt=5\ntagsqnt=1\n"
                                         "tag0=оружие\n");
// A row reads as name, quantity and item number: "Лук 5 3" is item3 with qnt=5.
const QStringList Listed{"Меч 2 1", "Щит 1 2", "Лук 5 3"};

// Joins icon, caption and text into one line, so a single comparison covers all three. Any icon
// other than Error reads as "information".
QString Describe(const MessageBoxRequest& request) {
    const QString icon = request.icon == MessageIcon::Error ? "error" : "information";
    return icon + " | " + request.caption + " | " + request.text;
}

// Gives raw bytes, so encoding and line ends count in the comparisons. A file that cannot be
// opened reads the same as an empty one.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The keeper's own mistakes: every change the window writes keeps the catalogue before it as a
// version, and Ctrl+Z on the list page goes back through this window's changes, one at a time,
// never over what another program wrote.
class ManagerUndoTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void eachChangeKeepsTheCatalogueBefore_data();
    void eachChangeKeepsTheCatalogueBefore();
    void ctrlZGoesBackOneChangeAtATime_data();
    void ctrlZGoesBackOneChangeAtATime();
    void ctrlZRefusesAfterAnotherProgramWrote();
    void ctrlZStopsAtAChangeOfAnotherProgramBetweenTwoOfItsOwn_data();
    void ctrlZStopsAtAChangeOfAnotherProgramBetweenTwoOfItsOwn();
    void versionsNotKeptAreToldOnce();

private:
    // Declared before window_, so the window is also destroyed first when the members go in
    // reverse order.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> window_;
    MessageBoxSink previousSink_;
    // Message boxes since init, in the order shown. Tests compare the whole list, so an unexpected
    // box fails them as surely as a missing one.
    QStringList shown_;

    QString CataloguePath() const { return dir_->filePath("itembase.ini"); }
    // The window belongs to window_, so the returned reference holds until cleanup or the next
    // call. A failed activation gives a warning and the test goes on.
    TForm1& OpenWindow() {
        WriteFileBytes(CataloguePath(), AsStored(Catalogue));
        window_ = std::make_unique<TForm1>(dir_->path());
        window_->activateWindow();
        if (!QTest::qWaitForWindowActive(window_.get())) {
            qWarning("the window did not become active");
        }
        return *window_;
    }
    // One change through the window, as a user makes it.
    void Change(TForm1& window, const QString& change) {
        // The row numbers count from zero in the list as it stands at that moment. With the
        // starting catalogue "edit" sets the quantity of Щит to 9, and any word other than "add"
        // and "edit" deletes Меч.
        if (change == "add") {
            Click(window.Button4);
            ReplaceText(window.LabeledEdit1, QStringLiteral("Кольцо"));
            ReplaceText(window.LabeledEdit2, QStringLiteral("7"));
            ReplaceText(window.LabeledEdit3, QStringLiteral("броня"));
            Click(window.Button5);
        } else if (change == "edit") {
            DoubleClickRow(*window.StringGrid1, 1);
            ReplaceText(window.LabeledEdit2, QStringLiteral("9"));
            Click(window.Button5);
        } else {
            // The row is clicked first because Button6 acts on the grid's selected row.
            ClickRow(*window.StringGrid1, 0);
            Click(window.Button6);
        }
    }
    // The window takes the keys again, as when the user comes back to it from another one.
    static void Activate(TForm1& window) {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            qWarning("the window did not become active");
        }
    }
    // The key goes straight to the grid, whichever control had the focus before. Activating first
    // matters after a second window has been open.
    void PressCtrlZ(TForm1& window) {
        Activate(window);
        QTest::keyClick(window.StringGrid1, Qt::Key_Z, Qt::ControlModifier);
    }
    // Renames the item on the row, as a user does.
    void Rename(TForm1& window, int row, const QString& name) {
        // Replaces the name alone; quantity and tags are saved as the editor loaded them.
        Activate(window);
        DoubleClickRow(*window.StringGrid1, row);
        ReplaceText(window.LabeledEdit1, name);
        Click(window.Button5);
    }
    // What another program does to the catalogue meanwhile.
    void ChangeElsewhere(const QString& change) {
        // The tool runs inside the temporary folder, so the relative name rows.csv and the
        // catalogue are both found there. A failed check in this helper leaves the helper, not the
        // test that called it, though the failure is still recorded.
        if (change == "import") {
            WriteFileBytes(dir_->filePath("rows.csv"),
                           "name,quantity,tags\r\nTopor,3,\r\nKirka,1,\r\n");
            QProcess tool;
            tool.setWorkingDirectory(dir_->path());
            tool.start(QStringLiteral(TOOL_PATH), {"import", "--csv", "rows.csv"});
            QVERIFY(tool.waitForFinished(-1));
            QCOMPARE(tool.exitCode(), 0);
            return;
        }
        // A second window on the same folder, destroyed when the helper returns, so it is gone
        // before the first window acts again.
        TForm1 second(dir_->path());
        Activate(second);
        if (change == "edit") {
            // Row 2 is Лук, unlike the row 1 that Change would edit. The test's own window renames
            // rows 0 and 1, so the two writers touch different items.
            DoubleClickRow(*second.StringGrid1, 2);
            ReplaceText(second.LabeledEdit2, QStringLiteral("9"));
            Click(second.Button5);
        } else {
            Change(second, change);
        }
    }
};

void ManagerUndoTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    shown_.clear();
    // Installed before any window exists, so a box shown while the window is being built is
    // recorded too.
    previousSink_ = SetMessageBoxSink(
        [this](const MessageBoxRequest& request) { shown_ << Describe(request); });
}

void ManagerUndoTest::cleanup() {
    // The window goes before the folder it works on, and the sink goes last, so a box shown while
    // closing still lands in shown_.
    window_.reset();
    dir_.reset();
    SetMessageBoxSink(previousSink_);
}

void ManagerUndoTest::eachChangeKeepsTheCatalogueBefore_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("an item added")
        << "add" << QStringList{"Меч 2 1", "Щит 1 2", "Лук 5 3", "Кольцо 7 4"};
    QTest::newRow("an item edited") << "edit" << QStringList{"Меч 2 1", "Щит 9 2", "Лук 5 3"};
    // The last item fills the gap and takes its number: Лук moves from 3 to 1, and Щит keeps 2.
    QTest::newRow("an item deleted") << "delete" << QStringList{"Лук 5 1", "Щит 1 2"};
}

void ManagerUndoTest::eachChangeKeepsTheCatalogueBefore() {
    QFETCH(QString, change);
    QFETCH(QStringList, rows);
    TForm1& window = OpenWindow();
    Change(window, change);
    QCOMPARE(ShownRows(*window.StringGrid1), rows);
    const std::vector<FileHistory::Version> versions = FileHistory(CataloguePath()).Versions();
    // Also guards the next line: a failed comparison returns here, so back() is not called on an
    // empty list.
    QCOMPARE(versions.size(), size_t{1});
    QCOMPARE(ReadBytes(versions.back().path), AsStored(Catalogue));
    QCOMPARE(shown_, QStringList());
}

void ManagerUndoTest::ctrlZGoesBackOneChangeAtATime_data() {
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("an add") << QStringList{"add"};
    QTest::newRow("an edit") << QStringList{"edit"};
    QTest::newRow("a deletion") << QStringList{"delete"};
    QTest::newRow("an add, then an edit") << QStringList{"add", "edit"};
    QTest::newRow("a deletion, then an add") << QStringList{"delete", "add"};
}

void ManagerUndoTest::ctrlZGoesBackOneChangeAtATime() {
    QFETCH(QStringList, changes);
    TForm1& window = OpenWindow();
    // What the file held before each change, as the file showed it then.
    QList<QByteArray> before;
    // Entry i of both lists is the state just before changes[i], which is the state that undoing
    // changes[i] must restore.
    QList<QStringList> shownBefore;
    for (const QString& change : changes) {
        before.append(ReadBytes(CataloguePath()));
        shownBefore.append(ShownRows(*window.StringGrid1));
        Change(window, change);
    }
    QCOMPARE(before.first(), AsStored(Catalogue));
    // Runs from the last change to the first. For add, then edit, the first press must give the
    // file after the add and the second press the starting catalogue.
    for (qsizetype i = changes.size() - 1; i >= 0; --i) {
        PressCtrlZ(window);
        QCOMPARE(ReadBytes(CataloguePath()), before[i]);
        QCOMPARE(ShownRows(*window.StringGrid1), shownBefore[i]);
    }
    QCOMPARE(ShownRows(*window.StringGrid1), Listed);
    const QByteArray original = ReadBytes(CataloguePath());
    // One press more than there were changes: it must alter nothing and show no message.
    PressCtrlZ(window);
    QCOMPARE(ReadBytes(CataloguePath()), original);
    QCOMPARE(shown_, QStringList());
    QVERIFY(window.Panel2->isVisible());
    // Each undo keeps the catalogue it replaces, so it can be restored in its turn.
    QCOMPARE(FileHistory(CataloguePath()).Versions().size(), size_t(changes.size() * 2));
}

void ManagerUndoTest::ctrlZRefusesAfterAnotherProgramWrote() {
    TForm1& window = OpenWindow();
    Change(window, "add");
    IniStore other(CataloguePath());
    // Raises Щит from 1 to 4 behind the window's back. Undoing the add would now put back a file
    // with quantity 1 and lose this write.
    other.WriteString("item2", "qnt", "4");
    const QByteArray written = ReadBytes(CataloguePath());

    PressCtrlZ(window);
    QCOMPARE(shown_, QStringList{CatalogueChanged});
    QCOMPARE(ReadBytes(CataloguePath()), written);
    // The refusal also reloads the list: the foreign quantity 4 appears, and Кольцо, the window's
    // own addition, stays.
    QCOMPARE(ShownRows(*window.StringGrid1),
             (QStringList{"Меч 2 1", "Щит 4 2", "Лук 5 3", "Кольцо 7 4"}));
    // After the refusal nothing is left to undo, so a second press neither writes nor repeats the
    // message.
    PressCtrlZ(window);
    QCOMPARE(ReadBytes(CataloguePath()), written);
    QCOMPARE(shown_, QStringList{CatalogueChanged});
}

void ManagerUndoTest::ctrlZStopsAtAChangeOfAnotherProgramBetweenTwoOfItsOwn_data() {
    QTest::addColumn<QString>("between");
    QTest::addColumn<QStringList>("rows"); // listed after the window's second change
    QTest::newRow("rows imported by the tool")
        << "import"
        << QStringList{"Меч булатный 2 1", "Щит дубовый 1 2", "Лук 5 3", "Topor 3 4", "Kirka 1 5"};
    QTest::newRow("another item edited in a second window")
        << "edit" << QStringList{"Меч булатный 2 1", "Щит дубовый 1 2", "Лук 9 3"};
    QTest::newRow("an item added in a second window")
        << "add" << QStringList{"Меч булатный 2 1", "Щит дубовый 1 2", "Лук 5 3", "Кольцо 7 4"};
}

// The window's two changes stand on either side of another program's: the second is undone,
// which gives back the other program's file, and the first is then refused, since undoing it
// would put back the file from before the other program wrote.
void ManagerUndoTest::ctrlZStopsAtAChangeOfAnotherProgramBetweenTwoOfItsOwn() {
    QFETCH(QString, between);
    QFETCH(QStringList, rows);
    TForm1& window = OpenWindow();
    Rename(window, 0, QStringLiteral("Меч булатный"));
    ChangeElsewhere(between);
    const QByteArray theirs = ReadBytes(CataloguePath());
    QStringList theirRows = rows;
    // Undoing the second rename changes this row alone, so the other rows are expected just as
    // they were after it.
    theirRows[1] = QStringLiteral("Щит 1 2");
    Rename(window, 1, QStringLiteral("Щит дубовый"));
    QCOMPARE(ShownRows(*window.StringGrid1), rows);
    // The second rename was made on top of the foreign change and must pass without a message.
    QCOMPARE(shown_, QStringList());

    // Allowed, because the file is still what this window wrote last.
    PressCtrlZ(window);
    QCOMPARE(ReadBytes(CataloguePath()), theirs);
    QCOMPARE(ShownRows(*window.StringGrid1), theirRows);
    QCOMPARE(shown_, QStringList());
    // The file now holds the other program's bytes, not what the first rename left, so this undo
    // is refused.
    PressCtrlZ(window);
    QCOMPARE(ReadBytes(CataloguePath()), theirs);
    QCOMPARE(ShownRows(*window.StringGrid1), theirRows);
    QCOMPARE(shown_, QStringList{CatalogueChanged});
    // Nothing is left to undo: the window's changes before the other program's are forgotten.
    PressCtrlZ(window);
    QCOMPARE(ReadBytes(CataloguePath()), theirs);
    QCOMPARE(shown_, QStringList{CatalogueChanged});
}

void ManagerUndoTest::versionsNotKeptAreToldOnce() {
    const QString folder = dir_->filePath("itembase.history");
    // A plain file takes the name of the history folder, so no version can be stored under it.
    WriteFileBytes(folder, "not a folder");
    TForm1& window = OpenWindow();
    Change(window, "edit");
    Change(window, "add");
    // Two changes fail to keep a version, yet one message is expected. The words in quotes are the
    // system's own error text.
    QCOMPARE(shown_,
             QStringList{"information | Менеджер Ловарда | Прежние версии каталога не "
                         "сохраняются в " +
                         folder + ": ошибка системы: «Not a directory». Изменения записаны."});
    QCOMPARE(ShownRows(*window.StringGrid1),
             (QStringList{"Меч 2 1", "Щит 9 2", "Лук 5 3", "Кольцо 7 4"}));
    // Nothing to go back to: the catalogue before the changes was not kept.
    const QByteArray written = ReadBytes(CataloguePath());
    PressCtrlZ(window);
    QCOMPARE(ReadBytes(CataloguePath()), written);
}

int main(int argc, char* argv[]) {
    // Set only when the caller chose no platform, so the tests can still run on a real display. It
    // has to come before Application is built, since Qt picks its platform plugin then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Application application(argc, argv, Title);
    ManagerUndoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_managerundo.moc"
