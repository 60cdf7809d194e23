#include "itemworkbook.h"

#include "workbookreader.h"
#include "workbookwriter.h"

#include <QRegularExpression>

namespace {

// Doubles hold every whole number of 15 digits exactly, and spreadsheets show them in full.
bool IsPlainWholeNumber(const QString& quantity) {
    static const QRegularExpression number(QStringLiteral("^(0|-?[1-9][0-9]{0,14})$"));
    return number.match(quantity).hasMatch();
}

} // namespace

QByteArray ExportXlsx(const IniStore& store, const QDateTime& created) {
    QByteArray bytes;
    ExportXlsx(store, created, [&](const QByteArray& piece) { bytes += piece; });
    return bytes;
}

void ExportXlsx(const IniStore& store, const QDateTime& created,
                const std::function<void(const QByteArray&)>& write) {
    // Each item's cells go to the workbook as they are read: no listing is held beside it.
    WriteWorkbook(
        QStringLiteral("Предметы"), ItemColumns(),
        [&](const SheetRowSink& sink) {
            VisitItemCells(store, [&](const QStringList& cells) {
                sink({{cells[0], false},
                      {cells[1], IsPlainWholeNumber(cells[1])},
                      {cells[2], false}});
            });
        },
        created, write);
}

std::vector<ImportRow> ReadItemXlsx(const QByteArray& bytes) {
    return ItemRecords(ReadFirstSheet(bytes, static_cast<int>(ItemColumns().size())),
                       QStringLiteral("XLSX"), u',');
}

void VisitItemXlsx(const QByteArray& bytes, const std::function<void(ImportRow&)>& visit) {
    VisitItemRecords(
        [&](const std::function<void(CsvRecord&)>& record) {
            VisitFirstSheet(bytes, static_cast<int>(ItemColumns().size()), record);
        },
        QStringLiteral("XLSX"), u',', visit);
}
