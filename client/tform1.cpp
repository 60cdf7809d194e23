#include "tform1.h"

#include "application.h"
#include "bevelpanel.h"
#include "errordisplay.h"
#include "itemgrid.h"
#include "listingplace.h"
#include "listingview.h"
#include "messagebox.h"
#include "operationerror.h"
#include "oversizeddownload.h"
#include "programicon.h"
#include "settingspolicy.h"
#include "tagfilterbox.h"
#include "urlrules.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include <utility>

namespace {
constexpr QSize ClientSize(433, 303);
const QString ErrorCaption = QStringLiteral("Ошибка!");
const QString SaveSection = QStringLiteral("save");
const QString UrlKey = QStringLiteral("url");
} // namespace

TForm1::TForm1(const QString& exeDir, QWidget* parent) : TForm1(exeDir, TransferLimits{}, parent) {}

TForm1::TForm1(const QString& exeDir, const TransferLimits& limits, QWidget* parent)
    : QWidget(parent), ExeDir(exeDir), DownLoadURL1(exeDir, limits),
      metrics_(FormMetrics::ForScreen(QGuiApplication::primaryScreen())) {
    CreateControls();
    SetFocusOrder();
    ConnectHandlers();
    StartUp();
}

TForm1::~TForm1() {
    // The controls outlive the stores while the window is taken down, and still report
    // changes and focus moves then.
    Edit1->removeEventFilter(this);
    for (QObject* const control : findChildren<QObject*>()) {
        control->disconnect(this);
    }
}

void TForm1::CreateControls() {
    metrics_.SetUpForm(this, QStringLiteral("Клиент Ловарда"), ClientSize);
    setWindowIcon(ProgramIcon(QStringLiteral("lovard-client")));

    Label1 =
        metrics_.Placed(new QLabel(QStringLiteral("Отобразить по тегу"), this), {24, 13, 102, 13});
    ComboBox1 = metrics_.Placed(new TagFilterBox(this), {144, 10, 265, 21});

    Panel2 = metrics_.Placed(new BevelPanel(Bevel::Raised, Bevel::Lowered, BevelEdge::Tile, this),
                             {24, 71, 386, 167});
    StringGrid1 = new ItemGrid(Panel2);
    StringGrid1->SetCellSize(metrics_.Scaled(350), metrics_.Scaled(16));
    metrics_.Place(StringGrid1, {0, 1, 380, 160});

    Panel4 = metrics_.Placed(new BevelPanel(Bevel::Lowered, Bevel::Raised, BevelEdge::Flat, this),
                             {24, 71, 385, 166});
    Label3 =
        new QLabel(QStringLiteral("Клиент Ловарда v%1 alpha").arg(Application::Version()), Panel4);
    QFont boldFont = Label3->font();
    boldFont.setBold(true);
    Label3->setFont(boldFont);
    metrics_.Place(Label3, {16, 18, 190, 13});
    Label5 = metrics_.Placed(new QLabel(QStringLiteral("URL каталога"), Panel4), {29, 18, 69, 13});
    Edit1 = metrics_.Placed(new QLineEdit(Panel4), {152, 15, 201, 21});
    Button1 = metrics_.Placed(new QPushButton(QStringLiteral("Назад"), Panel4), {16, 128, 75, 25});

    Button8 =
        metrics_.Placed(new QPushButton(QStringLiteral("О программе"), this), {64, 244, 75, 25});
    Button7 = metrics_.Placed(new QPushButton(QStringLiteral("Опции"), this), {293, 244, 75, 25});

    // In the free strip between the tag filter and the list: the designed controls keep their
    // places.
    staleSign_ = metrics_.Placed(new QLabel(this), {24, 46, 386, 13});
    staleSign_->setStyleSheet(QStringLiteral("color: #a00000"));
    staleSign_->hide();

    // Screen readers name a control by its buddy label, or by its own text where it has none.
    Label1->setBuddy(ComboBox1);
    Label5->setBuddy(Edit1);
    StringGrid1->setAccessibleName(QStringLiteral("Предметы"));

    Label1->setObjectName(QStringLiteral("Label1"));
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    Panel2->setObjectName(QStringLiteral("Panel2"));
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Label5->setObjectName(QStringLiteral("Label5"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button8->setObjectName(QStringLiteral("Button8"));
    Button7->setObjectName(QStringLiteral("Button7"));
    staleSign_->setObjectName(QStringLiteral("StaleSign"));
}

// Tab moves through the window's controls, and through a panel's controls where the panel
// stands among them: ComboBox1, Panel2, Button7, Button8, Panel4 (Button1, then Edit1).
void TForm1::SetFocusOrder() {
    QWidget* const chain[] = {ComboBox1, StringGrid1, Button7, Button8, Button1, Edit1};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
}

void TForm1::ConnectHandlers() {
    connect(ComboBox1, &TagFilterBox::Changed, this, Guarded(this, &TForm1::ComboBox1Change));
    connect(Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click));
    connect(Button7, &QPushButton::clicked, this, Guarded(this, &TForm1::Button7Click));
    connect(Button8, &QPushButton::clicked, this, Guarded(this, &TForm1::Button8Click));
    // editingFinished would miss a departure that leaves the text as it was.
    Edit1->installEventFilter(this);
    connect(&DownLoadURL1, &CatalogueSource::Changed, this,
            [this](CatalogueSource::Purpose purpose) {
                RunGuarded([this, purpose] { CatalogueChanged(purpose); });
            });
    connect(&DownLoadURL1, &CatalogueSource::Unchanged, this,
            [this] { RunGuarded([this] { CatalogueUnchanged(); }); });
    connect(&DownLoadURL1, &CatalogueSource::Failed, this,
            [this](CatalogueSource::Purpose purpose) {
                RunGuarded([this, purpose] { CatalogueFailed(purpose); });
            });
    connect(&DownLoadURL1, &CatalogueSource::Ended, this, [this] {
        startingUp_ = false;
        emit FetchEnded();
    });
    auto* const checkNow = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(checkNow, &QShortcut::activated, this, [this] { DownLoadURL1.Check(); });
}

void TForm1::StartUp() {
    Panel4->hide();
    show();
    DownLoadURL1.ReadCheckSettings();
    const QString failed = QStringLiteral("Не удалось загрузить файл каталога.");
    try {
        LoadCatalogue();
    } catch (...) {
        ShowInformation(failed, ErrorCaption);
    }
    startingUp_ = loading_;
}

void TForm1::LoadCatalogue() {
    Edit1->setText(DownLoadURL1.StoredAddress());
    if (!DownLoadURL1.Load()) {
        ShowInformation(QStringLiteral("Укажите URL файла каталога."), ErrorCaption);
        return;
    }
    EnterLoading();
}

// Disabled, the window drops clicks and keys rather than taking them once the catalogue is
// listed; it is still painted, and a close request still reaches closeEvent.
void TForm1::EnterLoading() {
    if (loading_) {
        return;
    }
    focusBeforeLoad_ = QApplication::focusWidget();
    setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    loading_ = true;
}

void TForm1::LeaveLoading() {
    if (!loading_) {
        return;
    }
    loading_ = false;
    QGuiApplication::restoreOverrideCursor();
    setEnabled(true);
    if (focusBeforeLoad_ && focusBeforeLoad_->isVisible()) {
        focusBeforeLoad_->setFocus();
    }
}

// A load lists the catalogue afresh; a change found by a check keeps the member's place.
void TForm1::CatalogueChanged(CatalogueSource::Purpose purpose) {
    const bool loaded = purpose == CatalogueSource::Purpose::Load;
    LeaveLoading();
    IniStore& itemBase = *DownLoadURL1.Catalogue();
    if (loaded) {
        FillTagList(*ComboBox1, itemBase);
        FillItemGrid(*StringGrid1, *ComboBox1, itemBase);
    } else {
        ListingPlace::Of(*ComboBox1, *StringGrid1).Refill(*ComboBox1, *StringGrid1, itemBase);
    }
    staleSign_->hide();
}

void TForm1::CatalogueUnchanged() {
    LeaveLoading();
    staleSign_->hide();
}

// At start-up the failure is told in the message box, later in the default error display; a
// failed check only shows the sign, and the next check is made later.
void TForm1::CatalogueFailed(CatalogueSource::Purpose purpose) {
    const bool loaded = purpose == CatalogueSource::Purpose::Load;
    const bool wasStartingUp = startingUp_;
    LeaveLoading();
    const std::exception_ptr failure = DownLoadURL1.LastFailure();
    ShowStaleSign(ErrorText(failure));
    if (!loaded) {
        return;
    }
    if (wasStartingUp) {
        QString text = QStringLiteral("Не удалось загрузить файл каталога.");
        try {
            std::rethrow_exception(failure);
        } catch (const OversizedDownload& tooLarge) {
            text += QLatin1Char('\n') + tooLarge.Reason();
        } catch (...) {
        }
        ShowInformation(text, ErrorCaption);
        return;
    }
    ShowErrorDisplay(failure);
}

// The listing stays as it was; the sign says since when, and the tip why.
void TForm1::ShowStaleSign(const QString& why) {
    const IniStore* const shown = DownLoadURL1.Catalogue();
    const QDateTime stored = QFileInfo(DownLoadURL1.CataloguePath()).lastModified();
    staleSign_->setText(shown && stored.isValid()
                            ? QStringLiteral("Каталог не обновлён, показана копия от %1")
                                  .arg(stored.toString(QStringLiteral("dd.MM.yyyy HH:mm")))
                            : QStringLiteral("Каталог не загружен"));
    staleSign_->setToolTip(why);
    staleSign_->show();
}

QString TForm1::ConfigPath() const {
    return QDir::toNativeSeparators(ExeDir + "/cfg.ini");
}

void TForm1::ComboBox1Change() {
    // Before the first successful download there is no catalogue to filter.
    if (!DownLoadURL1.Catalogue()) {
        return;
    }
    FillItemGrid(*StringGrid1, *ComboBox1, *DownLoadURL1.Catalogue());
}

void TForm1::Button1Click() {
    // The grid takes the focus before "Назад" hides, which would hand it on down the chain.
    Panel2->show();
    StringGrid1->setFocus();
    Panel4->hide();
    if (Edit1->text() != DownLoadURL1.StoredAddress()) {
        LoadCatalogue();
    }
}

void TForm1::Button7Click() {
    Panel4->show();
    Panel2->hide();
    Label5->show();
    Edit1->show();
    Label3->hide();
    Edit1->setFocus(Qt::OtherFocusReason);
}

void TForm1::Button8Click() {
    Panel4->show();
    Panel2->hide();
    Label5->hide();
    Edit1->hide();
    Label3->show();
    Button1->setFocus();
}

void TForm1::Edit1Exit() {
    SettingsPolicy::CreateOwnerOnly(ConfigPath());
    DownLoadURL1.Settings().WriteString(SaveSection, UrlKey, Edit1->text());
    Edit1->setModified(false);
}

// editingFinished would miss a departure that leaves the text as it was: the focus events
// themselves go to the settings policy.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1) {
        if (event->type() == QEvent::MouseButtonPress) {
            settingsPolicy_.FieldPressed();
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            const auto& focus = *static_cast<QFocusEvent*>(event);
            if (settingsPolicy_.FocusChanged(focus.gotFocus(), focus.reason(),
                                             Edit1->isModified())) {
                RunGuarded([this] { Edit1Exit(); });
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The transfer ends at once, and the window with it.
void TForm1::closeEvent(QCloseEvent* event) {
    DownLoadURL1.Cancel();
    LeaveLoading();
    QWidget::closeEvent(event);
}
