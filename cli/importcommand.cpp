#include "commands.h"

#include "catalogueexchange.h"
#include "importrowstore.h"
#include "inioutline.h"
#include "itemworkbook.h"
#include "operationerror.h"
#include "systemreason.h"
#include "toolfiles.h"
#include "versionkeeper.h"

#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <optional>

int RunImport(const CommandLine& commandLine, Console& console) {
    const bool csvGiven = commandLine.Has(QStringLiteral("--csv"));
    const bool xlsxGiven = commandLine.Has(QStringLiteral("--xlsx"));
    if (csvGiven == xlsxGiven)
        throw OperationError(csvGiven ? QStringLiteral("за один раз загружается один вид")
                                      : QStringLiteral("укажите, откуда загрузить: --csv ВХОД "
                                                       "или --xlsx ВХОД"));
    std::optional<QChar> separator;
    if (commandLine.Has(QStringLiteral("--separator"))) {
        if (xlsxGiven)
            throw OperationError(QStringLiteral("--separator бывает только у --csv"));
        separator = SeparatorOption(commandLine.Value(QStringLiteral("--separator")));
    }
    const QString path = commandLine.File();
    // A mistyped name must not make a new catalogue unasked.
    const bool exists = QFileInfo(path).exists();
    if (!exists && !commandLine.Has(QStringLiteral("--create")))
        throw OperationError(
            QStringLiteral("%1: файл не найден; новый каталог создаёт --create").arg(path));
    // Rows written in Windows-1251 into a file re-saved as UTF-8 would leave it in two
    // encodings at once; a UTF-16LE file the store writes back in UTF-16LE. The file is judged
    // as check judges it.
    const TextEncoding encoding =
        exists ? CatalogueEncoding(ReadCatalogue(path)) : TextEncoding::Windows1251;
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8WithBom)
        throw OperationError(
            QStringLiteral("%1: файл не в Windows-1251; сначала lovard-catalogue repair "
                           "--from-utf8")
                .arg(path));

    const QString inputPath =
        commandLine.Value(csvGiven ? QStringLiteral("--csv") : QStringLiteral("--xlsx"));
    // A file that cannot be read names itself; only the input's own faults need its name.
    const QByteArray input = ReadInput(inputPath);
    // A CSV's rows are read one at a time, never held together: once to check the whole file,
    // then as the import asks for them. A workbook's sheet is read once, as it is unpacked,
    // its rows kept packed for the import to read again.
    ImportRowStore sheetRows;
    const auto visitRows = [&](const std::function<void(ImportRow&)>& visit) {
        if (!csvGiven) {
            sheetRows.Visit(visit);
            return;
        }
        VisitItemCsv(input, separator, visit);
    };
    std::size_t total = 0;
    QStringList refusals;
    try {
        const auto check = [&](ImportRow& row) {
            ++total;
            AppendImportRefusals(row, encoding, refusals);
        };
        if (csvGiven)
            visitRows(check);
        else
            VisitItemXlsx(input, [&](ImportRow& row) {
                check(row);
                sheetRows.Add(row);
            });
    } catch (const OperationError& error) {
        throw OperationError(inputPath + QStringLiteral(": ") + error.Text());
    }
    if (!refusals.isEmpty() && !commandLine.Has(QStringLiteral("--force"))) {
        for (const QString& refusal : refusals)
            console.Message(refusal);
        throw OperationError(
            QStringLiteral("каталог не изменён; --force сохранит строки с заменами"));
    }

    IniStore::Replacement replacement;
    try {
        replacement = StreamImportItems(
            path, KeepVersions(), total, visitRows,
            commandLine.Has(QStringLiteral("--replace")) ? ImportMode::Replace : ImportMode::Append,
            [&](int done) {
                console.Progress(QStringLiteral("Загрузка"), done, static_cast<int>(total));
            });
    } catch (const FileChangedError&) {
        throw OperationError(ChangedMeanwhile(path));
    } catch (const OperationError& error) {
        // The store words a refused write in the windows' English and without the reason; the
        // tool says it in Russian, with the reason where the folder shows it.
        if (!error.Text().startsWith(QLatin1String("Unable to write to ")))
            throw OperationError(QStringLiteral("каталог не изменён: %1").arg(error.Text()));
        const QString reason = dynamic_cast<const NoRoomError*>(&error) != nullptr
                                   ? SystemReason(ENOSPC)
                                   : FolderWriteReason(path);
        throw OperationError(QStringLiteral("%1: не удаётся записать%2; %3")
                                 .arg(path,
                                      reason.isEmpty() ? QString() : QStringLiteral(": ") + reason,
                                      exists ? QStringLiteral("каталог не изменён")
                                             : QStringLiteral("каталог не создан")));
    }
    console.Message(QStringLiteral("загружено предметов: %1").arg(total));
    if (const QString notKept = VersionNotKept(replacement.keeping); !notKept.isEmpty())
        console.Message(notKept);
    return kDone;
}
