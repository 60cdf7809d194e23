#include "catalogueexchange.h"

#include "ansicodec.h"
#include "catalogueedits.h"
#include "catalogueindex.h"
#include "cataloguelisting.h"
#include "csv.h"
#include "csvreader.h"
#include "indexeditemtags.h"
#include "operationerror.h"
#include "tagregistration.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

const QStringList kHeader{QStringLiteral("name"), QStringLiteral("quantity"),
                          QStringLiteral("tags")};

bool IsHeader(const QStringList& fields) {
    QStringList header;
    for (const QString& field : fields)
        header.append(field.trimmed().toLower());
    return header == kHeader;
}

QStringView FirstLine(QStringView text) {
    qsizetype end = 0;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    return text.first(end);
}

// The separator a first line "sep=X" names, as spreadsheets write it for their readers.
std::optional<QChar> SeparatorLine(QStringView line) {
    if (line.size() != 5 || !line.startsWith(u"sep=") || line[4] == u'"')
        return std::nullopt;
    return line[4];
}

// The separator, of those spreadsheets write, with which the line is the header.
std::optional<QChar> HeaderSeparator(QStringView line) {
    for (const QChar candidate : {QChar(u','), QChar(u';')}) {
        try {
            const std::vector<CsvRecord> records = ParseCsv(line, candidate);
            if (records.size() == 1 && IsHeader(records.front().fields))
                return candidate;
        } catch (const OperationError&) {
        }
    }
    return std::nullopt;
}

OperationError NoHeader(const QString& kind, QChar separator) {
    return OperationError(
        QStringLiteral("в файле %1 нет заголовка name%2quantity%2tags").arg(kind).arg(separator));
}

OperationError WrongHeader(const CsvRecord& record, QChar separator) {
    return OperationError(QStringLiteral("строка %1: заголовок должен быть name%2quantity%2tags, а "
                                         "не %3")
                              .arg(record.row)
                              .arg(separator)
                              .arg(record.fields.join(separator)));
}

OperationError WrongFieldCount(const CsvRecord& record) {
    return OperationError(
        QStringLiteral("строка %1: полей %2, а нужно 3").arg(record.row).arg(record.fields.size()));
}

// The bytes of a UTF-8 text are well-formed, decoded a piece at a time and let go. Each piece
// ends after a line feed, which no sequence holds, so that only the last may end cut short.
bool WellFormedUtf8(QByteArrayView bytes) {
    constexpr qsizetype kPiece = qsizetype{1} << 20;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = std::min(bytes.size(), at + kPiece);
        if (end < bytes.size()) {
            const qsizetype lineFeed = bytes.indexOf('\n', end - 1);
            end = lineFeed < 0 ? bytes.size() : lineFeed + 1;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(bytes.sliced(at, end - at));
        if (decoder.hasError())
            return false;
        at = end;
    }
    return true;
}

// The start of the text decoded, up to the end of its first line that is not blank (where the
// header stands): enough to choose the separator by.
QString Opening(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text;
    constexpr qsizetype kPiece = qsizetype{1} << 16;
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        text += decoder(bytes.sliced(at, std::min(kPiece, bytes.size() - at)));
        // Two lines that are not blank, ended: the first line and the header's both stand
        // whole.
        int ended = 0;
        bool lineHasText = false;
        for (const QChar c : text) {
            if (c == u'\r' || c == u'\n') {
                ended += lineHasText ? 1 : 0;
                lineHasText = false;
            } else if (!c.isSpace()) {
                lineHasText = true;
            }
        }
        if (ended >= 2)
            break;
    }
    return text;
}

// Whether Windows-1251 holds every character of the text, so that it reads back as it stands:
// each of its UTF-16 units is one that a byte decodes to (a pair stands for a character beyond
// them all).
bool FitsAnsi(const QString& text) {
    static const std::vector<bool> held = [] {
        std::vector<bool> units(0x10000, false);
        for (int byte = 0; byte < 256; ++byte) {
            const QString decoded = FromAnsi(QByteArray(1, static_cast<char>(byte)));
            if (decoded.size() == 1 && ToAnsi(decoded) == QByteArray(1, static_cast<char>(byte)))
                units[decoded.front().unicode()] = true;
        }
        return units;
    }();
    return std::ranges::all_of(text, [](QChar c) { return held[c.unicode()]; });
}

} // namespace

const QStringList& ItemColumns() {
    return kHeader;
}

std::vector<QStringList> ItemCells(const IniStore& store) {
    std::vector<QStringList> cells;
    VisitItemCells(store, [&](const QStringList& item) { cells.push_back(item); });
    return cells;
}

namespace {

// Gives each of an item's tags, as a read gives it, to the visitor it is handed.
using TagVisitor = std::function<void(const std::function<void(const QString&)>&)>;

// Each listed item's row in number order, made as it is visited, with its tags.
void VisitItemRows(const IniStore& store,
                   const std::function<void(const ItemRow&, const TagVisitor&)>& visit) {
    const IniStore::Snapshot snapshot(store);
    // The index gives the items as numbers, each row made as it is visited; without it (a
    // store inside a batch) the listing is read whole.
    if (const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store)) {
        IndexedItemTags tags(*index);
        for (const std::uint32_t position : index->Positions(0)) {
            const std::vector<std::string_view>& itemTags = tags.Of(index->Listed(position));
            visit(IndexedItemRow(*index, position), [&](const auto& tag) {
                for (const std::string_view value : itemTags)
                    tag(DecodeValue(value, index->Encoding()));
            });
        }
        return;
    }
    for (const ItemRow& row : ListItems(store, 0))
        visit(row, [&](const auto& tag) { VisitItemTags(store, row.itemNo, tag); });
}

// What a cell's quoting and escaping depend on, gathered from its pieces: its first and last
// characters and whether it holds a separator, a quote or a line break.
struct CellShape {
    QChar first;
    QChar last;
    bool empty = true;
    bool needsQuotes = false;
    void Add(QStringView piece, QChar separator) {
        if (piece.isEmpty())
            return;
        if (empty)
            first = piece.front();
        last = piece.back();
        empty = false;
        needsQuotes = needsQuotes || piece.contains(separator) || piece.contains(u'"') ||
                      piece.contains(u'\r') || piece.contains(u'\n');
    }
};

// An item's tag line as a CSV cell, written a piece at a time as FormatCsvRecord and
// EscapedCell would write it whole: an item of a million tags never holds its line.
void WriteTagCell(const TagVisitor& tags, QChar separator,
                  const std::function<void(const QByteArray&)>& write) {
    static const QString kBetween = QStringLiteral(", ");
    CellShape shape;
    bool firstTag = true;
    tags([&](const QString& tag) {
        if (!std::exchange(firstTag, false))
            shape.Add(kBetween, separator);
        shape.Add(tag, separator);
    });
    // EscapedCell puts a backslash first, which then starts the cell.
    const bool escaped = !shape.empty && EscapedCell(QString(shape.first)).size() == 2;
    const QChar first = escaped ? QChar(u'\\') : shape.first;
    const bool quoted = shape.needsQuotes || (escaped && separator == u'\\') ||
                        (!shape.empty && (first.isSpace() || shape.last.isSpace()));
    QString held;
    if (quoted)
        held += u'"';
    if (escaped)
        held += u'\\';
    const auto add = [&](const QString& piece) {
        held +=
            quoted ? QString(piece).replace(QStringLiteral("\""), QStringLiteral("\"\"")) : piece;
        if (held.size() > (1 << 16)) {
            write(held.toUtf8());
            held.clear();
        }
    };
    firstTag = true;
    tags([&](const QString& tag) {
        if (!std::exchange(firstTag, false))
            add(kBetween);
        add(tag);
    });
    if (quoted)
        held += u'"';
    write((held + QStringLiteral("\r\n")).toUtf8());
}

} // namespace

void VisitItemCells(const IniStore& store, const std::function<void(const QStringList&)>& visit) {
    VisitItemRows(store, [&](const ItemRow& row, const TagVisitor& tags) {
        // The tag line joined as JoinTagLine joins it, without a list of the tags beside it.
        QString tagLine;
        bool first = true;
        tags([&](const QString& tag) {
            if (!first)
                tagLine += QStringLiteral(", ");
            first = false;
            tagLine += tag;
        });
        visit({row.name, row.quantity, tagLine});
    });
}

QByteArray ExportCsv(const IniStore& store, QChar separator) {
    QByteArray bytes;
    ExportCsv(store, separator, [&](const QByteArray& piece) { bytes += piece; });
    return bytes;
}

void ExportCsv(const IniStore& store, QChar separator,
               const std::function<void(const QByteArray&)>& write) {
    write(QByteArray("\xEF\xBB\xBF") + FormatCsvRecord(kHeader, separator).toUtf8());
    VisitItemRows(store, [&](const ItemRow& row, const TagVisitor& tags) {
        // The name and quantity with an empty third field: the record up to the tags' cell.
        QString start = FormatCsvRecord(
            {EscapedCell(row.name), EscapedCell(row.quantity), QString()}, separator);
        start.chop(2);
        write(start.toUtf8());
        WriteTagCell(tags, separator, write);
    });
}

QStringList CellTags(const QString& cell) {
    QStringList tags;
    for (const QStringView part : QStringView(cell).tokenize(u',')) {
        const QStringView tag = part.trimmed();
        if (!tag.isEmpty())
            tags.append(tag.toString());
    }
    return tags;
}

std::vector<ImportRow> ReadItemCsv(const QByteArray& bytes, std::optional<QChar> separator) {
    std::vector<ImportRow> rows;
    VisitItemCsv(bytes, separator, [&](ImportRow& row) { rows.push_back(std::move(row)); });
    return rows;
}

void VisitItemCsv(const QByteArray& bytes, std::optional<QChar> separator,
                  const std::function<void(ImportRow&)>& visit) {
    // The text is decoded a piece at a time, never held whole, nor are its records.
    const QByteArrayView body =
        bytes.startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
    if (!WellFormedUtf8(body))
        throw OperationError(QStringLiteral("файл CSV не в кодировке UTF-8"));
    const QString opening = Opening(body);
    const QStringView firstLine = FirstLine(opening);
    const std::optional<QChar> named = SeparatorLine(firstLine);
    // The header is the first line that is not blank after the "sep=" line.
    QStringView afterSeparatorLine(opening);
    if (named)
        afterSeparatorLine = afterSeparatorLine.sliced(firstLine.size());
    const std::optional<QChar> headerSeparator =
        HeaderSeparator(FirstLine(afterSeparatorLine.trimmed()));
    const QChar used = separator.value_or(named.value_or(headerSeparator.value_or(u',')));

    // A wrong header or row is told only once the whole text has parsed: a quote left open
    // anywhere is told first, as when the text is read whole.
    CsvReader reader(body, used);
    CsvRecord record;
    bool first = true;
    bool headerSeen = false;
    bool headerRead = true;
    std::optional<OperationError> wrong;
    while (reader.Next(record)) {
        if (std::exchange(first, false) && named && record.row == 1)
            continue;
        if (wrong)
            continue;
        for (QString& field : record.fields)
            field = UnescapedCell(field);
        if (!headerSeen) {
            headerSeen = true;
            headerRead = IsHeader(record.fields);
            if (!headerRead)
                wrong = WrongHeader(record, used);
            continue;
        }
        if (record.fields.size() != kHeader.size()) {
            wrong = WrongFieldCount(record);
            continue;
        }
        ImportRow row{record.row, std::move(record.fields[0]), std::move(record.fields[1]),
                      CellTags(record.fields[2])};
        visit(row);
    }
    if (!headerSeen && !wrong)
        wrong = NoHeader(QStringLiteral("CSV"), used);
    if (!wrong)
        return;
    if (headerRead || !headerSeparator || *headerSeparator == used)
        throw *wrong;
    throw OperationError(wrong->Text() +
                         QStringLiteral("; похоже, разделитель «%1»: добавьте --separator '%1'")
                             .arg(*headerSeparator));
}

std::vector<ImportRow> ItemRecords(std::vector<CsvRecord> records, const QString& kind,
                                   QChar separator) {
    if (records.empty())
        throw NoHeader(kind, separator);
    if (!IsHeader(records.front().fields))
        throw WrongHeader(records.front(), separator);
    std::vector<ImportRow> rows;
    rows.reserve(records.size() - 1);
    for (size_t r = 1; r < records.size(); ++r) {
        CsvRecord& record = records[r];
        if (record.fields.size() != kHeader.size())
            throw WrongFieldCount(record);
        // The record's texts move into the row, and its list goes as the row is made.
        QStringList fields = std::exchange(record.fields, QStringList());
        rows.push_back(
            {record.row, std::move(fields[0]), std::move(fields[1]), CellTags(fields[2])});
    }
    return rows;
}

void VisitItemRecords(const std::function<void(const std::function<void(CsvRecord&)>&)>& records,
                      const QString& kind, QChar separator,
                      const std::function<void(ImportRow&)>& visit) {
    bool headerSeen = false;
    std::optional<OperationError> wrong;
    records([&](CsvRecord& record) {
        if (wrong)
            return;
        if (!std::exchange(headerSeen, true)) {
            if (!IsHeader(record.fields))
                wrong = WrongHeader(record, separator);
            return;
        }
        if (record.fields.size() != kHeader.size()) {
            wrong = WrongFieldCount(record);
            return;
        }
        ImportRow row{record.row, std::move(record.fields[0]), std::move(record.fields[1]),
                      CellTags(record.fields[2])};
        visit(row);
    });
    if (!headerSeen)
        throw NoHeader(kind, separator);
    if (wrong)
        throw *wrong;
}

QStringList ImportRefusals(const std::vector<ImportRow>& rows, TextEncoding catalogue) {
    QStringList refusals;
    for (const ImportRow& row : rows)
        AppendImportRefusals(row, catalogue, refusals);
    return refusals;
}

void AppendImportRefusals(const ImportRow& row, TextEncoding catalogue, QStringList& refusals) {
    const bool ansi = catalogue != TextEncoding::Utf16LE;
    const std::pair<const char*, QStringList> fields[] = {
        {"name", {row.name}}, {"quantity", {row.quantity}}, {"tags", row.tags}};
    for (const auto& field : fields) {
        const char* const column = field.first;
        const QStringList& values = field.second;
        // Made only for a refusal: nearly every row has none.
        const auto where = [&] {
            return QStringLiteral("строка %1, поле %2: ").arg(row.row).arg(QLatin1String(column));
        };
        const auto any = [&values](const auto& broken) {
            return std::ranges::any_of(values, broken);
        };
        if (any([](const QString& value) {
                return value.contains(u'\r') || value.contains(u'\n');
            }))
            refusals.append(where() + QStringLiteral("перевод строки"));
        if (ansi && any([](const QString& value) { return !FitsAnsi(value); }))
            refusals.append(where() + QStringLiteral("знаки, которых нет в Windows-1251"));
        if (any([](const QString& value) { return value.size() > IniStore::kLongestValue; }))
            refusals.append(where() +
                            QStringLiteral("длиннее %1 знаков").arg(IniStore::kLongestValue));
    }
    for (const QString& tag : row.tags)
        if (tag.contains(u','))
            refusals.append(
                QStringLiteral("строка %1, поле tags: запятая в теге «%2»").arg(row.row).arg(tag));
}
