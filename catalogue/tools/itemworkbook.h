#pragma once

#include "catalogueexchange.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <vector>

// Items as a workbook (.xlsx) for spreadsheet programs: the same columns, rows and rules as the
// CSV exchange, with cells typed so that nothing a spreadsheet converts reaches them.

// The listing of every item, in number order, as a one-sheet workbook: name and tags in text
// cells, the quantity a number cell where it is a plain whole number of at most 15 digits
// (which every spreadsheet holds exactly), else a text cell as it stands ("007", "много", "").
// created dates the workbook (the catalogue file's time, so one catalogue always gives the same
// bytes; see WriteWorkbook). Throws OperationError when the workbook cannot be written.
QByteArray ExportXlsx(const IniStore& store, const QDateTime& created = {});
// The same workbook given to write a piece at a time, the items read one at a time.
void ExportXlsx(const IniStore& store, const QDateTime& created,
                const std::function<void(const QByteArray&)>& write);

// The item rows of a workbook's first sheet, as ItemRecords reads them; a number cell gives
// its value in plain decimal. Throws OperationError as ReadFirstSheet and ItemRecords do.
std::vector<ImportRow> ReadItemXlsx(const QByteArray& bytes);
// The same rows given to visit one at a time as the sheet is read (VisitItemRecords), so that
// neither the sheet's rows nor the item rows are held together.
void VisitItemXlsx(const QByteArray& bytes, const std::function<void(ImportRow&)>& visit);
