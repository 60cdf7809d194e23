#pragma once

#include "csv.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

// The first sheet of a workbook (.xlsx) as written by spreadsheet programs and libxlsxwriter:
// the archive read with libzip, its XML with QXmlStreamReader.

// What the parts read from one workbook may unpack to, in all: a few bytes of a zip bomb
// cannot make the reader hold gigabytes.
inline constexpr std::int64_t kLargestUnpackedWorkbook = std::int64_t{256} << 20;

// The rows of the workbook's first sheet that hold a cell with text, in the sheet's order, each
// numbered as the sheet numbers it and holding exactly `columns` fields, from column A: an
// absent cell is an empty field. A shared or inline string is its text (_xHHHH_ escapes
// decoded), a number its value in plain decimal when whole ("7.0" and "7E+0" give "7"), else
// in the shortest form that reads back the same; a formula its last value. Throws
// OperationError when the bytes are no workbook, a part is missing or broken, the parts read
// unpack to more than unpackedLimit bytes, or a row has a value beyond `columns` (naming it).
std::vector<CsvRecord> ReadFirstSheet(const QByteArray& workbook, int columns,
                                      std::int64_t unpackedLimit = kLargestUnpackedWorkbook);
// The same rows given to visit one at a time as the sheet is read, so that they are never held
// together; throws as ReadFirstSheet does, some rows having been visited by then.
void VisitFirstSheet(const QByteArray& workbook, int columns,
                     const std::function<void(CsvRecord&)>& visit,
                     std::int64_t unpackedLimit = kLargestUnpackedWorkbook);
