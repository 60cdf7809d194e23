#pragma once

#include "operationerror.h"

#include <QString>

#include <functional>

// The text of the OperationError the action throws, or "<no error>" when it throws none.
inline QString ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const OperationError& error) {
        return error.Text();
    }
    return QStringLiteral("<no error>");
}
