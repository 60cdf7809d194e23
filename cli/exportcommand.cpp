/*
 * Exports the catalogue in the one format whose option was given. RunExport looks the option up in
 * a fixed table, opens the catalogue, and has WriteOutput run the format's function with a writer
 * for the pieces. A new format is one more entry in the table, plus its option in ToolCommands().
 */
#include "commands.h"

#include "catalogueexchange.h"
#include "exporthtml.h"
#include "itemworkbook.h"
#include "operationerror.h"
#include "toolfiles.h"

#include <QFileInfo>

#include <functional>

namespace {

// Each format is an option naming its output file; one export writes one format, giving its
// bytes to the writer a piece at a time where it can make them so.
struct ExportFormat {
    QString option;
    std::function<void(const IniStore&, const CommandLine&, const PieceWriter&)> write;
};

// Built once and kept for the whole run, so the pointer RunExport takes into it stays valid.
const std::vector<ExportFormat>& ExportFormats() {
    static const std::vector<ExportFormat> formats = {
        {QStringLiteral("--csv"),
         [](const IniStore& store, const CommandLine& commandLine, const PieceWriter& write) {
             ExportCsv(store,
                       SeparatorOption(
                           commandLine.Value(QStringLiteral("--separator"), QStringLiteral(","))),
                       write);
         }},
        {QStringLiteral("--xlsx"),
         [](const IniStore& store, const CommandLine& commandLine, const PieceWriter& write) {
             // The workbook gets the catalogue file's modification time, not the time of the
             // export.
             ExportXlsx(store, QFileInfo(commandLine.File()).lastModified(), write);
         }},
        {QStringLiteral("--html"),
         [](const IniStore& store, const CommandLine& commandLine, const PieceWriter& write) {
             ExportHtml(store, commandLine, write);
         }},
    };
    return formats;
}

} // namespace

int RunExport(const CommandLine& commandLine, Console&) {
    const ExportFormat* chosen = nullptr;
    QStringList options;
    for (const ExportFormat& format : ExportFormats()) {
        // Collected before the check below, so that when no format was chosen the error can name
        // them all.
        options.append(format.option + QStringLiteral(" ВЫХОД"));
        if (!commandLine.Has(format.option))
            continue;
        // Two formats, such as --csv with --html, are refused before the catalogue is opened or
        // output begins.
        if (chosen != nullptr)
            throw OperationError(QStringLiteral("за один раз выгружается один вид"));
        chosen = &format;
    }
    if (chosen == nullptr)
        throw OperationError(QStringLiteral("укажите, куда выгрузить: %1")
                                 .arg(options.join(QStringLiteral(" или "))));
    RequireCatalogue(commandLine.File());
    const IniStore store(commandLine.File());
    WriteOutput(commandLine.Value(chosen->option),
                [&](const PieceWriter& write) { chosen->write(store, commandLine, write); });
    return kDone;
}
