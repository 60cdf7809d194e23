#pragma once

#include "catalogueimport.h"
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
// The same rows given to visit one at a time as records gives each record to the visitor it is
// handed, so that neither are held together. Throws what ItemRecords would, once every record
// is given, the rows before the fault having been visited by then.
void VisitItemRecords(const std::function<void(const std::function<void(CsvRecord&)>&)>& records,
                      const QString& kind, QChar separator,
                      const std::function<void(ImportRow&)>& visit);

// Why rows cannot be stored as they stand in a catalogue of that encoding, one line each with
// its row number: a line break in a field (stored as a blank), a character Windows-1251
// cannot hold (stored as "?"; a UTF-16LE catalogue holds them all), a value longer than a
// read gives back, a tag with a comma, which no tag line can hold (stored without it).
QStringList ImportRefusals(const std::vector<ImportRow>& rows, TextEncoding catalogue);
// The same for one row, appended to refusals.
void AppendImportRefusals(const ImportRow& row, TextEncoding catalogue, QStringList& refusals);
