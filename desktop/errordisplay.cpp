#include "errordisplay.h"

#include "application.h"
#include "messagebox.h"
#include "operationerror.h"

#include <QChar>

QString ErrorDisplayText(const QString& errorText) {
    if (errorText.isEmpty() || errorText.back().unicode() <= QChar(u'.').unicode()) {
        return errorText;
    }
    return errorText + u'.';
}

QString ErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationError& operationError) {
        return operationError.Text();
    } catch (const std::exception& otherError) {
        return QString::fromUtf8(otherError.what());
    } catch (...) {
        return {};
    }
}

void ShowErrorDisplay(const std::exception_ptr& error) noexcept {
    try {
        ShowMessageBox(MessageBoxRequest{MessageIcon::Error, Application::Title(),
                                         ErrorDisplayText(error ? ErrorText(error) : QString())});
    } catch (...) {
        // Nothing is left to show an error that arose while showing an error.
    }
}

void RunGuarded(const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        ShowErrorDisplay(std::current_exception());
    }
}
