#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One-sheet workbooks (.xlsx) for spreadsheet programs, written with libxlsxwriter, whose
// headers stay in the .cpp.

struct SheetCell {
    QString text;
    bool number = false; // a number cell; text must then be a plain decimal whole number
};

// The bytes of a workbook of one sheet: the header row in bold and frozen, then the rows.
// Text cells are string cells formatted as text, so no spreadsheet converts them or runs one as
// a formula; number cells are numbers. Each column is as wide as its widest cell, at most
// kWidestColumn characters. Throws OperationError when a row or a text does not fit a
// worksheet, or the temporary file the library writes through fails. created, when valid, is the
// workbook's creation date (whole seconds); the same rows and date always give the same bytes.
// Without it the library stamps the present moment.
QByteArray WriteWorkbook(const QString& sheetName, const QStringList& header,
                         const std::vector<std::vector<SheetCell>>& rows,
                         const QDateTime& created = {});

// The same workbook with its rows given one at a time (rows hands each to the sink it is
// given) and its bytes given to write a piece at a time, so that neither the rows' texts nor
// the workbook are held beside what the library keeps of the sheet. Throws as above, before
// anything is given to write.
using SheetRowSink = std::function<void(const std::vector<SheetCell>&)>;
void WriteWorkbook(const QString& sheetName, const QStringList& header,
                   const std::function<void(const SheetRowSink&)>& rows, const QDateTime& created,
                   const std::function<void(const QByteArray&)>& write);

inline constexpr int kWidestColumn = 100;
