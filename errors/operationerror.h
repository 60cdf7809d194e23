#pragma once

#include <QString>

#include <stdexcept>

// The error every operation of the programs raises; its text is what the user is shown
// by the default error display.
class OperationError : public std::runtime_error {
public:
    explicit OperationError(const QString& text)
        : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& Text() const { return text_; }

private:
    QString text_;
};
