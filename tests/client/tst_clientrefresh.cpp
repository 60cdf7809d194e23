#include "ansicodec.h"
#include "application.h"
#include "httptestserver.h"
#include "inistore.h"
#include "itemgrid.h"
#include "messagebox.h"
#include "staticwebserver.h"
#include "tagfilterbox.h"
#include "testservers.h"
#include "tform1.h"
#include "windowtesting.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <zlib.h>

#include <memory>
#include <utility>

// The client checks its catalogue again while it runs: what the member sees of a change, of an
// unchanged catalogue and of a server that cannot be reached.
namespace {

const QString FailedLoadMessage =
    QStringLiteral("information | Ошибка! | Не удалось загрузить файл каталога.");

// Thirty items "Предмет 01" to "Предмет 30"; the even ones carry "оружие", the odd ones
// "броня". more: tags and items put before them; dropped: item numbers left out.
QByteArray Catalogue(const QStringList& tagsBefore, const QStringList& itemsBefore,
                     const QList<int>& dropped = {}, bool weapons = true, int quantity = 1) {
    QStringList tags = tagsBefore;
    tags << QStringLiteral("броня");
    if (weapons) {
        tags << QStringLiteral("оружие");
    }
    QString text;
    QStringList items;
    for (const QString& name : itemsBefore) {
        items << QStringLiteral("name=%1\nqnt=1\ntagsqnt=1\ntag0=%2\n")
                     .arg(name, tagsBefore.value(0));
    }
    for (int n = 1; n <= 30; ++n) {
        if (dropped.contains(n)) {
            continue;
        }
        const QString tag = n % 2 == 0 ? QStringLiteral("оружие") : QStringLiteral("броня");
        items << QStringLiteral("name=Предмет %1\nqnt=%2\ntagsqnt=1\ntag0=%3\n")
                     .arg(n, 2, 10, QLatin1Char('0'))
                     .arg(quantity)
                     .arg(tag);
    }
    text +=
        QStringLiteral("[global]\nqnt=%1\ntagsqnt=%2\n[tags]\n").arg(items.size()).arg(tags.size());
    for (int k = 0; k < tags.size(); ++k) {
        text += QStringLiteral("tag%1=%2\n").arg(k).arg(tags[k]);
    }
    for (int n = 1; n <= items.size(); ++n) {
        text += QStringLiteral("[item%1]\nnum=%1\n").arg(n) + items[n - 1];
    }
    return AsStored(text);
}

ScriptedReply Serving(const QByteArray& body, const std::string& etag) {
    return HttpReply("200 OK", body.toStdString(), {"ETag: \"" + etag + "\""});
}

QString Describe(const MessageBoxRequest& request) {
    const QString icon = request.icon == MessageIcon::Error ? "error" : "information";
    return icon + " | " + request.caption + " | " + request.text;
}

// Gzip of count zero bytes, made in pieces: what a server sends as a compressed body.
std::string GzipOfZeros(std::int64_t count) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::int64_t left = count; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            const auto piece = static_cast<uInt>(std::min<std::int64_t>(left, zeros.size()));
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = piece;
            left -= piece;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        deflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, Z_FINISH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

} // namespace

class ClientRefreshTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void changeKeepsTheMembersPlace_data();
    void changeKeepsTheMembersPlace();
    void unchangedCatalogueIsNeitherWrittenNorListedAgain();
    void failedCheckShowsTheSignWithoutBox();
    void failedStartUpShowsTheEarlierCopy_data();
    void failedStartUpShowsTheEarlierCopy();
    void windowPaintsWhileLargeCompressedBodyArrives();
    void seesThreeSuccessivePublishes_data();
    void seesThreeSuccessivePublishes();
    void cacertKeyTrustsAGuildsOwnAuthority_data();
    void cacertKeyTrustsAGuildsOwnAuthority();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<HttpTestServer> server_;
    std::unique_ptr<TForm1> window_;
    MessageBoxSink previousSink_;
    QStringList messages_;

    QString CataloguePath() const { return dir_->filePath("itembase.ini"); }
    QString Url(const std::string& path) const {
        return QString::fromStdString(server_->Url(path));
    }
    void StoreUrl(const QString& url) {
        IniStore(dir_->filePath("cfg.ini")).WriteString("save", "url", url);
    }
    TForm1& OpenWindow() {
        window_.reset();
        window_ = std::make_unique<TForm1>(dir_->path());
        [this] { QTRY_VERIFY_WITH_TIMEOUT(!window_->Loading(), 60'000); }();
        [this] { QVERIFY(QTest::qWaitForWindowActive(window_.get())); }();
        return *window_;
    }
    QLabel* Sign() const { return window_->findChild<QLabel*>("StaleSign"); }
    // F5, and the wait until the check's result is on screen.
    void CheckNow() {
        QSignalSpy ended(window_.get(), &TForm1::FetchEnded);
        QTest::keyClick(window_.get(), Qt::Key_F5);
        QVERIFY(ended.wait(30'000));
    }
    QStringList TakeMessages() { return std::exchange(messages_, {}); }
};

void ClientRefreshTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    server_ = std::make_unique<HttpTestServer>();
    messages_.clear();
    previousSink_ = SetMessageBoxSink(
        [this](const MessageBoxRequest& request) { messages_ << Describe(request); });
}

void ClientRefreshTest::cleanup() {
    window_.reset();
    server_.reset();
    dir_.reset();
    SetMessageBoxSink(previousSink_);
    QCOMPARE(messages_, QStringList());
}

void ClientRefreshTest::changeKeepsTheMembersPlace_data() {
    QTest::addColumn<QByteArray>("changed");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("tagText");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<int>("scroll");

    // The member chose "оружие" (15 rows, 10 in view), scrolled down 5 rows and clicked
    // "Предмет 18".
    QTest::newRow("tag and item moved by new ones before them")
        << Catalogue({"зелья"}, {"Зелье 1", "Зелье 2", "Зелье 3"}) << 3 << "оружие" << 15 << 8 << 5;
    QTest::newRow("item before the highlighted one removed: scrolled as far as it goes")
        << Catalogue({}, {}, {4}) << 2 << "оружие" << 14 << 7 << 4;
    QTest::newRow("quantities changed")
        << Catalogue({}, {}, {}, true, 7) << 2 << "оружие" << 15 << 8 << 5;
    QTest::newRow("chosen tag gone: all items")
        << Catalogue({}, {}, {}, false) << 0 << "Все" << 30 << 17 << 5;
}

void ClientRefreshTest::changeKeepsTheMembersPlace() {
    QFETCH(QByteArray, changed);
    QFETCH(int, entry);
    QFETCH(QString, tagText);
    QFETCH(int, rows);
    QFETCH(int, currentRow);
    QFETCH(int, scroll);
    server_->Route("/c.ini", Serving(Catalogue({}, {}), "v1"));
    StoreUrl(Url("/c.ini"));
    TForm1& window = OpenWindow();
    ChooseFromList(*window.ComboBox1, 2);
    QCOMPARE(window.StringGrid1->RowCount(), 15);
    window.StringGrid1->verticalScrollBar()->setValue(5);
    ClickRow(*window.StringGrid1, 8);
    QCOMPARE(window.StringGrid1->Cell(0, 8), QStringLiteral("Предмет 18"));
    QCOMPARE(window.StringGrid1->verticalScrollBar()->value(), 5);

    server_->Route("/c.ini", Serving(changed, "v2"));
    CheckNow();

    QCOMPARE(QFile(CataloguePath()).size(), changed.size());
    QCOMPARE(window.ComboBox1->SelectedEntry(), entry);
    QCOMPARE(window.ComboBox1->currentText(), tagText);
    QCOMPARE(window.StringGrid1->RowCount(), rows);
    QCOMPARE(window.StringGrid1->CurrentRow(), currentRow);
    QCOMPARE(window.StringGrid1->Cell(0, currentRow), QStringLiteral("Предмет 18"));
    QCOMPARE(window.StringGrid1->verticalScrollBar()->value(), scroll);
    QVERIFY(!Sign()->isVisible());
    QVERIFY(window.isEnabled());
}

// A 304: the file keeps its inode and time, and the grid is not filled again.
void ClientRefreshTest::unchangedCatalogueIsNeitherWrittenNorListedAgain() {
    server_->Route("/c.ini", Serving(Catalogue({}, {}), "v1"));
    server_->RouteConditional("/c.ini", HttpReply("304 Not Modified", "", {"ETag: \"v1\""}));
    StoreUrl(Url("/c.ini"));
    TForm1& window = OpenWindow();
    ClickRow(*window.StringGrid1, 3);
    const QDateTime written = QFileInfo(CataloguePath()).lastModified();
    QSignalSpy reset(window.StringGrid1->model(), &QAbstractItemModel::modelReset);

    CheckNow();

    const std::vector<std::string> heads = server_->RequestHeads();
    QCOMPARE(heads.size(), std::size_t{2});
    QVERIFY(heads.back().find("If-None-Match: \"v1\"\r\n") != std::string::npos);
    QCOMPARE(QFileInfo(CataloguePath()).lastModified(), written);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(window.StringGrid1->CurrentRow(), 3);
    QVERIFY(!Sign()->isVisible());
}

// The listing stays, the sign says so, no box is shown; the next success takes the sign away.
void ClientRefreshTest::failedCheckShowsTheSignWithoutBox() {
    const QByteArray first = Catalogue({}, {});
    server_->Route("/c.ini", Serving(first, "v1"));
    StoreUrl(Url("/c.ini"));
    TForm1& window = OpenWindow();
    const QStringList listed = ShownRows(*window.StringGrid1);
    QVERIFY(!Sign()->isVisible());

    server_->Route("/c.ini", HttpReply("503 Service Unavailable", "busy"));
    CheckNow();

    QCOMPARE(TakeMessages(), QStringList());
    QVERIFY(Sign()->isVisible());
    QVERIFY(Sign()->text().startsWith(QStringLiteral("Каталог не обновлён, показана копия от ")));
    QCOMPARE(Sign()->toolTip(), "Error downloading URL: " + Url("/c.ini"));
    QCOMPARE(ShownRows(*window.StringGrid1), listed);
    QVERIFY(window.isEnabled());

    const QByteArray second = Catalogue({}, {}, {1});
    server_->Route("/c.ini", Serving(second, "v2"));
    CheckNow();

    QVERIFY(!Sign()->isVisible());
    QCOMPARE(window.StringGrid1->RowCount(), 29);
}

void ClientRefreshTest::failedStartUpShowsTheEarlierCopy_data() {
    QTest::addColumn<QString>("secondAddress");
    QTest::addColumn<bool>("shown");

    QTest::newRow("same address: the earlier copy with the sign") << "/c.ini" << true;
    QTest::newRow("another address: nothing") << "/other.ini" << false;
}

void ClientRefreshTest::failedStartUpShowsTheEarlierCopy() {
    QFETCH(QString, secondAddress);
    QFETCH(bool, shown);
    server_->Route("/c.ini", Serving(Catalogue({}, {}), "v1"));
    StoreUrl(Url("/c.ini"));
    const QStringList listed = ShownRows(OpenWindow().StringGrid1[0]);
    window_.reset();

    server_->Route("/c.ini", HttpReply("404 Not Found", "gone"));
    StoreUrl(Url(secondAddress.toStdString()));
    TForm1& window = OpenWindow();

    QCOMPARE(TakeMessages(), QStringList{FailedLoadMessage});
    QVERIFY(Sign()->isVisible());
    if (shown) {
        QCOMPARE(Entries(*window.ComboBox1), (QStringList{"Все", "броня", "оружие"}));
        QCOMPARE(ShownRows(*window.StringGrid1), listed);
        QVERIFY(
            Sign()->text().startsWith(QStringLiteral("Каталог не обновлён, показана копия от ")));
    } else {
        QCOMPARE(Entries(*window.ComboBox1), QStringList{"Все"});
        QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"  "});
        QCOMPARE(Sign()->text(), QStringLiteral("Каталог не загружен"));
    }
}

// The transfer and the inflating of a body of zeros beyond the program's bound (1 GiB) run on
// a worker: the window's events go on meanwhile, paint events among them.
void ClientRefreshTest::windowPaintsWhileLargeCompressedBodyArrives() {
    ScriptedReply bomb =
        HttpReply("200 OK", GzipOfZeros((std::int64_t{1} << 30) + 1), {"Content-Encoding: gzip"});
    bomb.dripBytes = 64 * 1024;
    bomb.dripInterval = std::chrono::milliseconds(5);
    server_->Route("/c.ini", bomb);
    StoreUrl(Url("/c.ini"));
    PaintCounter counter;
    int paintsWhileLoading = 0;
    QTimer repaint;
    connect(&repaint, &QTimer::timeout, this, [this, &counter, &paintsWhileLoading] {
        if (window_ && window_->Loading()) {
            paintsWhileLoading = counter.paints;
            window_->repaint();
        }
    });
    repaint.start(20);
    QTimer::singleShot(0, this, [this, &counter] {
        if (window_) {
            window_->installEventFilter(&counter);
        }
    });

    window_ = std::make_unique<TForm1>(dir_->path());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Loading(), 120'000);

    QCOMPARE(TakeMessages(), QStringList{FailedLoadMessage + "\nКаталог на сервере больше 1 ГиБ, "
                                                             "такой каталог программа не "
                                                             "загружает."});
    QVERIFY2(paintsWhileLoading >= 3, qPrintable(QString::number(paintsWhileLoading)));
    QCOMPARE(QFileInfo::exists(CataloguePath()), false);
}

void ClientRefreshTest::seesThreeSuccessivePublishes_data() {
    QTest::addColumn<StaticWebServer::Kind>("kind");
    QTest::addColumn<bool>("compressing");

    QTest::newRow("nginx") << StaticWebServer::Kind::Nginx << false;
    QTest::newRow("nginx with gzip") << StaticWebServer::Kind::Nginx << true;
    QTest::newRow("Apache") << StaticWebServer::Kind::Apache << false;
    // mod_deflate adds "-gzip" to the ETag: the date alone is asked about.
    QTest::newRow("Apache with mod_deflate") << StaticWebServer::Kind::Apache << true;
    QTest::newRow("lighttpd") << StaticWebServer::Kind::Lighttpd << false;
    QTest::newRow("lighttpd with mod_deflate") << StaticWebServer::Kind::Lighttpd << true;
}

// The keeper publishes three times while the client runs; between the publishes the client asks
// again and is told nothing changed. The files' times are set a minute apart, as publishes are.
void ClientRefreshTest::seesThreeSuccessivePublishes() {
    QFETCH(StaticWebServer::Kind, kind);
    QFETCH(bool, compressing);
    StaticWebServer server(kind, compressing);
    const QString published = server.Root() + "/c.ini";
    const qint64 start = QDateTime::currentSecsSinceEpoch() - 3600;
    const auto publish = [&](int version) {
        QFile file(published);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray bytes = Catalogue({}, {}, {}, true, version);
        QCOMPARE(file.write(bytes), bytes.size());
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(start + 60 * version),
                                 QFileDevice::FileModificationTime));
    };
    publish(1);
    StoreUrl(QString::fromStdString(server.Url("c.ini")));
    TForm1& window = OpenWindow();
    QCOMPARE(window.StringGrid1->Cell(1, 0), QStringLiteral("1"));

    for (const int version : {2, 3, 4}) {
        const QDateTime written = QFileInfo(CataloguePath()).lastModified();
        CheckNow();
        QCOMPARE(QFileInfo(CataloguePath()).lastModified(), written);
        publish(version);
        CheckNow();
        QCOMPARE(window.StringGrid1->Cell(1, 0), QString::number(version));
        QCOMPARE(window.StringGrid1->RowCount(), 30);
    }

    const QString full = compressing ? "200 gzip" : "200 -";
    QStringList answers;
    for (const std::string& answer : server.StopAndReadAnswers()) {
        answers << QString::fromStdString(answer);
    }
    QCOMPARE(answers, (QStringList{full, "304 -", full, "304 -", full, "304 -", full}));
    QVERIFY(!Sign()->isVisible());
}

void ClientRefreshTest::cacertKeyTrustsAGuildsOwnAuthority_data() {
    QTest::addColumn<bool>("written");

    QTest::newRow("cacert names the server's authority: listed") << true;
    QTest::newRow("no cacert: the certificate is refused") << false;
}

// An FTP server that demands TLS, its certificate signed by an authority of its own.
void ClientRefreshTest::cacertKeyTrustsAGuildsOwnAuthority() {
    QFETCH(bool, written);
    const VsftpdTestServer server(true);
    {
        QFile published(server.Root() + "/c.ini");
        QVERIFY(published.open(QIODevice::WriteOnly));
        const QByteArray bytes = Catalogue({}, {});
        QCOMPARE(published.write(bytes), bytes.size());
    }
    StoreUrl(QString::fromStdString(server.Url("c.ini")));
    if (written) {
        IniStore(dir_->filePath("cfg.ini")).WriteString("save", "cacert", server.CaFile());
    }

    TForm1& window = OpenWindow();

    QCOMPARE(TakeMessages(), written ? QStringList() : QStringList{FailedLoadMessage});
    QCOMPARE(window.StringGrid1->RowCount(), written ? 30 : 1);
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("no_proxy", "127.0.0.1,localhost");
    Application application(argc, argv, QStringLiteral("Клиент Ловарда"));
    ClientRefreshTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientrefresh.moc"
