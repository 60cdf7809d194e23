#include "catalogueexchange.h"

#include "ansicodec.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "csv.h"
#include "operationerror.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

const QStringList kHeader{QStringLiteral("name"), QStringLiteral("quantity"),
                          QStringLiteral("tags")};
constexpr qsizetype kMaxValueLength = 2047;

} // namespace

QByteArray ExportCsv(const IniStore& store, QChar separator) {
    const IniStore::Snapshot snapshot(store);
    QString text = FormatCsvRecord(kHeader, separator);
    for (const ItemRow& row : ListItems(store, 0))
        text += FormatCsvRecord(
            {row.name, row.quantity, JoinTagLine(ItemTags(store, QString::number(row.itemNo)))},
            separator);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

std::vector<ImportRow> ReadItemCsv(const QByteArray& bytes, QChar separator) {
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        throw OperationError(QStringLiteral("файл CSV не в кодировке UTF-8"));
    const std::vector<CsvRecord> records = ParseCsv(text, separator);
    if (records.empty())
        throw OperationError(
            QStringLiteral("в файле CSV нет заголовка name%1quantity%1tags").arg(separator));
    QStringList header;
    for (const QString& field : records.front().fields)
        header.append(field.trimmed().toLower());
    if (header != kHeader)
        throw OperationError(
            QStringLiteral("строка %1: заголовок должен быть name%2quantity%2tags, а не %3")
                .arg(records.front().row)
                .arg(separator)
                .arg(records.front().fields.join(separator)));
    std::vector<ImportRow> rows;
    rows.reserve(records.size() - 1);
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        if (record.fields.size() != kHeader.size())
            throw OperationError(QStringLiteral("строка %1: полей %2, а нужно 3")
                                     .arg(record.row)
                                     .arg(record.fields.size()));
        rows.push_back({record.row, record.fields[0], record.fields[1], record.fields[2]});
    }
    return rows;
}

QStringList ImportRefusals(const std::vector<ImportRow>& rows, TextEncoding catalogue) {
    const bool ansi = catalogue != TextEncoding::Utf16LE;
    QStringList refusals;
    for (const ImportRow& row : rows) {
        const std::pair<const char*, const QString*> fields[] = {
            {"name", &row.name}, {"quantity", &row.quantity}, {"tags", &row.tagLine}};
        for (const auto& [column, value] : fields) {
            const QString where =
                QStringLiteral("строка %1, поле %2: ").arg(row.row).arg(QLatin1String(column));
            if (value->contains(u'\r') || value->contains(u'\n'))
                refusals.append(where + QStringLiteral("перевод строки"));
            if (ansi && FromAnsi(ToAnsi(*value)) != *value)
                refusals.append(where + QStringLiteral("знаки, которых нет в Windows-1251"));
            const bool tooLong = column == QLatin1String("tags")
                                     ? std::ranges::any_of(SplitTagLine(*value),
                                                           [](const QString& tag) {
                                                               return tag.size() > kMaxValueLength;
                                                           })
                                     : value->size() > kMaxValueLength;
            if (tooLong)
                refusals.append(where + QStringLiteral("длиннее %1 знаков").arg(kMaxValueLength));
        }
    }
    return refusals;
}

void ImportItems(IniStore& store, const std::vector<ImportRow>& rows, ImportMode mode,
                 const std::function<void(int)>& progress) {
    // A long rewrite: the lock is taken only to check that the file is still the one read and
    // to replace it, so the manager's saves are not held up meanwhile.
    IniStore::Batch batch(store, IniStore::Batch::Lock::AtCommit);
    // Replacing saves over the old sections in place and erases only those left above the
    // new count: erasing a section costs a pass over the file's sections.
    int replaced = 0;
    if (mode == ImportMode::Replace) {
        replaced = std::clamp(StoredItemCount(store), 0, store.SectionCount());
        store.WriteInteger(QStringLiteral("global"), QStringLiteral("qnt"), 0);
    }
    int done = 0;
    for (const ImportRow& row : rows) {
        const int itemCounter = std::max(StoredItemCount(store), 0) + 1;
        // A section beyond the count must not lend its old keys to the new item; an old
        // item's keys that a save does not write are tags beyond its count, which no reader
        // sees.
        if (itemCounter > replaced && store.SectionDigest(ItemSection(itemCounter)) != 0)
            store.EraseSection(ItemSection(itemCounter));
        SaveNewItem(store, row.name, row.quantity, row.tagLine);
        if (progress)
            progress(++done);
    }
    for (int n = static_cast<int>(rows.size()) + 1; n <= replaced; ++n)
        store.EraseSection(ItemSection(n));
    batch.Commit();
}
