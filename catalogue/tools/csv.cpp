#include "csv.h"

#include "operationerror.h"

namespace {

bool Escapes(QChar first) {
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
           first == u'\r' || first == u'\\' || first == u'\'';
}

} // namespace

std::vector<CsvRecord> ParseCsv(QStringView text, QChar separator) {
    std::vector<CsvRecord> records;
    CsvRecord record{1, {}};
    QString field;
    bool fieldStarted = false; // the record has text, a separator or a quoted field
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto endRecord = [&] {
        if (fieldStarted || !field.isEmpty()) {
            record.fields.append(field);
            records.push_back(std::move(record));
        }
        record = CsvRecord{record.row + 1, {}};
        field.clear();
        fieldStarted = false;
    };
    while (i < n) {
        const QChar c = text[i];
        if (c == u'"' && field.isEmpty()) {
            const int startRow = record.row;
            ++i;
            for (;;) {
                if (i >= n)
                    throw OperationError(
                        QStringLiteral("строка %1: кавычка не закрыта").arg(startRow));
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field.append(u'"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.append(text[i++]);
            }
            fieldStarted = true;
            if (i < n && text[i] != separator && text[i] != u'\r' && text[i] != u'\n')
                throw OperationError(
                    QStringLiteral("строка %1: после закрывающей кавычки идёт текст")
                        .arg(record.row));
            continue;
        }
        if (c == separator) {
            record.fields.append(field);
            field.clear();
            fieldStarted = true;
            ++i;
        } else if (c == u'\r' || c == u'\n') {
            i += c == u'\r' && i + 1 < n && text[i + 1] == u'\n' ? 2 : 1;
            endRecord();
        } else {
            field.append(c);
            ++i;
        }
    }
    endRecord();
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
        line.append(QString(field).replace(QStringLiteral("\""), QStringLiteral("\"\"")));
        line.append(u'"');
    }
    return line + QStringLiteral("\r\n");
}

QString EscapedCell(const QString& text) {
    return !text.isEmpty() && Escapes(text.front()) ? QChar(u'\\') + text : text;
}

QString UnescapedCell(const QString& cell) {
    return cell.size() >= 2 && cell.front() == u'\\' && Escapes(cell[1]) ? cell.sliced(1) : cell;
}
