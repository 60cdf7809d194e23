#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// An option a command accepts: a flag, or one taking a value ("--tag TAG" or "--tag=TAG").
struct OptionSpec {
    QString name;      // with the leading "--"
    QString valueName; // empty for a flag
    QString help;
};

// A command's arguments, checked against its options. Throws OperationError on an unknown
// option, a missing value, or more than one FILE.
class CommandLine {
public:
    // The first leadingArguments arguments that are not options go to Leading(), before FILE.
    CommandLine(const QStringList& arguments, const std::vector<OptionSpec>& options,
                int leadingArguments = 0);

    bool Has(const QString& option) const { return values_.contains(option); }
    QString Value(const QString& option, const QString& fallback = QString()) const;
    // The catalogue file: the one argument that is not an option, itembase.ini by default.
    QString File() const { return file_; }
    // Whether FILE was given rather than taken by default.
    bool FileGiven() const { return fileGiven_; }
    // Arguments a command takes before FILE (publish's URL); fewer when fewer were given.
    const QStringList& Leading() const { return leading_; }

private:
    std::map<QString, QString> values_;
    QString file_ = QStringLiteral("itembase.ini");
    bool fileGiven_ = false;
    QStringList leading_;
};
