#pragma once

#include "csv.h"
#include "inioutline.h"
#include "inistore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// Items as spreadsheet rows: columns name, quantity, tags; the tags joined as the editor's
// tag line joins them (", ").

// The spreadsheet's columns, its header row: name, quantity, tags.
const QStringList& ItemColumns();

// The listing of every item, in number order, as its cells: name, quantity, and the tags
// joined as the editor's tag line.
std::vector<QStringList> ItemCells(const IniStore& store);

// The same cells given to visit one item at a time, so that the listing of a large catalogue
// is never held whole.
void VisitItemCells(const IniStore& store, const std::function<void(const QStringList&)>& visit);

// The listing of every item, in number order, as UTF-8 CSV with a byte-order mark (so that
// spreadsheet programs take the Cyrillic right) and CR LF line ends; each cell escaped by
// EscapedCell, so that no spreadsheet reads one as a formula.
QByteArray ExportCsv(const IniStore& store, QChar separator);

// The same CSV given to write a piece at a time: the mark with the header, then each item's
// record.
void ExportCsv(const IniStore& store, QChar separator,
               const std::function<void(const QByteArray&)>& write);

struct ImportRow {
    int row = 0; // the spreadsheet's row number
    QString name;
    QString quantity;
    QStringList tags;
};

// The tags of a spreadsheet cell as its user writes them: separated by commas, blanks
// (spaces, tabs, line breaks) around each dropped, empty ones skipped; so "оружие,броня" is
// two tags and an empty cell none.
QStringList CellTags(const QString& cell);

// The item rows of a CSV file: UTF-8 with or without a byte-order mark, each cell read by
// UnescapedCell, then as ItemRecords reads them. Without a separator it is the one a first line
// "sep=X" names (that line is skipped), else the one the header is written with, else ",".
// Throws OperationError as ItemRecords does, and naming the row of an open quote, or for text
// that is not UTF-8; when the header is written with another separator the message names it.
std::vector<ImportRow> ReadItemCsv(const QByteArray& bytes,
                                   std::optional<QChar> separator = std::nullopt);
// The same rows given to visit one at a time as the text is read a piece at a time, so that
// neither the decoded text nor the rows are held whole. Throws as ReadItemCsv does, and only
// once the whole text is read, some rows having been visited by then; a caller that must not
// act on a file that is refused reads it once to check and again to act.
void VisitItemCsv(const QByteArray& bytes, std::optional<QChar> separator,
                  const std::function<void(ImportRow&)>& visit);

// The item rows of a sheet's rows, whatever the file: the first is the header
// name,quantity,tags (in any letter case), each other has three fields, the tags read by
// CellTags. Throws OperationError for a sheet without rows (naming the kind of file), naming the
// row of a bad header (its fields shown joined by separator) or of a wrong number of fields.
std::vector<ImportRow> ItemRecords(std::vector<CsvRecord> records, const QString& kind,
                                   QChar separator);

// Why rows cannot be stored as they stand in a catalogue of that encoding, one line each with
// its row number: a line break in a field (stored as a blank), a character Windows-1251
// cannot hold (stored as "?"; a UTF-16LE catalogue holds them all), a value longer than a
// read gives back, a tag with a comma, which no tag line can hold (stored without it).
QStringList ImportRefusals(const std::vector<ImportRow>& rows, TextEncoding catalogue);
// The same for one row, appended to refusals.
void AppendImportRefusals(const ImportRow& row, TextEncoding catalogue, QStringList& refusals);

enum class ImportMode { Append, Replace };

// Adds every row as a new item through the editor's save, so tags are registered the same
// way, a tag's commas dropped (see ImportRefusals); Replace first removes every item (the
// global tag list stays, as it only grows). All or nothing: one replacement of the file, made
// only if the file is still the one read at the start (else FileChangedError); throws
// OperationError and leaves the file as it was when it cannot be written. progress is told the
// number of rows stored so far.
void ImportItems(IniStore& store, const std::vector<ImportRow>& rows, ImportMode mode,
                 const std::function<void(int)>& progress = {});
// The same for rowCount rows that rows gives to the visitor it is handed, one at a time and
// the same each time, so that they are never held together.
void ImportItems(IniStore& store, std::size_t rowCount,
                 const std::function<void(const std::function<void(ImportRow&)>&)>& rows,
                 ImportMode mode, const std::function<void(int)>& progress = {});
