#include "commands.h"

#include "catalogueexchange.h"
#include "inioutline.h"
#include "operationerror.h"
#include "toolfiles.h"

#include <QFileInfo>

int RunImport(const CommandLine& commandLine, Console& console) {
    if (!commandLine.Has(QStringLiteral("--csv")))
        throw OperationError(QStringLiteral("укажите, откуда загрузить: --csv ВХОД"));
    const QChar separator =
        SeparatorOption(commandLine.Value(QStringLiteral("--separator"), QStringLiteral(",")));
    const QString path = commandLine.File();
    // A missing catalogue is an empty one, as for the manager: the first import creates it.
    // Rows written in Windows-1251 into a file re-saved as UTF-8 would leave it in two
    // encodings at once; a UTF-16LE file the store writes back in UTF-16LE.
    const TextEncoding encoding =
        QFileInfo(path).exists() ? DetectEncoding(ReadCatalogue(path)) : TextEncoding::Windows1251;
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8WithBom)
        throw OperationError(
            QStringLiteral("%1: файл не в Windows-1251; сначала lovard-catalogue repair")
                .arg(path));

    const QString csvPath = commandLine.Value(QStringLiteral("--csv"));
    // A file that cannot be read names itself; only the CSV's own faults need its name.
    const QByteArray csv = ReadInput(csvPath);
    std::vector<ImportRow> rows;
    try {
        rows = ReadItemCsv(csv, separator);
    } catch (const OperationError& error) {
        throw OperationError(csvPath + QStringLiteral(": ") + error.Text());
    }
    const QStringList refusals = ImportRefusals(rows, encoding);
    if (!refusals.isEmpty() && !commandLine.Has(QStringLiteral("--force"))) {
        for (const QString& refusal : refusals)
            console.Message(refusal);
        throw OperationError(
            QStringLiteral("каталог не изменён; --force сохранит строки с заменами"));
    }

    IniStore store(path);
    const int total = static_cast<int>(rows.size());
    try {
        ImportItems(store, rows,
                    commandLine.Has(QStringLiteral("--replace")) ? ImportMode::Replace
                                                                 : ImportMode::Append,
                    [&](int done) { console.Progress(QStringLiteral("Загрузка"), done, total); });
    } catch (const FileChangedError&) {
        throw OperationError(ChangedMeanwhile(path));
    } catch (const OperationError& error) {
        throw OperationError(QStringLiteral("каталог не изменён: %1").arg(error.Text()));
    }
    console.Message(QStringLiteral("загружено предметов: %1").arg(total));
    return kDone;
}
