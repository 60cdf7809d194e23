#include "commands.h"

#include "catalogueedits.h"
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

// One item per line, so that line tools can still take a JSON listing apart.
QString JsonItem(const ItemRow& row, const QStringList& tags) {
    QStringList quotedTags;
    for (const QString& tag : tags)
        quotedTags.append(JsonString(tag));
    return QStringLiteral("{\"number\": %1, \"name\": %2, \"quantity\": %3, \"tags\": [%4]}")
        .arg(JsonString(row.number), JsonString(row.name), JsonString(row.quantity),
             quotedTags.join(QStringLiteral(", ")));
}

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
    const std::vector<ItemRow> rows = ListItems(store, entry);

    QString text;
    if (format == QLatin1String("csv"))
        text += FormatCsvRecord(
            {QStringLiteral("name"), QStringLiteral("quantity"), QStringLiteral("tags")}, u',');
    else if (format == QLatin1String("json"))
        text += QStringLiteral("[");
    for (size_t i = 0; i < rows.size(); ++i) {
        const ItemRow& row = rows[i];
        const QStringList tags = ItemTags(store, QString::number(row.itemNo));
        if (format == QLatin1String("json"))
            text +=
                (i == 0 ? QStringLiteral("\n  ") : QStringLiteral(",\n  ")) + JsonItem(row, tags);
        else if (format == QLatin1String("csv"))
            text += FormatCsvRecord({row.name, row.quantity, JoinTagLine(tags)}, u',');
        else
            text += TextValue(row.number) + u'\t' + TextValue(row.name) + u'\t' +
                    TextValue(row.quantity) + u'\t' + TextValue(JoinTagLine(tags)) + u'\n';
    }
    if (format == QLatin1String("json"))
        text += rows.empty() ? QStringLiteral("]\n") : QStringLiteral("\n]\n");
    const QByteArray out = text.toUtf8();
    console.Write(out);
    return kDone;
}
