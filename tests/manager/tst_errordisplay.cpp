/*
 * Checks how an exception thrown in a handler, in an event or while the main window is made turns
 * into a message box. Two tests call ErrorDisplayText and ErrorText directly. One lets a real
 * QMessageBox open and answers it from a timer, and the rest hold a CapturedBoxes and compare the
 * requests it recorded. main makes one Application for the whole run, whose title is the caption
 * expected on the boxes.
 */
#include "application.h"
#include "capturedboxes.h"
#include "errordisplay.h"
#include "messagebox.h"
#include "operationerror.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>
#include <stdexcept>

namespace {

// Not derived from std::exception, so it has no what() to show.
struct NotAnError {};

// An object whose event handling fails, as a handler connected without a guard would.
class FailingReceiver : public QObject {
protected:
    bool event(QEvent* event) override {
        // Other events still reach QObject, so only the event posted by the test throws.
        if (event->type() == QEvent::User) {
            throw OperationError(QStringLiteral("Unable to write to /tmp/x/itembase.ini"));
        }
        return QObject::event(event);
    }
};

const QString Title = QStringLiteral("Менеджер Ловарда");

} // namespace

class ErrorDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void fullStopRule_data();
    void fullStopRule();
    void errorTextByKind();
    void realBoxShowsCaptionTextIconAndOk();
    void guardedHandlerEndsAndProgramGoesOn();
    void errorEscapingEventHandlerReachesDisplay();
    void errorInMainWindowCreationEndsProgram();
};

void ErrorDisplayTest::fullStopRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a full stop") << "abc"
                                             << "abc.";
    QTest::newRow("cyrillic letter gets a full stop") << "Ошибка записи"
                                                      << "Ошибка записи.";
    QTest::newRow("digit gets a full stop") << "9"
                                            << "9.";
    QTest::newRow("slash gets a full stop") << "a/"
                                            << "a/.";
    QTest::newRow("full stop stays single") << "abc."
                                            << "abc.";
    QTest::newRow("exclamation mark unchanged") << "abc!"
                                                << "abc!";
    // An error without a text relies on this: its box shows nothing rather than a lone full stop.
    QTest::newRow("empty text stays empty") << ""
                                            << "";
    // From here on the last character is no letter, digit or slash, so the text comes back as it
    // went in: "x " must not become "x .".
    QTest::newRow("trailing blank unchanged") << "x "
                                              << "x ";
    QTest::newRow("closing parenthesis unchanged") << "x)"
                                                   << "x)";
    QTest::newRow("hyphen unchanged") << "x-"
                                      << "x-";
    QTest::newRow("comma unchanged") << "x,"
                                     << "x,";
    QTest::newRow("line break unchanged") << "x\n"
                                          << "x\n";
}

void ErrorDisplayTest::fullStopRule() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ErrorDisplayText(text), shown);
}

void ErrorDisplayTest::errorTextByKind() {
    // The generic lambda takes the error by value, so the exception pointer holds exactly the type
    // named in the call.
    const auto textOf = [](auto error) { return ErrorText(std::make_exception_ptr(error)); };
    QCOMPARE(textOf(OperationError(QStringLiteral("Нет места"))), QStringLiteral("Нет места"));
    QCOMPARE(textOf(std::runtime_error("disk full")), QStringLiteral("disk full"));
    QCOMPARE(textOf(NotAnError{}), QString());
    QCOMPARE(textOf(42), QString());
}

void ErrorDisplayTest::realBoxShowsCaptionTextIconAndOk() {
    // Filled by the timer's lambda. They stay empty if no box came up, which differs from a box
    // with an empty text.
    std::optional<QString> caption, text;
    std::optional<QMessageBox::Icon> icon;
    std::optional<QMessageBox::StandardButtons> buttons;
    // Queued before the error is thrown: the modal box runs its own event loop, which fires the
    // timer while RunGuarded waits. Without the click on OK the test would hang.
    QTimer::singleShot(0, [&] {
        auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });

    RunGuarded(
        [] { throw OperationError(QStringLiteral("Unable to write to /srv/itembase.ini")); });

    QVERIFY2(caption.has_value(), "no message box was shown");
    QCOMPARE(*caption, Title);
    QCOMPARE(*text, QStringLiteral("Unable to write to /srv/itembase.ini."));
    QCOMPARE(*icon, QMessageBox::Critical);
    QCOMPARE(*buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void ErrorDisplayTest::guardedHandlerEndsAndProgramGoesOn() {
    const CapturedBoxes boxes;
    QPushButton button;
    int reachedAfterError = 0;
    int clicks = 0;
    // The first click throws before the last line, the second runs through: two clicks, one pass
    // to the end and one box.
    QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&] {
        ++clicks;
        if (clicks == 1) {
            throw NotAnError{};
        }
        ++reachedAfterError;
    }));

    button.click();
    button.click();

    QCOMPARE(clicks, 2);
    QCOMPARE(reachedAfterError, 1);
    const QList<MessageBoxRequest> expected{{MessageIcon::Error, Title, QString()}};
    QVERIFY(boxes.shown == expected);
}

void ErrorDisplayTest::errorEscapingEventHandlerReachesDisplay() {
    const CapturedBoxes boxes;
    FailingReceiver receiver;

    // postEvent takes ownership of the event, so it must come from the heap. sendPostedEvents
    // delivers it within the call, so the box is recorded before the comparison.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&receiver);

    const QList<MessageBoxRequest> expected{
        {MessageIcon::Error, Title, QStringLiteral("Unable to write to /tmp/x/itembase.ini.")}};
    QVERIFY(boxes.shown == expected);
}

void ErrorDisplayTest::errorInMainWindowCreationEndsProgram() {
    const CapturedBoxes boxes;
    auto* const application = qobject_cast<Application*>(QCoreApplication::instance());
    QVERIFY(application);

    // The return type is written out because a lambda that only throws would be deduced to return
    // void. Run has to report the error and return 1 although it never got a window.
    const int exitCode = application->Run(
        []() -> std::unique_ptr<QWidget> { throw std::runtime_error("cannot start"); });

    QCOMPARE(exitCode, 1);
    const QList<MessageBoxRequest> expected{
        {MessageIcon::Error, Title, QStringLiteral("cannot start.")}};
    QVERIFY(boxes.shown == expected);
}

int main(int argc, char* argv[]) {
    // Must come before Application is made, since Qt loads its platform plugin then. A platform
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As the program starts: its plain name for the desktop, its title for the captions.
    Application application(argc, argv, Title, QStringLiteral("lovard-manager"));
    ErrorDisplayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errordisplay.moc"
