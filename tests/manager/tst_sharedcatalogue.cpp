#include "application.h"
#include "bevelpanel.h"
#include "inistore.h"
#include "itemgrid.h"
#include "labelededit.h"
#include "messagebox.h"
#include "tform1.h"
#include "windowtesting.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString Title = QStringLiteral("Менеджер Ловарда");
const QString CatalogueChanged = QStringLiteral(
    "information | Менеджер Ловарда | Каталог изменён другой программой. Список обновлён.");

const char* const Catalogue = R"([global]
qnt=4
tagsqnt=2
[tags]
tag0=оружие
tag1=броня
[item1]
num=1
name=Меч
qnt=2
tagsqnt=1
tag0=оружие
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
tagsqnt=1
tag0=броня
)";

const QStringList Listed{"Меч 2 1", "Щит 1 2", "Лук 5 3", "Шлем 3 4"};

QString Describe(const MessageBoxRequest& request) {
    const QString icon = request.icon == MessageIcon::Error ? "error" : "information";
    return icon + " | " + request.caption + " | " + request.text;
}

void Activate(QWidget& window) {
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

} // namespace

// Two keepers, or a keeper and a sync program, on one catalogue file: every action ends as the
// user meant, or is refused with a message and writes nothing.
class SharedCatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void twoAddsOneAfterTheOther_data();
    void twoAddsOneAfterTheOther();
    void alternateEditsOfDifferentItems();
    void actionOnAnItemChangedMeanwhile_data();
    void actionOnAnItemChangedMeanwhile();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> first_;
    std::unique_ptr<TForm1> second_;
    MessageBoxSink previousSink_;
    QStringList shown_;

    QString CataloguePath() const { return dir_->filePath("itembase.ini"); }
    void WriteCatalogue(const char* text) {
        WriteFileBytes(CataloguePath(), AsStored(QString::fromUtf8(text)));
    }
    TForm1& OpenWindow(std::unique_ptr<TForm1>& window) {
        window = std::make_unique<TForm1>(dir_->path());
        Activate(*window);
        return *window;
    }
    void TypeItem(TForm1& window, const QString& name, const QString& quantity,
                  const QString& tags) {
        ReplaceText(window.LabeledEdit1, name);
        ReplaceText(window.LabeledEdit2, quantity);
        ReplaceText(window.LabeledEdit3, tags);
    }
};

void SharedCatalogueTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    shown_.clear();
    previousSink_ = SetMessageBoxSink(
        [this](const MessageBoxRequest& request) { shown_ << Describe(request); });
}

void SharedCatalogueTest::cleanup() {
    first_.reset();
    second_.reset();
    dir_.reset();
    SetMessageBoxSink(previousSink_);
}

void SharedCatalogueTest::twoAddsOneAfterTheOther_data() {
    QTest::addColumn<bool>("openedAnItemFirst");

    QTest::newRow("nothing opened before the add") << false;
    QTest::newRow("an item opened before the add") << true;
}

// The first window's add was pending while the second stored its own: each becomes a new item.
void SharedCatalogueTest::twoAddsOneAfterTheOther() {
    QFETCH(bool, openedAnItemFirst);
    WriteCatalogue("[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=оружие\n"
                   "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n");
    TForm1& first = OpenWindow(first_);
    TForm1& second = OpenWindow(second_);

    Activate(first);
    if (openedAnItemFirst) {
        DoubleClickRow(*first.StringGrid1, 0);
    }
    Click(first.Button4);
    TypeItem(first, QStringLiteral("Лук"), QStringLiteral("5"), QStringLiteral("оружие"));
    Activate(second);
    Click(second.Button4);
    TypeItem(second, QStringLiteral("Щит"), QStringLiteral("1"), QStringLiteral("броня"));
    Click(second.Button5);
    Activate(first);
    Click(first.Button5);

    QCOMPARE(FileText(CataloguePath()),
             QStringLiteral("[global]\nqnt=3\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=броня\n"
                            "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
                            "[item2]\ntagsqnt=1\ntag0=броня\nnum=2\nname=Щит\nqnt=1\n"
                            "[item3]\ntagsqnt=1\ntag0=оружие\nnum=3\nname=Лук\nqnt=5\n"));
    QCOMPARE(ShownRows(*first.StringGrid1), (QStringList{"Меч 2 1", "Щит 1 2", "Лук 5 3"}));
    QCOMPARE(shown_, QStringList());
}

// Each window saves the item it opened; the other window's row of that item is stale
// afterwards, and opening it is refused until the list has been refilled.
void SharedCatalogueTest::alternateEditsOfDifferentItems() {
    WriteCatalogue(Catalogue);
    TForm1& first = OpenWindow(first_);
    TForm1& second = OpenWindow(second_);

    Activate(first);
    DoubleClickRow(*first.StringGrid1, 0);
    Activate(second);
    DoubleClickRow(*second.StringGrid1, 1);
    Activate(first);
    ReplaceText(first.LabeledEdit2, QStringLiteral("7"));
    Click(first.Button5);
    Activate(second);
    ReplaceText(second.LabeledEdit2, QStringLiteral("8"));
    Click(second.Button5);

    QCOMPARE(shown_, QStringList());
    QString expected = QString::fromUtf8(Catalogue);
    expected.replace(QStringLiteral("name=Меч\nqnt=2"), QStringLiteral("name=Меч\nqnt=7"));
    expected.replace(QStringLiteral("name=Щит\nqnt=1"), QStringLiteral("name=Щит\nqnt=8"));
    QCOMPARE(FileText(CataloguePath()), expected);

    Activate(first);
    QCOMPARE(ShownRows(*first.StringGrid1),
             (QStringList{"Меч 7 1", "Щит 1 2", "Лук 5 3", "Шлем 3 4"}));
    DoubleClickRow(*first.StringGrid1, 1);
    QCOMPARE(shown_, QStringList{CatalogueChanged});
    QVERIFY(first.Panel2->isVisible());
    QCOMPARE(ShownRows(*first.StringGrid1),
             (QStringList{"Меч 7 1", "Щит 8 2", "Лук 5 3", "Шлем 3 4"}));
    DoubleClickRow(*first.StringGrid1, 1);
    QVERIFY(first.Panel1->isVisible());
    QCOMPARE(first.LabeledEdit2->text(), QStringLiteral("8"));
    QCOMPARE(FileText(CataloguePath()), expected);
}

void SharedCatalogueTest::actionOnAnItemChangedMeanwhile_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("rows");

    const QStringList renamed{"Меч 2 1", "Щит+ 1 2", "Лук 5 3", "Шлем 3 4"};
    const QStringList deleted{"Меч 2 1", "Шлем 3 2", "Лук 5 3"};
    const QStringList cut{"Меч 2 1"};
    for (const QString action : {"open", "save", "delete"}) {
        const QString refusal = action + ", refused: ";
        QTest::addRow("%s", qPrintable(refusal + "the row's item renamed"))
            << action << "rename" << true << renamed;
        QTest::addRow("%s", qPrintable(refusal + "the row's item deleted, the last moved in"))
            << action << "delete" << true << deleted;
        QTest::addRow("%s", qPrintable(refusal + "the count no longer reaches the row's item"))
            << action << "cut" << true << cut;
    }
    QTest::newRow("open, done: another item changed") << "open"
                                                      << "other" << false << Listed;
    QTest::newRow("save, done: another item changed")
        << "save"
        << "other" << false << QStringList{"Меч 2 1", "Щит мой 1 2", "Лук 9 3", "Шлем 3 4"};
    QTest::newRow("delete, done: another item changed")
        << "delete"
        << "other" << false << QStringList{"Меч 2 1", "Шлем 3 2", "Лук 9 3"};
}

// Another program writes between the listing (or the opening) of "Щит" and the user's action
// on it. Refused: nothing is written, the list shows the file, and the editor keeps the text.
void SharedCatalogueTest::actionOnAnItemChangedMeanwhile() {
    QFETCH(QString, action);
    QFETCH(QString, change);
    QFETCH(bool, refused);
    QFETCH(QStringList, rows);
    WriteCatalogue(Catalogue);
    TForm1& window = OpenWindow(first_);
    if (action == "save") {
        DoubleClickRow(*window.StringGrid1, 1);
        ReplaceText(window.LabeledEdit1, QStringLiteral("Щит мой"));
    } else {
        ClickRow(*window.StringGrid1, 1);
    }

    IniStore other(CataloguePath());
    if (change == "rename") {
        other.WriteString("item2", "name", "Щит+");
    } else if (change == "delete") {
        // As a manager deletes "Щит": the last item, "Шлем", moves into its number.
        other.WriteString("item2", "name", "Шлем");
        other.WriteString("item2", "qnt", "3");
        other.EraseSection("item4");
        other.WriteInteger("global", "qnt", 3);
    } else if (change == "cut") {
        other.WriteInteger("global", "qnt", 1);
    } else {
        other.WriteString("item3", "qnt", "9");
    }
    const QString changed = FileText(CataloguePath());

    if (action == "open") {
        DoubleClickRow(*window.StringGrid1, 1);
    } else if (action == "save") {
        Click(window.Button5);
    } else {
        Click(window.Button6);
    }

    QCOMPARE(shown_, refused ? QStringList{CatalogueChanged} : QStringList());
    QCOMPARE(ShownRows(*window.StringGrid1), rows);
    if (refused || action == "open") {
        QCOMPARE(FileText(CataloguePath()), changed);
    }
    const bool editorOpen = action == "save" ? refused : action == "open" && !refused;
    QCOMPARE(window.Panel1->isVisible(), editorOpen);
    if (action == "save") {
        QCOMPARE(window.LabeledEdit1->text(), QStringLiteral("Щит мой"));
    }
    if (action == "open" && !refused) {
        QCOMPARE(window.LabeledEdit1->text(), QStringLiteral("Щит"));
    }
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Application application(argc, argv, Title);
    SharedCatalogueTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sharedcatalogue.moc"
