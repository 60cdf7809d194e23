#include "commands.h"

#include "catalogueexchange.h"
#include "operationerror.h"
#include "toolfiles.h"

int RunExport(const CommandLine& commandLine, Console& console) {
    if (commandLine.Has(QStringLiteral("--html")))
        return RunExportHtml(commandLine, console);
    if (!commandLine.Has(QStringLiteral("--csv")))
        throw OperationError(
            QStringLiteral("укажите, куда выгрузить: --csv ВЫХОД или --html ВЫХОД"));
    const QChar separator =
        SeparatorOption(commandLine.Value(QStringLiteral("--separator"), QStringLiteral(",")));
    ReadCatalogue(commandLine.File());
    const IniStore store(commandLine.File());
    WriteOutput(commandLine.Value(QStringLiteral("--csv")), ExportCsv(store, separator));
    return kDone;
}
