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

// A cell as a spreadsheet must take it as text: one that starts with "=", "+", "-", "@", a tab,
// a carriage return, a backslash or an apostrophe gets a backslash before it. LibreOffice Calc
// and Gnumeric keep the backslash as it stands whatever the column's type, so the cell is text
// and never a formula or a number. An apostrophe would not do: Gnumeric takes a leading one
// away and Calc keeps it, so no reader could tell "'=x" escaped from a name "'=x"; for the same
// reason a name's own leading apostrophe is escaped.
QString EscapedCell(const QString& text);

// The text of a cell EscapedCell wrote: a backslash before one of the characters it escapes is
// dropped; any other cell is its own text.
QString UnescapedCell(const QString& cell);
