/*
 * Dispatches a command line by its first argument, which is a general option or a command's name;
 * the remaining arguments are parsed against that command's options before its function runs. Run
 * returns the exit code: kDone for help and version, kCouldNotRun for a missing or unknown command
 * or an OperationError, otherwise the command's own result. The help texts are built from the same
 * command table that parsing uses.
 */
#include "cataloguetool.h"

#include "operationerror.h"

#include <algorithm>

#ifndef LOVARD_VERSION
#error "LOVARD_VERSION is set by the build"
#endif

CatalogueTool::CatalogueTool(std::vector<Command> commands) : commands_(std::move(commands)) {
    const OptionSpec help{QStringLiteral("--help"), {}, QStringLiteral("эта справка")};
    // Added to each command's own options, so that CommandLine is given it and CommandHelp lists
    // it.
    for (Command& command : commands_)
        command.options.push_back(help);
}

int CatalogueTool::Run(const QStringList& arguments, Console& console) const {
    // With no arguments value(0) is an empty string, reported below as a missing command.
    const QString first = arguments.value(0);
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        console.WriteLine(Help());
        return kDone;
    }
    if (first == QLatin1String("--version")) {
        console.WriteLine(QStringLiteral("lovard-catalogue " LOVARD_VERSION));
        return kDone;
    }
    const auto command = std::ranges::find(commands_, first, &Command::name);
    if (command == commands_.end()) {
        console.Message((first.isEmpty() ? QStringLiteral("не указана команда")
                                         : QStringLiteral("неизвестная команда «%1»").arg(first)) +
                        QStringLiteral(". Справка: lovard-catalogue --help"));
        return kCouldNotRun;
    }
    try {
        const CommandLine commandLine(arguments.mid(1), command->options,
                                      command->leadingArguments);
        if (commandLine.Has(QStringLiteral("--help"))) {
            console.WriteLine(CommandHelp(*command));
            return kDone;
        }
        return command->run(commandLine, console);
    } catch (const OperationError& error) {
        console.Message(error.Text());
        return kCouldNotRun;
    }
}

QString CatalogueTool::Help() const {
    QString text = QStringLiteral(
        "Использование: lovard-catalogue КОМАНДА [параметры] [ФАЙЛ]\n"
        "Работа с каталогом предметов; ФАЙЛ по умолчанию itembase.ini в текущей папке.\n\n"
        "Команды:\n");
    // Names are padded on the right to 10 characters: "check" gets five spaces. A longer name is
    // not cut.
    for (const Command& command : commands_)
        text += QStringLiteral("  %1%2\n").arg(command.name, -10).arg(command.summary);
    text += QStringLiteral(
        "\nlovard-catalogue КОМАНДА --help — справка по команде; --version — версия.\n"
        "Код выхода: 0 — готово, 1 — check нашёл нарушения, 2 — ошибка запуска или файла.");
    return text;
}

QString CatalogueTool::CommandHelp(const Command& command) const {
    QString text = QStringLiteral("Использование: lovard-catalogue %1 %2\n%3\n\nПараметры:\n")
                       .arg(command.name, command.synopsis, command.summary);
    for (const OptionSpec& option : command.options) {
        const QString shown =
            option.valueName.isEmpty() ? option.name : option.name + u' ' + option.valueName;
        text += QStringLiteral("  %1%2\n").arg(shown, -22).arg(option.help);
    }
    // Drops the last option's newline; the constructor's --help ensures there is at least one
    // option.
    text.chop(1);
    return text;
}
