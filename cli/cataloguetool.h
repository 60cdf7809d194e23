#pragma once

#include "commandline.h"
#include "console.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Exit statuses scripts rely on.
enum ExitStatus { kDone = 0, kProblemsFound = 1, kCouldNotRun = 2 };

// One subcommand: its name, what --help says about it, its options and what it runs.
struct Command {
    QString name;
    QString synopsis; // the arguments after the command's name
    QString summary;
    std::vector<OptionSpec> options;
    std::function<int(const CommandLine&, Console&)> run;
    int leadingArguments = 0; // arguments before FILE, such as publish's URL
};

// The program: picks the command named by the first argument and runs it. A failure that
// stops a command reaches the user as one message line and exit status 2.
class CatalogueTool {
public:
    explicit CatalogueTool(std::vector<Command> commands);
    int Run(const QStringList& arguments, Console& console) const;

private:
    QString Help() const;
    QString CommandHelp(const Command& command) const;

    std::vector<Command> commands_;
};
