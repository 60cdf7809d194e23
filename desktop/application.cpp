#include "application.h"

#include "errordisplay.h"
#include "programicon.h"

Application::Application(int& argc, char** argv, const QString& title, const QString& programName)
    : QApplication(argc, argv), title_(title) {
    // No display name is set: Linux window managers would be given it after every window
    // title that does not already end in it, message boxes' captions included.
    setApplicationName(programName.isEmpty() ? title : programName);
    setApplicationVersion(Version());
    SetErrorDisplayCaption(title);
    if (!programName.isEmpty()) {
        setDesktopFileName(programName);
        // Message boxes too, which have no icon of their own.
        setWindowIcon(ProgramIcon(programName));
    }
}

QString Application::Title() {
    if (const auto* const application = qobject_cast<Application*>(instance())) {
        return application->title_;
    }
    return applicationName();
}

QString Application::Version() {
    return QStringLiteral(LOVARD_VERSION);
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
