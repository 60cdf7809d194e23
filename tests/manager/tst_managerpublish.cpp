#include "application.h"
#include "capturedboxes.h"
#include "itemgrid.h"
#include "labelededit.h"
#include "testservers.h"
#include "tform1.h"
#include "windowtesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <variant>

namespace {

const QString Title = QStringLiteral("Менеджер Ловарда");
// Generous: a loaded machine may take its time, and the first retry after a failure comes 5 s
// after it.
constexpr int kPatienceMs = 60'000;

// Gives a marker for a file that cannot be opened, so a missing copy differs from an empty one and
// a poll may start before the server has the file.
QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The manager with an address remembered beside its catalogue: each change it writes reaches
// the server by itself, the window never waiting for it.
class ManagerPublishTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void eachChangeReachesTheServer_data();
    void eachChangeReachesTheServer();
    void aFailureIsShownRetriedAndCleared();
    void closingDuringAPublishStopsIt();
    void withoutAnAddressNothingIsShown();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> home_;
    // Restored by cleanup, so the redirected HOME does not outlast the test.
    QByteArray previousHome_;
    std::unique_ptr<TForm1> window_;
    std::unique_ptr<CapturedBoxes> boxes_;

    QString CataloguePath() const { return dir_->filePath("itembase.ini"); }

    void Remember(const QString& url) {
        WriteFileBytes(dir_->filePath("publish.ini"),
                       AsStored(QStringLiteral("[publish]\nurl=%1\n").arg(url)));
    }
    TForm1& OpenWindow() {
        window_ = std::make_unique<TForm1>(dir_->path());
        return *window_;
    }
    void AddItem(const QString& name, const QString& quantity, const QString& tags) {
        Click(window_->Button4);
        ReplaceText(window_->LabeledEdit1, name);
        ReplaceText(window_->LabeledEdit2, quantity);
        ReplaceText(window_->LabeledEdit3, tags);
        Click(window_->Button5);
    }
    // Null when the window has no such label, which is expected without an address. With an
    // address the label exists but stays hidden until a publish fails.
    QLabel* PublishStatus() const { return window_->findChild<QLabel*>("PublishStatus"); }
};

void ManagerPublishTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid() && home_->isValid());
    previousHome_ = qgetenv("HOME");
    // Set before a window exists, so that a publish finds the .netrc written below and not the one
    // of the user who runs the tests.
    qputenv("HOME", home_->path().toLocal8Bit());
    // Keeps requests to the local servers away from a proxy set in the environment.
    qputenv("no_proxy", "127.0.0.1,localhost");
    const QString netrc = home_->filePath(".netrc");
    WriteFileBytes(netrc, "machine 127.0.0.1 login keeper password secret\n");
    // A file with a password is kept readable by its owner only.
    QFile::setPermissions(netrc, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    boxes_ = std::make_unique<CapturedBoxes>();
}

void ManagerPublishTest::cleanup() {
    // The window goes first, since a publish of its own may still be using the folders.
    window_.reset();
    boxes_.reset();
    qputenv("HOME", previousHome_);
    home_.reset();
    dir_.reset();
}

void ManagerPublishTest::eachChangeReachesTheServer_data() {
    QTest::addColumn<bool>("webDav");
    QTest::newRow("file://") << false;
    QTest::newRow("WebDAV") << true;
}

void ManagerPublishTest::eachChangeReachesTheServer() {
    QFETCH(bool, webDav);
    std::unique_ptr<WebDavTestServer> server;
    QTemporaryDir folder;
    QString published;
    if (webDav) {
        server = std::make_unique<WebDavTestServer>();
        Remember(QString::fromStdString(server->Url("dav/itembase.ini")));
        published = QDir(server->Root()).filePath("dav/itembase.ini");
    } else {
        published = folder.filePath("itembase.ini");
        Remember(QUrl::fromLocalFile(published).toString());
    }
    TForm1& window = OpenWindow();
    // Opening the window alone publishes nothing.
    QVERIFY(!QFile::exists(published));

    // The unary plus turns each lambda into a plain function pointer, which gives them one common
    // type for the list. Such lambdas cannot capture, so the test object is passed in.
    const auto changes = {
        +[](ManagerPublishTest& test) {
            test.AddItem(QStringLiteral("Меч"), QStringLiteral("2"), QStringLiteral("оружие"));
        },
        +[](ManagerPublishTest& test) {
            test.AddItem(QStringLiteral("Щит"), QStringLiteral("1"), QStringLiteral("броня"));
        },
        +[](ManagerPublishTest& test) {
            DoubleClickRow(*test.window_->StringGrid1, 1);
            ReplaceText(test.window_->LabeledEdit2, QStringLiteral("5"));
            Click(test.window_->Button5);
        },
        +[](ManagerPublishTest& test) {
            ClickRow(*test.window_->StringGrid1, 0);
            Click(test.window_->Button6);
        },
        +[](ManagerPublishTest& test) {
            // Ctrl+Z after the deletion is a change like the others: it has to rewrite the
            // catalogue and be published.
            QTest::keyClick(test.window_->StringGrid1, Qt::Key_Z, Qt::ControlModifier);
        },
    };
    int step = 0;
    for (const auto change : changes) {
        const QByteArray before = Bytes(CataloguePath());
        QElapsedTimer clock;
        clock.start();
        change(*this);
        // Without this check a change that wrote nothing could pass, as the two files would
        // already be equal, or both "<missing>" in the first step.
        QVERIFY2(Bytes(CataloguePath()) != before, "the change was not written");
        // The next change waits until this one has arrived, so each is seen to be published by
        // itself and not only together with a later one.
        QTRY_COMPARE_WITH_TIMEOUT(Bytes(published), Bytes(CataloguePath()), kPatienceMs);
        qInfo("change %d on the server %.3f s after it was written", ++step,
              static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    QVERIFY(PublishStatus()->isHidden());
    QVERIFY(boxes_->shown.isEmpty());
    QCOMPARE(window.windowTitle(), Title);
}

// The server refuses (its folder is not there yet): the window says so below the list, without a
// box and without moving a control, the catalogue keeps the change, and the publish is tried
// again until it succeeds, which clears the sign.
void ManagerPublishTest::aFailureIsShownRetriedAndCleared() {
    const WebDavTestServer server;
    Remember(QString::fromStdString(server.Url("dav/later/itembase.ini")));
    TForm1& window = OpenWindow();
    QVERIFY(PublishStatus() != nullptr);
    QVERIFY(PublishStatus()->isHidden());

    AddItem(QStringLiteral("Меч"), QStringLiteral("2"), QStringLiteral("оружие"));
    // The failed publish must leave these bytes alone, and the retry must deliver the same ones.
    const QByteArray saved = Bytes(CataloguePath());
    QTRY_VERIFY_WITH_TIMEOUT(PublishStatus()->isVisible(), kPatienceMs);
    // Only the beginning is compared, because the time of the next try differs from run to run.
    QVERIFY(PublishStatus()->text().startsWith(QStringLiteral("Не опубликовано, повтор в ")));
    QVERIFY2(PublishStatus()->toolTip().startsWith(
                 QStringLiteral("не удалось опубликовать %1: ")
                     .arg(QString::fromStdString(server.Url("dav/later/itembase.ini")))),
             qPrintable(PublishStatus()->toolTip()));
    QVERIFY(boxes_->shown.isEmpty());
    QCOMPARE(Bytes(CataloguePath()), saved);
    QCOMPARE(ShownRows(*window.StringGrid1), QStringList{"Меч 2 1"});
    // The sign stands in space no control of the window takes.
    for (QWidget* const control : window.findChildren<QWidget*>()) {
        // geometry() is relative to the parent, so only direct children of the window can be
        // compared with the label.
        if (control != PublishStatus() && control->parentWidget() == &window) {
            QVERIFY2(!control->geometry().intersects(PublishStatus()->geometry()),
                     qPrintable(control->objectName()));
        }
    }
    CheckControlPlace(window, QStringLiteral("Button8"), {}, {64, 268, 75, 25},
                      QStringLiteral("О программе"));
    const QImage shot = window.grab().toImage();
    // The picture is saved only when the variable names a file for it.
    if (!qEnvironmentVariableIsEmpty("LOVARD_SCREENSHOT")) {
        shot.save(qEnvironmentVariable("LOVARD_SCREENSHOT"));
    }

    // Now the folder exists. Nothing more is clicked, so the copy can only come from a retry.
    QVERIFY(QDir().mkpath(QDir(server.Root()).filePath("dav/later")));
    QTRY_COMPARE_WITH_TIMEOUT(Bytes(QDir(server.Root()).filePath("dav/later/itembase.ini")), saved,
                              kPatienceMs);
    // Waited for separately: the file can be complete on the server before the window learns that
    // the publish succeeded.
    QTRY_VERIFY_WITH_TIMEOUT(PublishStatus()->isHidden(), kPatienceMs);
    QVERIFY(boxes_->shown.isEmpty());
}

// A slow server is in the middle of taking the catalogue when the window is closed: the upload
// stops, leaving the server's copy as it was and no temporary file behind.
void ManagerPublishTest::closingDuringAPublishStopsIt() {
    // The throttle and a catalogue of over 2,000,000 bytes make the upload last long enough for
    // the window to be closed in the middle of it.
    const FtpTestServer server(FtpServerOptions{.throttle = 10'000});
    const QString published = QDir(server.Root()).filePath("itembase.ini");
    WriteFileBytes(published, "[global]\r\nqnt=0\r\n");
    QByteArray large = "[global]\r\nqnt=0\r\n";
    // The filler sections are not items, so the count of 0 stays right and the list is empty
    // although the file is large.
    for (int n = 0; large.size() < 2'000'000; ++n) {
        large += "[note" + QByteArray::number(n) + "]\r\ntext=" + QByteArray(40, 'x') + "\r\n";
    }
    WriteFileBytes(CataloguePath(), large);
    Remember(QString::fromStdString(server.Url("itembase.ini")));
    OpenWindow();
    AddItem(QStringLiteral("Меч"), QStringLiteral("2"), QStringLiteral("оружие"));
    // Two files mean that the upload has begun under a temporary name beside the old copy. Hidden
    // files are included, as that name may begin with a dot.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(server.Root()).entryList(QDir::Files | QDir::Hidden).size(), 2,
                              kPatienceMs);
    QElapsedTimer clock;
    clock.start();
    // Destroys the window while the upload runs; cleanup then finds window_ already empty.
    window_.reset();
    qInfo("closing the window during the upload took %.3f s",
          static_cast<double>(clock.nsecsElapsed()) / 1e9);
    QCOMPARE(Bytes(published), QByteArray("[global]\r\nqnt=0\r\n"));
    // The server may need a moment to remove the temporary file after the upload stops, so this is
    // polled, while the old copy must be intact at once.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(server.Root()).entryList(QDir::Files | QDir::Hidden),
                              QStringList{"itembase.ini"}, kPatienceMs);
}

void ManagerPublishTest::withoutAnAddressNothingIsShown() {
    OpenWindow();
    AddItem(QStringLiteral("Меч"), QStringLiteral("2"), QStringLiteral("оружие"));
    QCOMPARE(PublishStatus(), nullptr);
    // Saving an item must not create the address file by itself.
    QVERIFY(!QFile::exists(dir_->filePath("publish.ini")));
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The program name, not the title, names temporary folders: the servers' configurations take
    // no blanks in paths.
    Application application(argc, argv, Title, QStringLiteral("lovard-manager"));
    ManagerPublishTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_managerpublish.moc"
