/*
 * Reads CSV text into records, writes a record as a CSV line, and marks cells a spreadsheet could
 * take for formulas. Quoting and the backslash are separate layers: ParseCsv and FormatCsvRecord
 * leave the backslash alone, so EscapedCell goes before formatting and UnescapedCell after
 * parsing.
 */
#include "csv.h"

#include "csvreader.h"

namespace {

bool Escapes(QChar first) {
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
           first == u'\r' || first == u'\\' || first == u'\'';
}

} // namespace

std::vector<CsvRecord> ParseCsv(QStringView text, QChar separator) {
    std::vector<CsvRecord> records;
    CsvReader reader(text, separator);
    // Next replaces the whole record, so one that was moved from can be passed in again.
    for (CsvRecord record; reader.Next(record);)
        records.push_back(std::move(record));
    return records;
}

QString FormatCsvRecord(const QStringList& fields, QChar separator) {
    QString line;
    for (qsizetype f = 0; f < fields.size(); ++f) {
        if (f > 0)
            line.append(separator);
        const QString& field = fields[f];
        const bool quoted =
            field.contains(separator) || field.contains(u'"') || field.contains(u'\r') ||
            field.contains(u'\n') ||
            (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
        if (!quoted) {
            line.append(field);
            continue;
        }
        line.append(u'"');
        // The field a"b goes out as "a""b".
        line.append(QString(field).replace(QStringLiteral("\""), QStringLiteral("\"\"")));
        line.append(u'"');
    }
    return line + QStringLiteral("\r\n");
}

QString EscapedCell(const QString& text) {
    return !text.isEmpty() && Escapes(text.front()) ? QChar(u'\\') + text : text;
}

QString UnescapedCell(const QString& cell) {
    // The second character is checked too: \=x gives =x, while \abc stays as it is.
    return cell.size() >= 2 && cell.front() == u'\\' && Escapes(cell[1]) ? cell.sliced(1) : cell;
}
