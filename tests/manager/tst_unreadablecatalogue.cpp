#include "application.h"
#include "capturedboxes.h"
#include "itemgrid.h"
#include "labelededit.h"
#include "messagebox.h"
#include "tform1.h"
#include "windowtesting.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

const QString Title = QStringLiteral("Менеджер Ловарда");

} // namespace

// The manager on a catalogue that is there but cannot be read. The whole test runs as a user
// who is not root (see main): root reads a file whatever its mode.
class UnreadableCatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startUpSaysWhyTheListIsEmpty_data();
    void startUpSaysWhyTheListIsEmpty();
    void aSaveIsRefusedAndTheFileKept();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> window_;
    std::unique_ptr<CapturedBoxes> boxes_;

    QString CataloguePath() const { return dir_->filePath("itembase.ini"); }
    void WriteUnreadable(const QByteArray& bytes) {
        WriteFileBytes(CataloguePath(), bytes);
        QCOMPARE(::chmod(QFile::encodeName(CataloguePath()), 0200), 0);
    }
};

void UnreadableCatalogueTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    boxes_ = std::make_unique<CapturedBoxes>();
}

void UnreadableCatalogueTest::cleanup() {
    window_.reset();
    ::chmod(QFile::encodeName(CataloguePath()), 0600);
    dir_.reset();
    boxes_.reset();
}

void UnreadableCatalogueTest::startUpSaysWhyTheListIsEmpty_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("write-only file: one message, empty list")
        << 0200 << QStringList{"Unable to read %1."} << QStringList{"  "};
    QTest::newRow("readable file: no message") << 0600 << QStringList{} << QStringList{"Меч 2 1"};
    QTest::newRow("missing file: no message") << 0 << QStringList{} << QStringList{"  "};
}

void UnreadableCatalogueTest::startUpSaysWhyTheListIsEmpty() {
    QFETCH(int, mode);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, rows);
    if (mode != 0) {
        WriteFileBytes(CataloguePath(),
                       AsStored("[global]\nqnt=1\n[item1]\nnum=1\nname=Меч\nqnt=2\n"));
        QCOMPARE(::chmod(QFile::encodeName(CataloguePath()), static_cast<mode_t>(mode)), 0);
    }
    window_ = std::make_unique<TForm1>(dir_->path());
    QStringList texts;
    for (const MessageBoxRequest& request : boxes_->shown) {
        QCOMPARE(request.icon, MessageIcon::Error);
        QCOMPARE(request.caption, Title);
        texts << request.text;
    }
    for (QString& each : shown) {
        each = each.arg(CataloguePath());
    }
    QCOMPARE(texts, shown);
    QCOMPARE(ShownRows(*window_->StringGrid1), rows);
}

void UnreadableCatalogueTest::aSaveIsRefusedAndTheFileKept() {
    const QByteArray original = AsStored("[global]\nqnt=1\n[item1]\nnum=1\nname=Меч\nqnt=2\n");
    WriteUnreadable(original);
    window_ = std::make_unique<TForm1>(dir_->path());
    boxes_->shown.clear();
    Click(window_->Button4);
    ReplaceText(window_->LabeledEdit1, QStringLiteral("Лук"));
    ReplaceText(window_->LabeledEdit2, QStringLiteral("1"));
    Click(window_->Button5);
    QCOMPARE(boxes_->shown.size(), 1);
    QCOMPARE(boxes_->shown[0].text, "Unable to write to " + CataloguePath() + ".");
    QCOMPARE(::chmod(QFile::encodeName(CataloguePath()), 0600), 0);
    QFile file(CataloguePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), original);
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        return 1;
    }
    Application application(argc, argv, Title);
    UnreadableCatalogueTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unreadablecatalogue.moc"
