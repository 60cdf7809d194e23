#include "commands.h"

#include "catalogueexchange.h"
#include "operationerror.h"
#include "toolfiles.h"

int RunExport(const CommandLine& commandLine, Console&) {
    if (!commandLine.Has(QStringLiteral("--csv")))
        throw OperationError(QStringLiteral("укажите, куда выгрузить: --csv ВЫХОД"));
    const QChar separator =
        SeparatorOption(commandLine.Value(QStringLiteral("--separator"), QStringLiteral(",")));
    ReadCatalogue(commandLine.File());
    const IniStore store(commandLine.File());
    WriteOutput(commandLine.Value(QStringLiteral("--csv")), ExportCsv(store, separator));
    return kDone;
}
