#include "ansicodec.h"
#include "application.h"
#include "bevelpanel.h"
#include "httptestserver.h"
#include "inistore.h"
#include "itemgrid.h"
#include "messagebox.h"
#include "tagfilterbox.h"
#include "tform1.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

const QString Title = QStringLiteral("Клиент Ловарда");

// Two catalogues as a keeper publishes them, one after the other; they share "оружие".
const char* const FirstCatalogue = R"([global]
qnt=3
tagsqnt=3
[tags]
tag0=оружие
tag1=броня
tag2=редкое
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
)";

const char* const SecondCatalogue = R"([global]
qnt=1
tagsqnt=2
[tags]
tag0=зелья
tag1=оружие
[item1]
num=1
name=Топор
qnt=7
tagsqnt=1
tag0=оружие
)";

const QStringList FirstEntries{"Все", "оружие", "броня", "редкое"};
const QStringList FirstRows{"Меч 2 1", "Щит 1 2", "Лук 5 3"};
const QStringList EmptyListing{"  "};

// The file as published: Windows-1251 with CR LF line ends.
QByteArray Published(const char* catalogue) {
    return AsStored(QString::fromUtf8(catalogue));
}

ScriptedReply Serving(const QByteArray& body) {
    return HttpReply("200 OK", body.toStdString());
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// The names of the window's pages and page controls that the user sees.
QString VisibleParts(const TForm1& window) {
    const QWidget* const parts[] = {window.Panel2, window.Panel4, window.Label3, window.Label5,
                                    window.Edit1};
    QStringList visible;
    for (const QWidget* const part : parts) {
        if (part->isVisible()) {
            visible << part->objectName();
        }
    }
    return visible.join(u',');
}

QString Describe(const MessageBoxRequest& request) {
    const QString icon = request.icon == MessageIcon::Error ? "error" : "information";
    return icon + " | " + request.caption + " | " + request.text;
}

const QString NoUrlMessage = QStringLiteral("information | Ошибка! | Укажите URL файла каталога.");
// Stands in a table for the address the window loaded at start-up.
const QString LoadedAddress = QStringLiteral("<address loaded at start-up>");

const QString FailedLoadMessage =
    QStringLiteral("information | Ошибка! | Не удалось загрузить файл каталога.");

TForm1* FindClientWindow() {
    for (QWidget* const widget : QApplication::topLevelWidgets()) {
        if (auto* const window = qobject_cast<TForm1*>(widget)) {
            return window;
        }
    }
    return nullptr;
}

// Input as the window system hands it to the program: queued, and delivered only when the
// program next processes its events (what QTest's own clicks and keys skip).
using Queued = QWindowSystemInterface::AsynchronousDelivery;

void QueueCloseRequest(QWidget* window) {
    QWindowSystemInterface::handleCloseEvent<Queued>(window->windowHandle());
}

void QueueClick(QWidget* control) {
    QWidget* const window = control->window();
    const QPointF local = control->mapTo(window, control->rect().center());
    const QPointF global = window->mapToGlobal(local);
    QWindowSystemInterface::handleMouseEvent<Queued>(window->windowHandle(), local, global,
                                                     Qt::LeftButton, Qt::LeftButton,
                                                     QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<Queued>(window->windowHandle(), local, global,
                                                     Qt::NoButton, Qt::LeftButton,
                                                     QEvent::MouseButtonRelease);
}

void QueueTyping(QWidget* window, const QString& text) {
    for (const QChar c : text) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QWindowSystemInterface::handleKeyEvent<Queued>(window->windowHandle(), type, 0,
                                                           Qt::NoModifier, QString(c));
        }
    }
}

// The window loads in the background: a test goes on once the load has ended and its result
// is on screen.
void WaitForLoad(const TForm1& window) {
    QTRY_VERIFY_WITH_TIMEOUT(!window.Loading(), 60'000);
}

int VisibleWindows() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return static_cast<int>(std::count_if(
        windows.begin(), windows.end(), [](const QWidget* window) { return window->isVisible(); }));
}

// The files beside the executable, temporary ones included; the lock file that every write of
// cfg.ini takes, and leaves in place, aside.
QStringList FilesIn(const QTemporaryDir& dir) {
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.removeAll(QStringLiteral(".cfg.ini.lock"));
    return files;
}

} // namespace

class ClientWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstStartAsksForAddressOverVisibleWindow();
    void startUpDownloadsAndListsCatalogue();
    void choosingTagNarrowsDownloadedCatalogue();
    void tagEntryIsKnownByItsPlaceAndPagesTakeTheFocus();
    void pageThatIsNoCatalogueListsNothing();
    void windowTakesNoInputDuringDownload_data();
    void windowTakesNoInputDuringDownload();
    void failedStartUpKeepsEarlierCatalogueUnshown_data();
    void failedStartUpKeepsEarlierCatalogueUnshown();
    void oversizedCatalogueSaysItsLengthAndTheBound_data();
    void oversizedCatalogueSaysItsLengthAndTheBound();
    void tagChangeWithoutCatalogueLeavesGrid();
    void closeRequestDuringDownloadEndsProgram_data();
    void closeRequestDuringDownloadEndsProgram();
    void inputDuringDownloadIsDiscarded();
    void blanksAtEndsOfStoredAddress_data();
    void blanksAtEndsOfStoredAddress();
    void overLongStoredAddress_data();
    void overLongStoredAddress();
    void realMessageBoxHasNoOwner();

    void pageSwitching_data();
    void pageSwitching();
    void leavingFieldStoresIt_data();
    void leavingFieldStoresIt();
    void nextStartUsesStoredAddress_data();
    void nextStartUsesStoredAddress();
    void backReloadsWhenStoredAddressChanged();
    void unchangedCatalogueIsListedFromStoredCopy();
    void failedReloadOnBackKeepsList();
    void settingsFileIsOwnersOnly_data();
    void settingsFileIsOwnersOnly();

    void controlsStandWhereDesigned_data();
    void controlsStandWhereDesigned();
    void windowIsFixedSize();
    void tabFollowsFocusOrder();
    void screenReadersNameControls_data();
    void screenReadersNameControls();
    void windowShowsTheInstalledIcon();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<HttpTestServer> server_;
    std::unique_ptr<TForm1> window_;
    MessageBoxSink previousSink_;
    QStringList messages_;
    QList<bool> messagesOverVisibleWindow_;

    QString CataloguePath() const { return dir_->filePath("itembase.ini"); }
    QString ConfigPath() const { return dir_->filePath("cfg.ini"); }
    QString Url(const QString& path) const {
        return QString::fromStdString(server_->Url(path.toStdString()));
    }
    int RequestsFor(const QString& path) const;

    void StoreUrl(const QString& url) { IniStore(ConfigPath()).WriteString("save", "url", url); }
    QString StoredUrl() const {
        return IniStore(ConfigPath()).ReadString("save", "url", "<absent>");
    }
    TForm1& OpenWindow() {
        window_.reset();
        window_ = std::make_unique<TForm1>(dir_->path());
        WaitForLoad(*window_);
        return *window_;
    }
    TForm1& OpenWindow(const TransferLimits& limits) {
        window_.reset();
        window_ = std::make_unique<TForm1>(dir_->path(), limits);
        WaitForLoad(*window_);
        return *window_;
    }
    // Starts the client on the first catalogue and waits until it takes input.
    TForm1& OpenLoadedWindow();
    TForm1& OpenLoadedWindow(const TransferLimits& limits);
    QStringList TakeMessages() { return std::exchange(messages_, {}); }
};

void ClientWindowTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    server_ = std::make_unique<HttpTestServer>();
    messages_.clear();
    messagesOverVisibleWindow_.clear();
    previousSink_ = SetMessageBoxSink([this](const MessageBoxRequest& request) {
        messages_ << Describe(request);
        const TForm1* const window = FindClientWindow();
        messagesOverVisibleWindow_ << (window && window->isVisible());
    });
}

void ClientWindowTest::cleanup() {
    window_.reset();
    server_.reset();
    dir_.reset();
    SetMessageBoxSink(previousSink_);
    QCOMPARE(messages_, QStringList());
}

int ClientWindowTest::RequestsFor(const QString& path) const {
    const std::string line = "GET " + path.toStdString() + " HTTP/1.1";
    const std::vector<std::string> lines = server_->RequestLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TForm1& ClientWindowTest::OpenLoadedWindow() {
    server_->Route("/first.ini", Serving(Published(FirstCatalogue)));
    StoreUrl(Url("/first.ini"));
    TForm1& window = OpenWindow();
    [&window] { QVERIFY(QTest::qWaitForWindowActive(&window)); }();
    return window;
}

TForm1& ClientWindowTest::OpenLoadedWindow(const TransferLimits& limits) {
    server_->Route("/first.ini", Serving(Published(FirstCatalogue)));
    StoreUrl(Url("/first.ini"));
    TForm1& window = OpenWindow(limits);
    [&window] { QVERIFY(QTest::qWaitForWindowActive(&window)); }();
    return window;
}

void ClientWindowTest::firstStartAsksForAddressOverVisibleWindow() {
    TForm1& window = OpenWindow();

    QCOMPARE(TakeMessages(), QStringList{NoUrlMessage});
    QCOMPARE(messagesOverVisibleWindow_, QList<bool>{true});
    QCOMPARE(window.windowTitle(), Title);
    QCOMPARE(Entries(*window.ComboBox1), QStringList{"Все"});
    QCOMPARE(ShownRows(*window.StringGrid1), EmptyListing);
    QCOMPARE(VisibleParts(window), QStringLiteral("Panel2"));
    QVERIFY(!QFile::exists(CataloguePath()));
    QVERIFY(!QFile::exists(ConfigPath()));
}

void ClientWindowTest::startUpDownloadsAndListsCatalogue() {
    WriteFileBytes(CataloguePath(), Published(SecondCatalogue));

    TForm1& window = OpenLoadedWindow();

    QCOMPARE(RequestsFor("/first.ini"), 1);
    QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
    QCOMPARE(Entries(*window.ComboBox1), FirstEntries);
    QCOMPARE(ShownRows(*window.StringGrid1), FirstRows);
    QCOMPARE(VisibleParts(window), QStringLiteral("Panel2"));
    QCOMPARE(StoredUrl(), Url("/first.ini"));
}

void ClientWindowTest::choosingTagNarrowsDownloadedCatalogue() {
    TForm1& window = OpenLoadedWindow();

    ChooseFromList(*window.ComboBox1, 1);

    QCOMPARE(ShownRows(*window.StringGrid1), (QStringList{"Меч 2 1", "Лук 5 3"}));
}

// A tag spelt "Все" is chosen by its place, and keeps filtering while the focus moves from
// page to page: "О программе" to "Назад", "Назад" to the grid, never to a hidden control.
void ClientWindowTest::tagEntryIsKnownByItsPlaceAndPagesTakeTheFocus() {
    server_->Route("/tags.ini", Serving(AsStored(QStringLiteral(
                                    "[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=Все\n"
                                    "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
                                    "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=1\ntag0=Все\n"))));
    StoreUrl(Url("/tags.ini"));
    TForm1& window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const auto focused = [] { return QApplication::focusWidget()->objectName(); };

    ChooseFromList(*window.ComboBox1, 1);
    ChooseFromList(*window.ComboBox1, 2);
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Щит 1 2"});

    Click(window.ComboBox1);
    Click(window.Button7);
    QCOMPARE(focused(), QStringLiteral("Edit1"));
    Click(window.Button1);
    WaitForLoad(window);
    QCOMPARE(focused(), QStringLiteral("StringGrid1"));
    Click(window.Button8);
    QCOMPARE(focused(), QStringLiteral("Button1"));

    QCOMPARE(window.ComboBox1->SelectedEntry(), 2);
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Щит 1 2"});
}

void ClientWindowTest::pageThatIsNoCatalogueListsNothing() {
    const QByteArray page = "<html><body>Guild news</body></html>";
    server_->Route("/news", Serving(page));
    StoreUrl(Url("/news"));

    TForm1& window = OpenWindow();

    QCOMPARE(FileBytes(CataloguePath()), page);
    QCOMPARE(Entries(*window.ComboBox1), QStringList{"Все"});
    QCOMPARE(ShownRows(*window.StringGrid1), EmptyListing);
}

void ClientWindowTest::windowTakesNoInputDuringDownload_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("successful download") << QByteArray("200 OK") << QStringList();
    QTest::newRow("failed download")
        << QByteArray("404 Not Found") << QStringList{FailedLoadMessage};
}

// A slow reply keeps the transfer running while the window processes its events.
void ClientWindowTest::windowTakesNoInputDuringDownload() {
    QFETCH(QByteArray, status);
    QFETCH(QStringList, messages);
    ScriptedReply reply = HttpReply(status.toStdString(), Published(FirstCatalogue).toStdString());
    reply.delay = std::chrono::milliseconds(500);
    server_->Route("/slow.ini", reply);
    StoreUrl(Url("/slow.ini"));
    QStringList seenDuringDownload;
    QTimer::singleShot(0, this, [&seenDuringDownload] {
        const TForm1* const window = FindClientWindow();
        const QCursor* const cursor = QGuiApplication::overrideCursor();
        seenDuringDownload << QString("visible %1").arg(window && window->isVisible())
                           << QString("enabled %1").arg(window && window->isEnabled())
                           << QString("busy %1").arg(cursor && cursor->shape() == Qt::WaitCursor);
    });

    TForm1& window = OpenWindow();

    QCOMPARE(seenDuringDownload, (QStringList{"visible 1", "enabled 0", "busy 1"}));
    QVERIFY(window.isEnabled());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(TakeMessages(), messages);
}

void ClientWindowTest::failedStartUpKeepsEarlierCatalogueUnshown_data() {
    QTest::addColumn<QByteArray>("reply");

    const auto head = [](const char* status) {
        return QByteArray::fromStdString(HttpHead(status, {"Content-Length: 5"})) + "oops!";
    };
    QTest::newRow("page not found") << head("404 Not Found");
    QTest::newRow("server error") << head("500 Internal Server Error");
    QTest::newRow("transfer cut off midway")
        << QByteArray::fromStdString(HttpHead("200 OK", {"Content-Length: 500"})) +
               Published(SecondCatalogue).left(40);
    QTest::newRow("connection refused") << QByteArray();
}

void ClientWindowTest::failedStartUpKeepsEarlierCatalogueUnshown() {
    QFETCH(QByteArray, reply);
    WriteFileBytes(CataloguePath(), Published(FirstCatalogue));
    if (reply.isEmpty()) {
        const std::string url = server_->Url("/catalogue.ini");
        server_.reset();
        StoreUrl(QString::fromStdString(url));
    } else {
        server_->Route("/catalogue.ini", {reply.toStdString()});
        StoreUrl(Url("/catalogue.ini"));
    }

    TForm1& window = OpenWindow();

    QCOMPARE(TakeMessages(), QStringList{FailedLoadMessage});
    QCOMPARE(messagesOverVisibleWindow_, QList<bool>{true});
    QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
    QCOMPARE(FilesIn(*dir_), (QStringList{"cfg.ini", "itembase.ini"}));
    QCOMPARE(Entries(*window.ComboBox1), QStringList{"Все"});
    QCOMPARE(ShownRows(*window.StringGrid1), EmptyListing);
    QVERIFY(window.isVisible());
    QVERIFY(window.isEnabled());
}

void ClientWindowTest::oversizedCatalogueSaysItsLengthAndTheBound_data() {
    QTest::addColumn<bool>("atStartUp");
    // "announced": an HTTP reply whose Content-Length is over the bound, without a body;
    // "local file": a sparse file of 5 GiB; "sent": 1,001 bytes in chunks.
    QTest::addColumn<QString>("published");
    // 0: the program's own bound.
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<QString>("reason");

    const QString overOneGiB =
        QStringLiteral("Каталог на сервере больше 1 ГиБ (его размер %1), такой каталог программа "
                       "не загружает.");
    const QString sentOverBound =
        QStringLiteral("Каталог на сервере больше 1000 Б, такой каталог программа не загружает.");
    for (const bool atStartUp : {true, false}) {
        const QString when = atStartUp ? "start-up: " : "reload on Назад: ";
        QTest::newRow(qPrintable(when + "length announced over the program's bound"))
            << atStartUp << "announced" << qint64(0) << overOneGiB.arg("1,5 ГиБ");
        QTest::newRow(qPrintable(when + "local file over the program's bound"))
            << atStartUp << "local file" << qint64(0) << overOneGiB.arg("5 ГиБ");
        QTest::newRow(qPrintable(when + "body sent past a shortened bound"))
            << atStartUp << "sent" << qint64(1'000) << sentOverBound;
    }
}

// The message names the bound, and the catalogue's length where it was known before the body
// came; the earlier file and the listing stay as a failed load leaves them.
void ClientWindowTest::oversizedCatalogueSaysItsLengthAndTheBound() {
    QFETCH(bool, atStartUp);
    QFETCH(QString, published);
    QFETCH(qint64, bound);
    QFETCH(QString, reason);
    TransferLimits limits;
    if (bound != 0) {
        limits.maxBodyBytes = bound;
    }
    const QTemporaryDir source;
    QVERIFY(source.isValid());
    QString url;
    if (published == "announced") {
        server_->Route("/big.ini", {HttpHead("200 OK", {"Content-Length: 1610612736"})});
        url = Url("/big.ini");
    } else if (published == "local file") {
        QFile sparse(source.filePath("big.ini"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(qint64(5) << 30));
        url = QUrl::fromLocalFile(sparse.fileName()).toString();
    } else {
        server_->Route("/big.ini", ChunkedReply(std::string(1'001, 'x'), 100));
        url = Url("/big.ini");
    }

    if (atStartUp) {
        WriteFileBytes(CataloguePath(), Published(FirstCatalogue));
        StoreUrl(url);
        TForm1& window = OpenWindow(limits);
        QCOMPARE(
            TakeMessages(),
            QStringList{"information | Ошибка! | Не удалось загрузить файл каталога.\n" + reason});
        QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
        QCOMPARE(FilesIn(*dir_), (QStringList{"cfg.ini", "itembase.ini"}));
        QCOMPARE(Entries(*window.ComboBox1), QStringList{"Все"});
        QCOMPARE(ShownRows(*window.StringGrid1), EmptyListing);
        QVERIFY(window.isEnabled());
        return;
    }
    TForm1& window = OpenLoadedWindow(limits);
    const QStringList files = FilesIn(*dir_);
    StoreUrl(url);
    Click(window.Button7);
    Click(window.Button1);
    WaitForLoad(window);
    QCOMPARE(TakeMessages(),
             QStringList{"error | Клиент Ловарда | Error downloading URL: " + url + "\n" + reason});
    QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
    QCOMPARE(FilesIn(*dir_), files);
    QCOMPARE(Entries(*window.ComboBox1), FirstEntries);
    QCOMPARE(ShownRows(*window.StringGrid1), FirstRows);
    QVERIFY(window.isEnabled());
}

void ClientWindowTest::tagChangeWithoutCatalogueLeavesGrid() {
    WriteFileBytes(CataloguePath(), Published(FirstCatalogue));
    TForm1& window = OpenWindow();
    QCOMPARE(TakeMessages(), QStringList{NoUrlMessage});
    QVERIFY(QTest::qWaitForWindowActive(&window));

    ReplaceText(window.ComboBox1->lineEdit(), QStringLiteral("оружие"));
    QCOMPARE(ShownRows(*window.StringGrid1), EmptyListing);
    ChooseFromList(*window.ComboBox1, 0);
    QCOMPARE(window.ComboBox1->currentText(), QStringLiteral("Все"));
    QCOMPARE(ShownRows(*window.StringGrid1), EmptyListing);
}

void ClientWindowTest::closeRequestDuringDownloadEndsProgram_data() {
    QTest::addColumn<bool>("atStartUp");

    QTest::newRow("download at start-up") << true;
    QTest::newRow("reload on Назад") << false;
}

// The server sends part of the body and then holds the connection: only the close request can
// end the transfer before the server gives up.
void ClientWindowTest::closeRequestDuringDownloadEndsProgram() {
    QFETCH(bool, atStartUp);
    server_->Route("/held.ini",
                   {HttpHead("200 OK", {"Content-Length: 500"}) + "[global]\r\n", true});
    QByteArray earlier = Published(SecondCatalogue);
    WriteFileBytes(CataloguePath(), earlier);
    TForm1* window = nullptr;
    if (!atStartUp) {
        window = &OpenLoadedWindow();
        earlier = Published(FirstCatalogue);
        Click(window->Button7);
    }
    StoreUrl(Url("/held.ini"));
    const QByteArray settings = FileBytes(ConfigPath());
    bool requested = false;
    // The transfer runs on a worker: the close request goes once the server has the request.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [this, &requested, &closer] {
        TForm1* const shown = FindClientWindow();
        if (RequestsFor("/held.ini") == 1 && shown && !shown->isEnabled()) {
            QueueCloseRequest(shown);
            requested = true;
            closer.stop();
        }
    });
    closer.start(5);

    if (atStartUp) {
        window = &OpenWindow();
    } else {
        Click(window->Button1);
        WaitForLoad(*window);
    }

    QVERIFY(requested);
    // With its last window closed, the program's event loop ends.
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(VisibleWindows(), 0);
    QCOMPARE(RequestsFor("/held.ini"), 1);
    QCOMPARE(FileBytes(CataloguePath()), earlier);
    QCOMPARE(FileBytes(ConfigPath()), settings);
    QCOMPARE(FilesIn(*dir_), (QStringList{"cfg.ini", "itembase.ini"}));
}

// A click on "Опции" and keys typed while the catalogue arrives: had they been kept for later,
// the options page would open and the tag box would hold the text.
void ClientWindowTest::inputDuringDownloadIsDiscarded() {
    ScriptedReply slow = Serving(Published(FirstCatalogue));
    slow.delay = std::chrono::milliseconds(500);
    server_->Route("/slow.ini", slow);
    StoreUrl(Url("/slow.ini"));
    const QByteArray settings = FileBytes(ConfigPath());
    bool queued = false;
    QTimer::singleShot(0, this, [&queued] {
        TForm1* const window = FindClientWindow();
        if (window && !window->isEnabled()) {
            QueueClick(window->Button7);
            QueueTyping(window, QStringLiteral("броня"));
            queued = true;
        }
    });

    TForm1& window = OpenWindow();
    // Whatever was kept for later would arrive now.
    QCoreApplication::processEvents();

    QVERIFY(queued);
    QCOMPARE(VisibleParts(window), QStringLiteral("Panel2"));
    QCOMPARE(window.ComboBox1->currentText(), QStringLiteral("Все"));
    QCOMPARE(ShownRows(*window.StringGrid1), FirstRows);
    QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
    QCOMPARE(FileBytes(ConfigPath()), settings);
    QCOMPARE(FilesIn(*dir_), (QStringList{"cfg.ini", "itembase.ini"}));
}

void ClientWindowTest::blanksAtEndsOfStoredAddress_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("blank after") << ""
                                 << " ";
    QTest::newRow("blanks at both ends") << "  "
                                         << "   ";
    QTest::newRow("tabs and blanks") << "\t "
                                     << " \t";
}

// The field and the file keep the address as typed; only the download leaves the blanks out.
void ClientWindowTest::blanksAtEndsOfStoredAddress() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    server_->Route("/first.ini", Serving(Published(FirstCatalogue)));
    const QString stored = before + Url("/first.ini") + after;
    StoreUrl(stored);
    const QByteArray settings = FileBytes(ConfigPath());

    TForm1& window = OpenWindow();

    QCOMPARE(RequestsFor("/first.ini"), 1);
    QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
    QCOMPARE(Entries(*window.ComboBox1), FirstEntries);
    QCOMPARE(window.Edit1->text(), stored);
    QCOMPARE(FileBytes(ConfigPath()), settings);
    QCOMPARE(FilesIn(*dir_), (QStringList{"cfg.ini", "itembase.ini"}));

    // Blanks alone are no address.
    StoreUrl(before + after);
    Click(window.Button7);
    Click(window.Button1);
    WaitForLoad(window);
    QCOMPARE(TakeMessages(), QStringList{NoUrlMessage});
    QCOMPARE(server_->RequestLines().size(), std::size_t{1});
    QCOMPARE(Entries(*window.ComboBox1), FirstEntries);
}

void ClientWindowTest::overLongStoredAddress_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("fetched");

    QTest::newRow("2046 characters: read whole, fetched") << 2046 << true;
    QTest::newRow("2047 characters: may be cut, fails") << 2047 << false;
    QTest::newRow("3000 characters: cut when read, fails") << 3000 << false;
}

void ClientWindowTest::overLongStoredAddress() {
    QFETCH(int, length);
    QFETCH(bool, fetched);
    const QString start = Url("/first.ini?pad=");
    const QString address = start + QString(length - start.size(), u'x');
    const QString path = address.mid(Url("").size());
    server_->Route(path.toStdString(), Serving(Published(SecondCatalogue)));
    server_->Route(path.left(2047 - Url("").size()).toStdString(),
                   Serving(Published(SecondCatalogue)));
    WriteFileBytes(CataloguePath(), Published(FirstCatalogue));
    StoreUrl(address);

    TForm1& window = OpenWindow();

    QCOMPARE(TakeMessages(), fetched ? QStringList() : QStringList{FailedLoadMessage});
    QCOMPARE(server_->RequestLines().size(), std::size_t{fetched});
    QCOMPARE(FileBytes(CataloguePath()),
             fetched ? Published(SecondCatalogue) : Published(FirstCatalogue));
    QCOMPARE(Entries(*window.ComboBox1),
             fetched ? (QStringList{"Все", "зелья", "оружие"}) : QStringList{"Все"});
    QCOMPARE(FilesIn(*dir_), (QStringList{"cfg.ini", "itembase.ini"}));
}
// The one test that lets the real box appear: it must be an information box of its own.
void ClientWindowTest::realMessageBoxHasNoOwner() {
    SetMessageBoxSink({});
    QString seen;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&seen] {
        auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        seen = QStringList{box->windowTitle(), box->text(),
                           QString::number(box->icon() == QMessageBox::Information),
                           QString::number(box->parentWidget() == nullptr)}
                   .join(" | ");
        box->button(QMessageBox::Ok)->click();
    });
    closer.start(20);

    OpenWindow();

    QCOMPARE(seen, QStringLiteral("Ошибка! | Укажите URL файла каталога. | 1 | 1"));
}

void ClientWindowTest::pageSwitching_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("visible");

    QTest::newRow("options") << QStringList{"Button7"} << "Panel4,Label5,Edit1";
    QTest::newRow("about") << QStringList{"Button8"} << "Panel4,Label3";
    QTest::newRow("options, then about hides the address")
        << QStringList{"Button7", "Button8"} << "Panel4,Label3";
    QTest::newRow("about, then options")
        << QStringList{"Button8", "Button7"} << "Panel4,Label5,Edit1";
    QTest::newRow("back from options") << QStringList{"Button7", "Button1"} << "Panel2";
    QTest::newRow("back from about") << QStringList{"Button8", "Button1"} << "Panel2";
}

void ClientWindowTest::pageSwitching() {
    QFETCH(QStringList, clicks);
    QFETCH(QString, visible);
    TForm1& window = OpenLoadedWindow();

    for (const QString& name : clicks) {
        Click(window.findChild<QPushButton*>(name));
    }

    QCOMPARE(VisibleParts(window), visible);
    QCOMPARE(window.Label3->text(), QStringLiteral("Клиент Ловарда v0.3 alpha"));
    QCOMPARE(window.Edit1->text(), Url("/first.ini"));
    QCOMPARE(ShownRows(*window.StringGrid1), FirstRows);
    QCOMPARE(RequestsFor("/first.ini"), 1);
}

void ClientWindowTest::leavingFieldStoresIt_data() {
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("leaveBy");
    QTest::addColumn<QString>("stored");

    QTest::newRow("typed address, left with Назад") << true << "http://example.invalid/новый.ini"
                                                    << "Button1"
                                                    << "http://example.invalid/новый.ini";
    QTest::newRow("cleared field, left with Назад") << true << ""
                                                    << "Button1"
                                                    << "";
    QTest::newRow("untouched field, left with О программе") << false << ""
                                                            << "Button8" << LoadedAddress;
    QTest::newRow("untouched field, left with Tab") << false << ""
                                                    << "Tab" << LoadedAddress;
}

// The stored address is changed behind the window's back first, so that leaving the field
// unchanged shows whether it was stored.
void ClientWindowTest::leavingFieldStoresIt() {
    QFETCH(bool, edit);
    QFETCH(QString, typed);
    QFETCH(QString, leaveBy);
    QFETCH(QString, stored);
    TForm1& window = OpenLoadedWindow();
    const QByteArray listed = FileBytes(CataloguePath());
    StoreUrl(QStringLiteral("http://elsewhere.invalid/catalogue.ini"));
    Click(window.Button7);

    if (edit) {
        ReplaceText(window.Edit1, typed);
    } else {
        Click(window.Edit1);
        QTRY_VERIFY(window.Edit1->hasFocus());
    }
    if (leaveBy == "Tab") {
        QTest::keyClick(window.Edit1, Qt::Key_Tab);
    } else {
        Click(window.findChild<QPushButton*>(leaveBy));
    }

    QCOMPARE(StoredUrl(), stored == LoadedAddress ? Url("/first.ini") : stored);
    QCOMPARE(RequestsFor("/first.ini"), 1);
    QCOMPARE(server_->RequestLines().size(), std::size_t{1});
    QCOMPARE(FileBytes(CataloguePath()), listed);
    QCOMPARE(ShownRows(*window.StringGrid1), FirstRows);
}

void ClientWindowTest::nextStartUsesStoredAddress_data() {
    QTest::addColumn<QString>("typedPath");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("onDisk");

    QTest::newRow("new address") << "/second.ini" << QStringList()
                                 << QStringList{"Все", "зелья", "оружие"}
                                 << Published(SecondCatalogue);
    // Nothing is downloaded, so the last catalogue stays on disk, unshown.
    QTest::newRow("cleared address")
        << "" << QStringList{NoUrlMessage} << QStringList{"Все"} << Published(FirstCatalogue);
}

void ClientWindowTest::nextStartUsesStoredAddress() {
    QFETCH(QString, typedPath);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, onDisk);
    server_->Route("/second.ini", Serving(Published(SecondCatalogue)));
    TForm1& window = OpenLoadedWindow();
    Click(window.Button7);
    ReplaceText(window.Edit1, typedPath.isEmpty() ? QString() : Url(typedPath));
    Click(window.Button1);
    WaitForLoad(window);
    QCOMPARE(RequestsFor("/second.ini"), 0);

    TForm1& restarted = OpenWindow();

    QCOMPARE(TakeMessages(), messages);
    QCOMPARE(RequestsFor("/first.ini"), 1);
    QCOMPARE(Entries(*restarted.ComboBox1), entries);
    QCOMPARE(FileBytes(CataloguePath()), onDisk);
}

// The second start asks whether the copy changed; told it did not, it lists the stored copy.
void ClientWindowTest::unchangedCatalogueIsListedFromStoredCopy() {
    server_->Route("/first.ini",
                   HttpReply("200 OK", Published(FirstCatalogue).toStdString(), {"ETag: \"v1\""}));
    StoreUrl(Url("/first.ini"));
    OpenWindow();
    QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
    server_->Route("/first.ini", HttpReply("304 Not Modified", "", {"ETag: \"v1\""}));
    const QDateTime written = QFileInfo(CataloguePath()).lastModified();

    TForm1& restarted = OpenWindow();

    QCOMPARE(TakeMessages(), QStringList{});
    const std::vector<std::string> heads = server_->RequestHeads();
    QCOMPARE(heads.size(), std::size_t{2});
    QVERIFY(heads.back().find("If-None-Match: \"v1\"\r\n") != std::string::npos);
    QCOMPARE(Entries(*restarted.ComboBox1), FirstEntries);
    QCOMPARE(ShownRows(*restarted.StringGrid1), FirstRows);
    QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
    QCOMPARE(QFileInfo(CataloguePath()).lastModified(), written);
}

void ClientWindowTest::backReloadsWhenStoredAddressChanged() {
    server_->Route("/second.ini", Serving(Published(SecondCatalogue)));
    TForm1& window = OpenLoadedWindow();
    StoreUrl(Url("/second.ini"));

    Click(window.Button7);
    Click(window.Button1);
    WaitForLoad(window);

    QCOMPARE(RequestsFor("/second.ini"), 1);
    QCOMPARE(FileBytes(CataloguePath()), Published(SecondCatalogue));
    QCOMPARE(Entries(*window.ComboBox1), (QStringList{"Все", "зелья", "оружие"}));
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Топор 7 1"});
    QCOMPARE(window.Edit1->text(), Url("/second.ini"));
    QCOMPARE(VisibleParts(window), QStringLiteral("Panel2"));

    // The same catalogue loaded again lists each tag once.
    StoreUrl(Url("/first.ini"));
    Click(window.Button8);
    Click(window.Button1);
    WaitForLoad(window);
    QCOMPARE(RequestsFor("/first.ini"), 2);
    QCOMPARE(Entries(*window.ComboBox1), FirstEntries);
    QCOMPARE(ShownRows(*window.StringGrid1), FirstRows);
}

void ClientWindowTest::failedReloadOnBackKeepsList() {
    TForm1& window = OpenLoadedWindow();
    const QString missing =
        QStringLiteral("http://keeper:secret@127.0.0.1:%1/missing.ini").arg(server_->Port());
    StoreUrl(missing);

    Click(window.Button7);
    Click(window.Button1);
    WaitForLoad(window);

    QCOMPARE(TakeMessages(), QStringList{"error | Клиент Ловарда | Error downloading URL: "
                                         "http://keeper:***@127.0.0.1:" +
                                         QString::number(server_->Port()) + "/missing.ini."});
    QCOMPARE(RequestsFor("/missing.ini"), 1);
    QCOMPARE(FileBytes(CataloguePath()), Published(FirstCatalogue));
    QCOMPARE(Entries(*window.ComboBox1), FirstEntries);
    QCOMPARE(ShownRows(*window.StringGrid1), FirstRows);
    QCOMPARE(window.Edit1->text(), missing);
    QCOMPARE(VisibleParts(window), QStringLiteral("Panel2"));
    QVERIFY(window.isEnabled());
}

void ClientWindowTest::settingsFileIsOwnersOnly_data() {
    QTest::addColumn<bool>("existed");
    QTest::addColumn<int>("mode");

    QTest::newRow("new file: owner only") << false << 0600;
    QTest::newRow("existing file readable by its group keeps its mode") << true << 0640;
    QTest::newRow("existing file readable by all keeps its mode") << true << 0644;
}

// The address may hold a password.
void ClientWindowTest::settingsFileIsOwnersOnly() {
    QFETCH(bool, existed);
    QFETCH(int, mode);
    const auto permissions = [](int bits) {
        QFileDevice::Permissions all;
        if (bits & 0400)
            all |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
        if (bits & 0200)
            all |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
        if (bits & 0040)
            all |= QFileDevice::ReadGroup;
        if (bits & 0004)
            all |= QFileDevice::ReadOther;
        return all;
    };
    if (existed) {
        StoreUrl(QString());
        QVERIFY(QFile::setPermissions(ConfigPath(), permissions(mode)));
    }
    TForm1& window = OpenWindow();
    QCOMPARE(TakeMessages(), QStringList{NoUrlMessage});

    Click(window.Button7);
    ReplaceText(window.Edit1, QStringLiteral("http://keeper:secret@example.invalid/c.ini"));
    Click(window.Button1);
    WaitForLoad(window);

    QCOMPARE(StoredUrl(), QStringLiteral("http://keeper:secret@example.invalid/c.ini"));
    QCOMPARE(QFile::permissions(ConfigPath()), permissions(mode));
    QCOMPARE(FilesIn(*dir_), QStringList{"cfg.ini"});
}

void ClientWindowTest::controlsStandWhereDesigned_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");

    QTest::newRow("Label1") << "Label1"
                            << "" << QRect(24, 13, 102, 13) << "Отобразить по тегу";
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "" << QRect(144, 10, 265, 21) << "Все";
    QTest::newRow("Panel2") << "Panel2"
                            << "" << QRect(24, 71, 386, 167) << "";
    QTest::newRow("StringGrid1") << "StringGrid1"
                                 << "Panel2" << QRect(0, 1, 380, 160) << "";
    QTest::newRow("Panel4") << "Panel4"
                            << "" << QRect(24, 71, 385, 166) << "";
    QTest::newRow("Label3") << "Label3"
                            << "Panel4" << QRect(16, 18, 190, 13) << "Клиент Ловарда v0.3 alpha";
    QTest::newRow("Label5") << "Label5"
                            << "Panel4" << QRect(29, 18, 69, 13) << "URL каталога";
    QTest::newRow("Edit1") << "Edit1"
                           << "Panel4" << QRect(152, 15, 201, 21) << "";
    QTest::newRow("Button1") << "Button1"
                             << "Panel4" << QRect(16, 128, 75, 25) << "Назад";
    QTest::newRow("Button8") << "Button8"
                             << "" << QRect(64, 244, 75, 25) << "О программе";
    QTest::newRow("Button7") << "Button7"
                             << "" << QRect(293, 244, 75, 25) << "Опции";
}

// Places are relative to the parent's client area, inside a panel's bevel edge.
void ClientWindowTest::controlsStandWhereDesigned() {
    QFETCH(QString, control);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    TForm1& window = OpenWindow();
    QCOMPARE(TakeMessages(), QStringList{NoUrlMessage});

    CheckControlPlace(window, control, parent, place, text);
}

void ClientWindowTest::windowIsFixedSize() {
    TForm1& window = OpenWindow();
    QCOMPARE(TakeMessages(), QStringList{NoUrlMessage});

    QCOMPARE(window.size(), QSize(433, 303));
    QCOMPARE(window.minimumSize(), QSize(433, 303));
    QCOMPARE(window.maximumSize(), QSize(433, 303));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(window.Label3->font().bold());
    QVERIFY(!window.Label5->font().bold());
    QCOMPARE(window.Label1->font().pixelSize(), 11);
}

void ClientWindowTest::tabFollowsFocusOrder() {
    TForm1& window = OpenLoadedWindow();
    const auto tabOrder = [&window] { return TabOrder(window.ComboBox1, 6); };

    QCOMPARE(tabOrder().mid(0, 5),
             (QStringList{"ComboBox1", "StringGrid1", "Button7", "Button8", "ComboBox1"}));
    Click(window.Button7);
    QCOMPARE(tabOrder(),
             (QStringList{"ComboBox1", "Button7", "Button8", "Button1", "Edit1", "ComboBox1"}));
}

void ClientWindowTest::screenReadersNameControls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("tag filter by its label") << "ComboBox1"
                                             << "Отобразить по тегу";
    QTest::newRow("item grid") << "StringGrid1"
                               << "Предметы";
    QTest::newRow("address field by its label") << "Edit1"
                                                << "URL каталога";
}

void ClientWindowTest::screenReadersNameControls() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    TForm1& window = OpenWindow();
    QCOMPARE(TakeMessages(), QStringList{NoUrlMessage});
    Click(window.Button7);
    QCOMPARE(AccessibleName(window.findChild<QWidget*>(control)), name);
    QCOMPARE(window.Label1->buddy(), window.ComboBox1);
    QCOMPARE(window.Label5->buddy(), window.Edit1);
}

void ClientWindowTest::windowShowsTheInstalledIcon() {
    const TForm1& window = OpenWindow();
    QCOMPARE(TakeMessages(), QStringList{NoUrlMessage});
    QCOMPARE(IconSizesUnlikeInstalled(window.windowIcon(), QStringLiteral("lovard-client")),
             QStringList());
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A proxy set on the machine must not take the loopback requests away.
    qputenv("no_proxy", "127.0.0.1,localhost");
    Application application(argc, argv, Title);
    ClientWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientwindow.moc"
