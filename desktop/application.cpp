#include "application.h"

#include "errordisplay.h"

Application::Application(int& argc, char** argv, const QString& title) : QApplication(argc, argv) {
    // The name, not the display name: Linux window managers are given the display name
    // after every window title, which would change the captions.
    setApplicationName(title);
}

QString Application::Title() {
    return applicationName();
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowErrorDisplay(std::current_exception());
        return false;
    }
}

int Application::RunMainWindow(const std::function<int()>& createAndRun) {
    try {
        return createAndRun();
    } catch (...) {
        ShowErrorDisplay(std::current_exception());
        return 1;
    }
}
