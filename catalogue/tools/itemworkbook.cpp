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
    std::vector<std::vector<SheetCell>> rows;
    for (const QStringList& cells : ItemCells(store))
        rows.push_back(
            {{cells[0], false}, {cells[1], IsPlainWholeNumber(cells[1])}, {cells[2], false}});
    return WriteWorkbook(QStringLiteral("Предметы"), ItemColumns(), rows, created);
}

std::vector<ImportRow> ReadItemXlsx(const QByteArray& bytes) {
    return ItemRecords(ReadFirstSheet(bytes, static_cast<int>(ItemColumns().size())),
                       QStringLiteral("XLSX"), u',');
}
