#include "tform1.h"

#include "application.h"
#include "bevelpanel.h"
#include "errordisplay.h"
#include "itemgrid.h"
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
#include <QDir>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>

namespace {
constexpr QSize ClientSize(433, 303);
const QString ErrorCaption = QStringLiteral("Ошибка!");
const QString SaveSection = QStringLiteral("save");
const QString UrlKey = QStringLiteral("url");
} // namespace

TForm1::TForm1(const QString& exeDir, QWidget* parent) : TForm1(exeDir, TransferLimits{}, parent) {}

TForm1::TForm1(const QString& exeDir, const TransferLimits& limits, QWidget* parent)
    : QWidget(parent), ExeDir(exeDir), DownLoadURL1(limits),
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
}

void TForm1::StartUp() {
    Panel4->hide();
    show();
    ConfigStore = std::make_unique<IniStore>(ConfigPath());
    const QString failed = QStringLiteral("Не удалось загрузить файл каталога.");
    try {
        LoadCatalogue();
    } catch (const OversizedDownload& tooLarge) {
        ShowInformation(failed + QLatin1Char('\n') + tooLarge.Reason(), ErrorCaption);
    } catch (...) {
        ShowInformation(failed, ErrorCaption);
    }
}

void TForm1::LoadCatalogue() {
    const QString storedUrl = ConfigStore->ReadString(SaveSection, UrlKey, {});
    Edit1->setText(storedUrl);
    const QString target = QDir::toNativeSeparators(ExeDir + "/itembase.ini");
    const QString address = WithoutEndBlanks(storedUrl);
    if (address.isEmpty()) {
        ShowInformation(QStringLiteral("Укажите URL файла каталога."), ErrorCaption);
        return;
    }
    if (storedUrl.size() > kLongestStoredAddress) {
        throw OperationError("Error downloading URL: " + MaskUrlPassword(address));
    }
    DownloadCatalogue(address, target);
    if (closeRequested_) {
        return;
    }
    ItemBase = std::make_unique<IniStore>(target);
    FillTagList(*ComboBox1, *ItemBase);
    FillItemGrid(*StringGrid1, *ComboBox1, *ItemBase);
}

// The window keeps being painted during the transfer. Disabled, it drops clicks and keys rather
// than taking them once the transfer has ended; a close request still reaches closeEvent.
void TForm1::DownloadCatalogue(const QString& url, const QString& target) {
    const QPointer<QWidget> focused = QApplication::focusWidget();
    setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    downloading_ = true;
    const auto restore = qScopeGuard([this, focused] {
        downloading_ = false;
        QGuiApplication::restoreOverrideCursor();
        setEnabled(true);
        if (focused && focused->isVisible()) {
            focused->setFocus();
        }
        if (closeRequested_) {
            // Queued: at start-up the event loop that ends with the window is not running yet.
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
        }
    });
    try {
        DownLoadURL1.Download(url, target);
    } catch (const OperationError&) {
        // A transfer cut short by closing the window is no failure to report.
        if (!closeRequested_) {
            throw;
        }
    }
}

QString TForm1::ConfigPath() const {
    return QDir::toNativeSeparators(ExeDir + "/cfg.ini");
}

void TForm1::ComboBox1Change() {
    // Before the first successful download there is no catalogue to filter.
    if (!ItemBase) {
        return;
    }
    FillItemGrid(*StringGrid1, *ComboBox1, *ItemBase);
}

void TForm1::Button1Click() {
    // The grid takes the focus before "Назад" hides, which would hand it on down the chain.
    Panel2->show();
    StringGrid1->setFocus();
    Panel4->hide();
    if (Edit1->text() != ConfigStore->ReadString(SaveSection, UrlKey, {})) {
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
    ConfigStore->WriteString(SaveSection, UrlKey, Edit1->text());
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

// The download runs inside an event handler: the window stays until the transfer has
// stopped, and then closes.
void TForm1::closeEvent(QCloseEvent* event) {
    if (downloading_) {
        closeRequested_ = true;
        DownLoadURL1.Cancel();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
