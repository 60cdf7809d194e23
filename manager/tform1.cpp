#include "tform1.h"

#include "application.h"
#include "bevelpanel.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "cataloguepublisher.h"
#include "errordisplay.h"
#include "itemgrid.h"
#include "labelededit.h"
#include "listingview.h"
#include "messagebox.h"
#include "operationerror.h"
#include "programicon.h"
#include "publishsettings.h"
#include "systemreason.h"
#include "tagfilterbox.h"
#include "versionkeeper.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include <utility>

namespace {
constexpr QSize ClientSize(433, 304);
}

TForm1::TForm1(const QString& exeDir, QWidget* parent)
    : QWidget(parent), metrics_(FormMetrics::ForScreen(QGuiApplication::primaryScreen())) {
    CreateControls();
    SetFocusOrder();
    ConnectHandlers();
    StartUp(exeDir);
}

TForm1::~TForm1() {
    // A publish under way is stopped and its thread ended before the window goes.
    publisher_.reset();
    // The controls outlive the store while the window is taken down, and still report
    // changes then (the tag box settles its selection when it loses the focus).
    for (QObject* const control : findChildren<QObject*>()) {
        control->disconnect(this);
    }
}

void TForm1::CreateControls() {
    metrics_.SetUpForm(this, QStringLiteral("Менеджер Ловарда"), ClientSize);
    setWindowIcon(ProgramIcon(QStringLiteral("lovard-manager")));

    Label1 =
        metrics_.Placed(new QLabel(QStringLiteral("Отобразить по тегу"), this), {24, 13, 102, 13});
    ComboBox1 = metrics_.Placed(new TagFilterBox(this), {144, 10, 265, 21});
    Button6 = metrics_.Placed(new QPushButton(QStringLiteral("Удалить предмет"), this),
                              {24, 65, 145, 25});
    Button4 = metrics_.Placed(new QPushButton(QStringLiteral("Добавить предмет"), this),
                              {264, 64, 145, 25});
    Button8 =
        metrics_.Placed(new QPushButton(QStringLiteral("О программе"), this), {64, 268, 75, 25});

    Panel2 = metrics_.Placed(new BevelPanel(Bevel::Raised, Bevel::Lowered, BevelEdge::Tile, this),
                             {23, 95, 386, 167});
    StringGrid1 = new ItemGrid(Panel2);
    StringGrid1->SetCellSize(metrics_.Scaled(350), metrics_.Scaled(16));
    metrics_.Place(StringGrid1, {1, 1, 380, 160});

    Panel1 = metrics_.Placed(new BevelPanel(Bevel::Raised, Bevel::Lowered, BevelEdge::Tile, this),
                             {24, 95, 386, 167});
    Panel1->hide();
    LabeledEdit1 = metrics_.Placed(
        new LabeledEdit(QStringLiteral("Название предмета          "), Panel1), {152, 15, 201, 21});
    LabeledEdit1->SetLabelSize(metrics_.Scaled(QRect(0, 0, 130, 13)).size());
    LabeledEdit2 = metrics_.Placed(
        new LabeledEdit(QStringLiteral("Количество                       "), Panel1),
        {152, 42, 49, 21});
    LabeledEdit2->SetLabelSize(metrics_.Scaled(QRect(0, 0, 129, 13)).size());
    LabeledEdit3 = metrics_.Placed(
        new LabeledEdit(QStringLiteral("Теги                                    "), Panel1),
        {152, 69, 201, 21});
    LabeledEdit3->SetLabelSize(metrics_.Scaled(QRect(0, 0, 131, 13)).size());
    Button5 =
        metrics_.Placed(new QPushButton(QStringLiteral("Сохранить"), Panel1), {152, 131, 75, 25});

    Panel4 = metrics_.Placed(new BevelPanel(Bevel::Lowered, Bevel::Raised, BevelEdge::Flat, this),
                             {24, 95, 385, 166});
    Label3 = new QLabel(QStringLiteral("Менеджер Ловарда v%1 alpha").arg(Application::Version()),
                        Panel4);
    QFont boldFont = Label3->font();
    boldFont.setBold(true);
    Label3->setFont(boldFont);
    metrics_.Place(Label3, {16, 18, 214, 13});
    Button9 = metrics_.Placed(new QPushButton(QStringLiteral("Назад"), Panel4), {16, 125, 75, 26});

    // Screen readers name a control by its buddy label, or by its own text where it has none;
    // the editor's labels are padded with blanks to line up the fields.
    Label1->setBuddy(ComboBox1);
    StringGrid1->setAccessibleName(QStringLiteral("Предметы"));
    LabeledEdit1->setAccessibleName(QStringLiteral("Название предмета"));
    LabeledEdit2->setAccessibleName(QStringLiteral("Количество"));
    LabeledEdit3->setAccessibleName(QStringLiteral("Теги"));

    Label1->setObjectName(QStringLiteral("Label1"));
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    Button6->setObjectName(QStringLiteral("Button6"));
    Button4->setObjectName(QStringLiteral("Button4"));
    Button8->setObjectName(QStringLiteral("Button8"));
    Panel2->setObjectName(QStringLiteral("Panel2"));
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    Panel1->setObjectName(QStringLiteral("Panel1"));
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit2->setObjectName(QStringLiteral("LabeledEdit2"));
    LabeledEdit3->setObjectName(QStringLiteral("LabeledEdit3"));
    Button5->setObjectName(QStringLiteral("Button5"));
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Button9->setObjectName(QStringLiteral("Button9"));
}

// Tab moves through the window's controls, and through a panel's controls where the panel
// stands among them: ComboBox1, Panel1, Button4, Panel2, Button6, Button8, Panel4.
void TForm1::SetFocusOrder() {
    QWidget* const chain[] = {ComboBox1, LabeledEdit1, LabeledEdit2, Button5, LabeledEdit3,
                              Button4,   StringGrid1,  Button6,      Button8, Button9};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
}

void TForm1::ConnectHandlers() {
    connect(ComboBox1, &TagFilterBox::Changed, this, Guarded(this, &TForm1::ComboBox1Change));
    connect(Button4, &QPushButton::clicked, this, Guarded(this, &TForm1::Button4Click));
    connect(Button5, &QPushButton::clicked, this, Guarded(this, &TForm1::Button5Click));
    connect(Button6, &QPushButton::clicked, this, Guarded(this, &TForm1::Button6Click));
    connect(Button8, &QPushButton::clicked, this, Guarded(this, &TForm1::Button8Click));
    connect(Button9, &QPushButton::clicked, this, Guarded(this, &TForm1::Button9Click));
    connect(StringGrid1, &ItemGrid::DoubleClicked, this,
            Guarded(this, &TForm1::StringGrid1DblClick));
    connect(new QShortcut(QKeySequence::Undo, this), &QShortcut::activated, this,
            Guarded(this, &TForm1::UndoLastChange));
}

void TForm1::StartUp(const QString& exeDir) {
    show();
    const QString path = QDir::toNativeSeparators(exeDir + "/itembase.ini");
    cataloguePath_ = path;
    ItemBase = std::make_unique<IniStore>(path, KeepVersions());
    FillTagList(*ComboBox1, *ItemBase);
    FillItemGrid(*StringGrid1, *ComboBox1, *ItemBase);
    ShowPage(Panel2, false);
    StartPublishing();
    // The store reads such a file as empty and refuses to write it: say why the list is empty.
    if (ItemBase->ReadFailed()) {
        ShowErrorDisplay(std::make_exception_ptr(OperationError(
            QStringLiteral("Unable to read %1").arg(QFileInfo(path).absoluteFilePath()))));
    }
}

void TForm1::ShowPage(QWidget* page, bool takeFocus) {
    const std::pair<QWidget*, QWidget*> firstControls[] = {
        {Panel1, LabeledEdit1}, {Panel2, StringGrid1}, {Panel4, Button9}};
    page->show();
    // The page's first control takes the focus before the other pages hide: hiding the control
    // that holds it would hand it to the next one in the chain, which may be "Удалить предмет".
    for (const auto& [each, firstControl] : firstControls) {
        if (each == page && takeFocus) {
            firstControl->setFocus();
        }
    }
    for (const auto& [each, firstControl] : firstControls) {
        if (each != page) {
            each->hide();
        }
    }
}

// Another program changed what the window was about to act on: nothing was written, and the
// user acts again on the catalogue as it now is.
void TForm1::ShowCatalogueChanged() {
    FillTagList(*ComboBox1, *ItemBase);
    FillItemGrid(*StringGrid1, *ComboBox1, *ItemBase);
    ShowInformation(QStringLiteral("Каталог изменён другой программой. Список обновлён."),
                    windowTitle());
}

void TForm1::StartPublishing() {
    const std::optional<PublishTarget> target = PublishSettings(cataloguePath_).Read();
    if (!target) {
        return;
    }
    // Below "О программе", in space the window's controls leave free; shown only after a failed
    // publish, until the next one succeeds.
    publishStatus_ = metrics_.Placed(new QLabel(this), {152, 272, 257, 17});
    publishStatus_->setObjectName(QStringLiteral("PublishStatus"));
    publishStatus_->hide();
    publisher_ = std::make_unique<CataloguePublisher>(cataloguePath_, *target);
    connect(publisher_.get(), &CataloguePublisher::Published, this, [this] {
        publishStatus_->hide();
        publishStatus_->clear();
        publishStatus_->setToolTip({});
    });
    connect(publisher_.get(), &CataloguePublisher::Failed, this,
            [this](const QString& reason, const QDateTime& nextAttempt) {
                const QString line = QStringLiteral("Не опубликовано, повтор в %1")
                                         .arg(nextAttempt.toString(QStringLiteral("HH:mm:ss")));
                publishStatus_->setText(line);
                publishStatus_->setToolTip(reason);
                publishStatus_->setAccessibleDescription(reason);
                publishStatus_->show();
            });
}

void TForm1::PublishChange() {
    if (publisher_) {
        publisher_->CatalogueSaved();
    }
}

void TForm1::RecordChange() {
    changes_.Record(*ItemBase);
    PublishChange();
    const ReplacementHook::Keeping& keeping = ItemBase->LastReplacement().keeping;
    if (keeping.outcome != ReplacementHook::Keeping::Outcome::Failed || toldVersionsNotKept_) {
        return;
    }
    toldVersionsNotKept_ = true;
    ShowInformation(QStringLiteral("Прежние версии каталога не сохраняются в %1: %2. Изменения "
                                   "записаны.")
                        .arg(keeping.where, SystemReason(keeping.error)),
                    windowTitle());
}

void TForm1::UndoLastChange() {
    if (Panel2->isHidden()) {
        return;
    }
    switch (changes_.Undo(cataloguePath_)) {
    case ChangeUndo::Outcome::NothingToUndo:
        return;
    case ChangeUndo::Outcome::CatalogueChanged:
        ShowCatalogueChanged();
        return;
    case ChangeUndo::Outcome::Done:
        break;
    }
    // The pending add stays: it takes its number from the file when it is saved.
    FillTagList(*ComboBox1, *ItemBase);
    FillItemGrid(*StringGrid1, *ComboBox1, *ItemBase);
    PublishChange();
}

void TForm1::ComboBox1Change() {
    FillItemGrid(*StringGrid1, *ComboBox1, *ItemBase);
}

void TForm1::Button4Click() {
    // A catalogue that can take no further item refuses the add before the editor opens.
    (void)NextItemNo(*ItemBase);
    AddPending = true;
    ShowPage(Panel1);
}

void TForm1::Button5Click() {
    if (AddPending) {
        SaveNewItem(*ItemBase, LabeledEdit1->text(), LabeledEdit2->text(), LabeledEdit3->text());
        AddPending = false;
    } else if (SaveItem(*ItemBase, EditedItemNo, EditedItemDigest, LabeledEdit1->text(),
                        LabeledEdit2->text(), LabeledEdit3->text()) == ItemEdit::CatalogueChanged) {
        ShowCatalogueChanged();
        return;
    }
    ShowPage(Panel2);
    FillTagList(*ComboBox1, *ItemBase);
    FillItemGrid(*StringGrid1, *ComboBox1, *ItemBase);
    RecordChange();
}

void TForm1::Button6Click() {
    const ItemRow* const row = StringGrid1->Row(StringGrid1->CurrentRow());
    if (row == nullptr) {
        return;
    }
    if (DeleteItem(*ItemBase, row->itemNo, row->digest) == ItemEdit::CatalogueChanged) {
        ShowCatalogueChanged();
        return;
    }
    // The deletion ends a pending add, and closes the editor so that its fields cannot be
    // saved over the item that moves into the deleted number.
    AddPending = false;
    if (!Panel1->isHidden()) {
        ShowPage(Panel2);
    }
    FillItemGrid(*StringGrid1, *ComboBox1, *ItemBase);
    RecordChange();
}

void TForm1::Button8Click() {
    ShowPage(Panel4);
}

void TForm1::Button9Click() {
    ShowPage(Panel2);
}

void TForm1::StringGrid1DblClick() {
    const ItemRow* const row = StringGrid1->Row(StringGrid1->CurrentRow());
    if (row == nullptr) {
        return;
    }
    const int itemNo = row->itemNo;
    const std::optional<OpenedItem> item = OpenItem(*ItemBase, itemNo, row->digest);
    if (!item) {
        ShowCatalogueChanged();
        return;
    }
    // Opening an item ends a pending add, so that saving rewrites this item.
    AddPending = false;
    EditedItemNo = itemNo;
    EditedItemDigest = item->digest;
    LabeledEdit1->setText(item->name);
    LabeledEdit2->setText(item->quantity);
    // The tag line shows the item's own tags, so that saving keeps them.
    LabeledEdit3->setText(JoinTagLine(item->tags));
    ShowPage(Panel1);
}
