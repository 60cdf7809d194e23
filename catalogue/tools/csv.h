#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// CSV as spreadsheets write it (RFC 4180): fields between separators, a field in double
// quotes may hold separators, line breaks and doubled quotes.

struct CsvRecord {
    int row = 0; // the spreadsheet's row number: records counted from 1, blank ones included
    QStringList fields;
};

// The records of the text, blank lines left out. Line ends CR LF, LF or CR. Throws
// OperationError naming the row of a quote left open or of text after a closing quote.
std::vector<CsvRecord> ParseCsv(QStringView text, QChar separator);

// One record with its CR LF: a field is quoted when it holds the separator, a quote or a
// line break, or starts or ends with a blank (which some spreadsheets would trim).
QString FormatCsvRecord(const QStringList& fields, QChar separator);
