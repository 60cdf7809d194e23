#include "commands.h"

#include "catalogueedits.h"
#include "catalogueindex.h"
#include "cataloguelisting.h"
#include "csv.h"
#include "operationerror.h"
#include "toolfiles.h"

namespace {

// The filter entry the windows would select for this tag: the first global tag of that text.
int EntryOfTag(const IniStore& store, const QString& tag) {
    const QStringList entries = TagEntries(store);
    for (qsizetype s = 1; s < entries.size(); ++s)
        if (entries[s] == tag)
            return static_cast<int>(s);
    throw OperationError(QStringLiteral("в общем списке нет тега «%1»").arg(tag));
}

QString JsonString(const QString& text) {
    QString quoted(QLatin1Char('"'));
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            quoted += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20)
            quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// A value of the text listing: a tab or a line break inside it would break the line into
// other columns or lines, so they are written as C writes them, and the backslash too, so
// that the escapes read back unambiguously.
QString TextValue(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The rows are written as they are read, one at a time, and an item's tags as they come:
// the listing of a large catalogue never stands in memory whole, beside the file.
class RowWriter {
public:
    enum class Format { Text, Csv, Json };

    RowWriter(const IniStore& store, Format format, Console& console)
        : store_(store), format_(format), console_(console) {}

    void Begin() {
        if (format_ == Format::Csv)
            line_ = FormatCsvRecord(
                {QStringLiteral("name"), QStringLiteral("quantity"), QStringLiteral("tags")}, u',');
        else if (format_ == Format::Json)
            line_ = QStringLiteral("[");
    }

    void Add(const ItemRow& row) {
        switch (format_) {
        case Format::Text:
            line_ += TextValue(row.number) + u'\t' + TextValue(row.name) + u'\t' +
                     TextValue(row.quantity) + u'\t';
            AddTags(row.itemNo, QStringLiteral(", "), TextValue);
            line_ += u'\n';
            break;
        case Format::Csv: {
            // A field's quoting depends on the whole of it: only one item's tag line is held.
            QStringList tags;
            VisitItemTags(store_, row.itemNo, [&](const QString& tag) { tags.append(tag); });
            line_ += FormatCsvRecord({row.name, row.quantity, JoinTagLine(tags)}, u',');
            break;
        }
        case Format::Json:
            // One item per line, so that line tools can still take a JSON listing apart.
            line_ +=
                (rows_ == 0 ? QStringLiteral("\n  ") : QStringLiteral(",\n  ")) +
                QStringLiteral("{\"number\": %1, \"name\": %2, \"quantity\": %3, \"tags\": [")
                    .arg(JsonString(row.number), JsonString(row.name), JsonString(row.quantity));
            AddTags(row.itemNo, QStringLiteral(", "), JsonString);
            line_ += QStringLiteral("]}");
            break;
        }
        ++rows_;
        Flush();
    }

    void End() {
        if (format_ == Format::Json)
            line_ += rows_ == 0 ? QStringLiteral("]\n") : QStringLiteral("\n]\n");
        Flush();
    }

private:
    void AddTags(int itemNo, const QString& between, QString (*written)(const QString&)) {
        bool first = true;
        VisitItemTags(store_, itemNo, [&](const QString& tag) {
            if (!first)
                line_ += between;
            first = false;
            line_ += written(tag);
            if (line_.size() > kHeld)
                Flush();
        });
    }

    void Flush() {
        console_.Write(line_.toUtf8());
        line_.clear();
    }

    // The most characters held before they are written.
    static constexpr qsizetype kHeld = 1 << 16;

    const IniStore& store_;
    const Format format_;
    Console& console_;
    QString line_;
    std::size_t rows_ = 0;
};

} // namespace

int RunList(const CommandLine& commandLine, Console& console) {
    const QString format = commandLine.Value(QStringLiteral("--format"), QStringLiteral("text"));
    if (format != QLatin1String("text") && format != QLatin1String("csv") &&
        format != QLatin1String("json"))
        throw OperationError(
            QStringLiteral("неизвестный вид вывода «%1»: text, csv или json").arg(format));
    RequireCatalogue(commandLine.File());
    const IniStore store(commandLine.File());
    const IniStore::Snapshot snapshot(store);
    const int entry = commandLine.Has(QStringLiteral("--tag"))
                          ? EntryOfTag(store, commandLine.Value(QStringLiteral("--tag")))
                          : 0;
    RowWriter writer(store,
                     format == QLatin1String("json")  ? RowWriter::Format::Json
                     : format == QLatin1String("csv") ? RowWriter::Format::Csv
                                                      : RowWriter::Format::Text,
                     console);
    writer.Begin();
    // The index gives the listed items as numbers, each row made as it is written; without it
    // (a store inside a batch, never here) the listing is read whole.
    if (const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store)) {
        for (const std::uint32_t position : index->Positions(entry))
            writer.Add(IndexedItemRow(*index, position));
    } else {
        for (const ItemRow& row : ListItems(store, entry))
            writer.Add(row);
    }
    writer.End();
    return kDone;
}
