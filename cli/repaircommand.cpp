#include "commands.h"

#include "cataloguerepair.h"
#include "operationerror.h"
#include "toolfiles.h"

int RunRepair(const CommandLine& commandLine, Console& console) {
    const QString path = commandLine.File();
    const QString stage = QStringLiteral("Починка");
    FileStamp read;
    // The file is repaired as the programs read it, in the encoding they read it in: only when
    // asked is a file that looks re-saved as UTF-8 read so and converted to Windows-1251, which
    // changes the names the windows show (check lists them).
    const bool fromUtf8 = commandLine.Has(QStringLiteral("--from-utf8"));
    const IniOutline outline(ReadCatalogue(path, &read),
                             fromUtf8 ? IniOutline::Reading::Guessed
                                      : IniOutline::Reading::AsTheProgramsRead);
    const TextEncoding guessed = outline.GuessedEncoding();
    const bool looksUtf8 = guessed == TextEncoding::Utf8 || guessed == TextEncoding::Utf8WithBom;
    if (fromUtf8 && !looksUtf8)
        console.Message(QStringLiteral("файл не похож на UTF-8: переводить нечего"));
    if (!fromUtf8 && looksUtf8)
        console.Message(QStringLiteral("файл похож на UTF-8, но окна читают его в Windows-1251 и "
                                       "так и оставлены; перевести: repair --from-utf8 (какие "
                                       "имена изменятся, скажет check)"));
    console.Progress(stage, 1, 3);
    const RepairMode mode =
        commandLine.Has(QStringLiteral("--reveal")) ? RepairMode::Reveal : RepairMode::KeepHidden;
    // The changes are only counted here and told once the file is written, and the repaired
    // file is made as it is written: neither is ever held whole.
    RepairPlan plan = PlanRepair(outline, mode, RepairChanges(), false);
    console.Progress(stage, 2, 3);
    if (!plan.unencodable.isEmpty() && !commandLine.Has(QStringLiteral("--force"))) {
        for (const QString& line : plan.unencodable)
            console.Message(line);
        throw OperationError(
            QStringLiteral("в Windows-1251 нет этих знаков; --force заменит их на «?»"));
    }
    if (!plan.NeedsWriting()) {
        console.Message(QStringLiteral("каталог в порядке, чинить нечего"));
        return kDone;
    }
    const bool dryRun = commandLine.Has(QStringLiteral("--dry-run"));
    QString backup;
    QString notKept;
    if (!dryRun) {
        RequireWritable(path);
        // The copy is taken under the lock, of the very file that was read and is replaced.
        const auto repaired = [&](const FilePieceSink& write) {
            WriteRepair(outline, mode, [&](std::string_view piece) { write(piece); });
        };
        notKept = VersionNotKept(
            ReplaceCatalogue(path, read, repaired, [&] { backup = BackUp(path); }).keeping);
        console.Progress(stage, 3, 3);
    }
    // The changes are results: printed once they are made, or would be made, one at a time.
    plan = RepairPlan();
    const RepairPlan told = PlanRepair(
        outline, mode, [&](const QString& change) { console.Write((change + u'\n').toUtf8()); },
        false);
    for (const QString& line : told.unencodable)
        console.Write((line + QStringLiteral(": заменён на «?»\n")).toUtf8());
    console.Message(dryRun
                        ? QStringLiteral("пробный запуск: файл не изменён")
                        : QStringLiteral("каталог исправлен, прежний сохранён в %1").arg(backup));
    if (!notKept.isEmpty())
        console.Message(notKept);
    return kDone;
}
