#pragma once

#include "inioutline.h"
#include "inistore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Items as spreadsheet rows: columns name, quantity, tags; the tags joined as the editor's
// tag line joins them (", ").

// The listing of every item, in number order, as UTF-8 CSV with a byte-order mark (so that
// spreadsheet programs take the Cyrillic right) and CR LF line ends.
QByteArray ExportCsv(const IniStore& store, QChar separator);

struct ImportRow {
    int row = 0; // the spreadsheet's row number
    QString name;
    QString quantity;
    QString tagLine;
};

// The item rows of a CSV file: UTF-8 with or without a byte-order mark, the header
// name,quantity,tags (in any letter case), three fields per row. Throws OperationError
// naming the row of a bad header, a wrong number of fields, an open quote, or text that
// is not UTF-8.
std::vector<ImportRow> ReadItemCsv(const QByteArray& bytes, QChar separator);

// Why rows cannot be stored as they stand in a catalogue of that encoding, one line each with
// its row number: a line break in a field (stored as a blank), a character Windows-1251
// cannot hold (stored as "?"; a UTF-16LE catalogue holds them all), a value longer than a
// read gives back.
QStringList ImportRefusals(const std::vector<ImportRow>& rows, TextEncoding catalogue);

enum class ImportMode { Append, Replace };

// Adds every row as a new item through the editor's save, so tags are registered the same
// way; Replace first removes every item (the global tag list stays, as it only grows).
// All or nothing: one replacement of the file, made only if the file is still the one read at
// the start (else FileChangedError); throws OperationError and leaves the file as it was when
// it cannot be written. progress is told the number of rows stored so far.
void ImportItems(IniStore& store, const std::vector<ImportRow>& rows, ImportMode mode,
                 const std::function<void(int)>& progress = {});
