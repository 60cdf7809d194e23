/*
 * Turns an exception into a modal message: ShowErrorDisplay takes its text from ErrorText, ends it
 * through ErrorDisplayText and hands it to ShowMessageBox with the shared caption. RunGuarded
 * feeds it whatever a handler throws. The caption is one static value without a lock.
 */
#include "errordisplay.h"

#include "messagebox.h"
#include "operationerror.h"

#include <QChar>
#include <QCoreApplication>

#include <optional>

namespace {

std::optional<QString>& Caption() {
    static std::optional<QString> caption;
    return caption;
}

} // namespace

QString ErrorDisplayText(const QString& errorText) {
    // "Failed!" ends in code 33, not above the full stop's 46, and stays; "Disk full" ends in 108
    // and gains one.
    if (errorText.isEmpty() || errorText.back().unicode() <= QChar(u'.').unicode()) {
        return errorText;
    }
    return errorText + u'.';
}

QString ErrorText(const std::exception_ptr& error) {
    try {
        // Rethrowing a null pointer is undefined, so ShowErrorDisplay tests for null before
        // calling.
        std::rethrow_exception(error);
    } catch (const OperationError& operationError) {
        return operationError.Text();
    } catch (const std::exception& otherError) {
        return QString::fromUtf8(otherError.what());
    } catch (...) {
        return {};
    }
}

void SetErrorDisplayCaption(const QString& caption) {
    Caption() = caption;
}

void ShowErrorDisplay(const std::exception_ptr& error) noexcept {
    try {
        ShowMessageBox(MessageBoxRequest{MessageIcon::Error,
                                         Caption().value_or(QCoreApplication::applicationName()),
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
