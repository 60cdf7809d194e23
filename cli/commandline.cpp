/*
 * Splits a command's arguments in one pass, left to right, into option values, leading arguments
 * and FILE. The constructor throws on the first argument that does not fit, and Value() then only
 * looks up what was stored.
 */
#include "commandline.h"

#include "operationerror.h"

#include <algorithm>

CommandLine::CommandLine(const QStringList& arguments, const std::vector<OptionSpec>& options,
                         int leadingArguments) {
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Leading places fill before FILE: with leadingArguments 1, "a b" gives Leading() "a" and
        // FILE "b". A lone "-" counts as a plain argument.
        if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            if (leading_.size() < leadingArguments) {
                leading_.append(argument);
                continue;
            }
            if (fileGiven_)
                throw OperationError(QStringLiteral("лишний аргумент «%1»").arg(argument));
            file_ = argument;
            fileGiven_ = true;
            continue;
        }
        // Only the first "=" splits, so "--tag=a=b" gives the value "a=b".
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = equals < 0 ? argument : argument.left(equals);
        const auto accepted = std::ranges::find(options, name, &OptionSpec::name);
        if (accepted == options.end())
            throw OperationError(QStringLiteral("неизвестный параметр «%1»").arg(name));
        if (accepted->valueName.isEmpty()) {
            if (equals >= 0)
                throw OperationError(QStringLiteral("параметр %1 не принимает значения").arg(name));
            values_[name] = QString();
        } else if (equals >= 0) {
            values_[name] = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is the value even when it begins with "--"; ++i keeps the loop
            // from reading it again.
            values_[name] = arguments[++i];
        } else {
            throw OperationError(
                QStringLiteral("параметру %1 нужно значение %2").arg(name, accepted->valueName));
        }
    }
}

QString CommandLine::Value(const QString& option, const QString& fallback) const {
    // The fallback serves an absent option only: "--format=" yields an empty string.
    const auto it = values_.find(option);
    return it == values_.end() ? fallback : it->second;
}
