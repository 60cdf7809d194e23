#include "commands.h"

#include "catalogueexchange.h"
#include "exporthtml.h"
#include "itemworkbook.h"
#include "operationerror.h"
#include "toolfiles.h"

#include <QFileInfo>

#include <functional>

namespace {

// Each format is an option naming its output file; one export writes one format.
struct ExportFormat {
    QString option;
    std::function<QByteArray(const IniStore&, const CommandLine&)> write;
};

const std::vector<ExportFormat>& ExportFormats() {
    static const std::vector<ExportFormat> formats = {
        {QStringLiteral("--csv"),
         [](const IniStore& store, const CommandLine& commandLine) {
             return ExportCsv(store, SeparatorOption(commandLine.Value(
                                         QStringLiteral("--separator"), QStringLiteral(","))));
         }},
        {QStringLiteral("--xlsx"),
         [](const IniStore& store, const CommandLine& commandLine) {
             return ExportXlsx(store, QFileInfo(commandLine.File()).lastModified());
         }},
        {QStringLiteral("--html"), ExportHtml},
    };
    return formats;
}

} // namespace

int RunExport(const CommandLine& commandLine, Console&) {
    const ExportFormat* chosen = nullptr;
    QStringList options;
    for (const ExportFormat& format : ExportFormats()) {
        options.append(format.option + QStringLiteral(" ВЫХОД"));
        if (!commandLine.Has(format.option))
            continue;
        if (chosen != nullptr)
            throw OperationError(QStringLiteral("за один раз выгружается один вид"));
        chosen = &format;
    }
    if (chosen == nullptr)
        throw OperationError(QStringLiteral("укажите, куда выгрузить: %1")
                                 .arg(options.join(QStringLiteral(" или "))));
    RequireCatalogue(commandLine.File());
    const IniStore store(commandLine.File());
    const QByteArray bytes = chosen->write(store, commandLine);
    WriteOutput(commandLine.Value(chosen->option), bytes);
    return kDone;
}
