/*
 * Checks that scaling a design rectangle and the font gives whole pixels at three text sizes. Qt
 * Test runs the check once per data row, and main supplies the application object that widgets
 * need.
 */
#include "bevelpanel.h"
#include "formmetrics.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

// The windows are designed at 96 pixels per inch and grow with the system's text size.
class FormMetricsTest : public QObject {
    Q_OBJECT
private slots:
    void designPixelsFollowTheTextSize_data();
    void designPixelsFollowTheTextSize();
};

void FormMetricsTest::designPixelsFollowTheTextSize_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<int>("fontPixels");

    QTest::newRow("96 dpi") << 1.0 << QRect(24, 13, 102, 13) << 11;
    // Products round to the nearest pixel, halves upward: 102 * 1.25 = 127.5 gives 128, and 11 *
    // 1.25 = 13.75 gives 14.
    QTest::newRow("120 dpi") << 1.25 << QRect(30, 16, 128, 16) << 14;
    QTest::newRow("144 dpi") << 1.5 << QRect(36, 20, 153, 20) << 17;
}

void FormMetricsTest::designPixelsFollowTheTextSize() {
    QFETCH(double, scale);
    QFETCH(QRect, place);
    QFETCH(int, fontPixels);
    const FormMetrics metrics(scale);
    BevelPanel panel(Bevel::Raised, Bevel::Lowered, BevelEdge::Tile, nullptr);

    // The panel is the label's parent and deletes it on leaving scope.
    const QLabel* const label =
        metrics.Placed(new QLabel(QStringLiteral("Отобразить по тегу"), &panel), {24, 13, 102, 13});

    // Places are relative to the parent's client area, inside its bevel edge.
    QCOMPARE(label->geometry().translated(-panel.contentsRect().topLeft()), place);
    QCOMPARE(metrics.Font().pixelSize(), fontPixels);
}

int main(int argc, char* argv[]) {
    // Must precede QApplication, which picks its platform plugin when constructed; a non-empty
    // value from the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    FormMetricsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formmetrics.moc"
