#pragma once

#include <QApplication>
#include <QString>

#include <functional>
#include <memory>

// The program's application object: its title captions the default error display, and
// errors that escape an event handler end up in that display instead of ending the program.
class Application : public QApplication {
    Q_OBJECT
public:
    // programName is the plain name the desktop knows the program by: its executable, desktop
    // entry, icon and window class. Without one the title stands in for it.
    Application(int& argc, char** argv, const QString& title, const QString& programName = {});

    // The title given at construction.
    static QString Title();

    // The version of the build, as "0.3".
    static QString Version();

    // Creates the main window with makeWindow and runs the event loop until it closes.
    // An error escaping the window's creation is shown by the default error display, and
    // the program ends with exit code 1.
    template <class MakeWindow> int Run(MakeWindow makeWindow) {
        return RunMainWindow([&makeWindow]() {
            const auto mainWindow = makeWindow();
            return exec();
        });
    }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    int RunMainWindow(const std::function<int()>& createAndRun);

    QString title_;
};
