#include "commands.h"

#include "cataloguerepair.h"
#include "operationerror.h"
#include "toolfiles.h"

int RunRepair(const CommandLine& commandLine, Console& console) {
    const QString path = commandLine.File();
    const IniOutline outline(ReadCatalogue(path));
    console.Progress(QStringLiteral("Починка"), 1, 3);
    const RepairPlan plan = PlanRepair(outline);
    console.Progress(QStringLiteral("Починка"), 2, 3);
    const bool force = commandLine.Has(QStringLiteral("--force"));
    if (!plan.unencodable.isEmpty() && !force) {
        for (const QString& line : plan.unencodable)
            console.Message(line);
        throw OperationError(
            QStringLiteral("в Windows-1251 нет этих знаков; --force заменит их на «?»"));
    }
    QString text;
    for (const QString& change : plan.changes)
        text += change + u'\n';
    for (const QString& line : plan.unencodable)
        text += line + QStringLiteral(": заменён на «?»\n");
    console.Write(text.toUtf8());
    if (!plan.NeedsWriting()) {
        console.Message(QStringLiteral("каталог в порядке, чинить нечего"));
        return kDone;
    }
    if (commandLine.Has(QStringLiteral("--dry-run"))) {
        console.Message(QStringLiteral("пробный запуск: файл не изменён"));
        return kDone;
    }
    const QString backup = BackUp(path);
    ReplaceCatalogue(path, plan.bytes);
    console.Progress(QStringLiteral("Починка"), 3, 3);
    console.Message(QStringLiteral("каталог исправлен, прежний сохранён в %1").arg(backup));
    return kDone;
}
