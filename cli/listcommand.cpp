#include "commands.h"

#include "catalogueedits.h"
#include "catalogueindex.h"
#include "cataloguelisting.h"
#include "csv.h"
#include "indexeditemtags.h"
#include "operationerror.h"
#include "textencoding.h"
#include "toolfiles.h"

#include <algorithm>
#include <functional>

namespace {

// The filter entry the windows would select for this tag: the first global tag of that text.
int EntryOfTag(const IniStore& store, const QString& tag) {
    const QStringList entries = TagEntries(store);
    for (qsizetype s = 1; s < entries.size(); ++s)
        if (entries[s] == tag)
            return static_cast<int>(s);
    throw OperationError(QStringLiteral("в общем списке нет тега «%1»").arg(tag));
}

// A JSON string of the text, appended to out.
void AppendJsonString(QString& out, const QString& text) {
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    out += QLatin1Char('"');
}

// A value of the text listing, appended to out: a tab or a line break inside it would break
// the line into other columns or lines, so they are written as C writes them, and the
// backslash too, so that the escapes read back unambiguously.
void AppendTextValue(QString& out, const QString& value) {
    // Most values hold none of them: appended whole.
    const auto plain = [](QChar c) { return c != u'\t' && c != u'\n' && c != u'\r' && c != u'\\'; };
    if (std::ranges::all_of(value, plain)) {
        out += value;
        return;
    }
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        default:
            out += c;
        }
    }
}

// The rows are made as they are read, one at a time, and an item's tags as they come, and
// written out every 64 Ki characters: the listing of a large catalogue never stands in memory
// whole, beside the file.
class RowWriter {
public:
    enum class Format { Text, Csv, Json };

    RowWriter(Format format, Console& console) : format_(format), console_(console) {}

    void Begin() {
        if (format_ == Format::Csv)
            line_ = FormatCsvRecord(
                {QStringLiteral("name"), QStringLiteral("quantity"), QStringLiteral("tags")}, u',');
        else if (format_ == Format::Json)
            line_ = QStringLiteral("[");
    }

    // Gives each of a row's tags to the visitor it is handed.
    using TagVisitor = std::function<void(const std::function<void(const QString&)>&)>;

    void Add(const ItemRow& row, const TagVisitor& tags) {
        switch (format_) {
        case Format::Text:
            AppendTextValue(line_, row.number);
            line_ += u'\t';
            AppendTextValue(line_, row.name);
            line_ += u'\t';
            AppendTextValue(line_, row.quantity);
            line_ += u'\t';
            AddTags(tags, QStringLiteral(", "), AppendTextValue);
            line_ += u'\n';
            break;
        case Format::Csv: {
            // A field's quoting depends on the whole of it: only one item's tag line is held.
            QStringList itemTags;
            tags([&](const QString& tag) { itemTags.append(tag); });
            line_ += FormatCsvRecord({row.name, row.quantity, JoinTagLine(itemTags)}, u',');
            break;
        }
        case Format::Json:
            // One item per line, so that line tools can still take a JSON listing apart.
            line_ += rows_ == 0 ? QStringLiteral("\n  ") : QStringLiteral(",\n  ");
            line_ += QStringLiteral("{\"number\": ");
            AppendJsonString(line_, row.number);
            line_ += QStringLiteral(", \"name\": ");
            AppendJsonString(line_, row.name);
            line_ += QStringLiteral(", \"quantity\": ");
            AppendJsonString(line_, row.quantity);
            line_ += QStringLiteral(", \"tags\": [");
            AddTags(tags, QStringLiteral(", "), AppendJsonString);
            line_ += QStringLiteral("]}");
            break;
        }
        ++rows_;
        if (line_.size() > kHeld)
            Flush();
    }

    void End() {
        if (format_ == Format::Json)
            line_ += rows_ == 0 ? QStringLiteral("]\n") : QStringLiteral("\n]\n");
        Flush();
    }

private:
    void AddTags(const TagVisitor& tags, const QString& between,
                 void (*append)(QString&, const QString&)) {
        bool first = true;
        tags([&](const QString& tag) {
            if (!first)
                line_ += between;
            first = false;
            append(line_, tag);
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
    RowWriter writer(format == QLatin1String("json")  ? RowWriter::Format::Json
                     : format == QLatin1String("csv") ? RowWriter::Format::Csv
                                                      : RowWriter::Format::Text,
                     console);
    writer.Begin();
    // The index gives the listed items as numbers, each row made as it is written; without it
    // (a store inside a batch, never here) the listing is read whole.
    if (const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store)) {
        IndexedItemTags tags(*index);
        for (const std::uint32_t position : index->Positions(entry))
            writer.Add(IndexedItemRow(*index, position), [&](const auto& visit) {
                for (const std::string_view tag : tags.Of(index->Listed(position)))
                    visit(DecodeValue(tag, index->Encoding()));
            });
    } else {
        for (const ItemRow& row : ListItems(store, entry))
            writer.Add(row, [&](const auto& visit) { VisitItemTags(store, row.itemNo, visit); });
    }
    writer.End();
    return kDone;
}
