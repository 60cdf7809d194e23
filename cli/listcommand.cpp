#include "commands.h"

#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "csv.h"
#include "operationerror.h"
#include "toolfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The filter entry the windows would select for this tag: the first global tag of that text.
int EntryOfTag(const IniStore& store, const QString& tag) {
    const QStringList entries = TagEntries(store);
    for (qsizetype s = 1; s < entries.size(); ++s)
        if (entries[s] == tag)
            return static_cast<int>(s);
    throw OperationError(QStringLiteral("в общем списке нет тега «%1»").arg(tag));
}

} // namespace

int RunList(const CommandLine& commandLine, Console& console) {
    const QString format = commandLine.Value(QStringLiteral("--format"), QStringLiteral("text"));
    if (format != QLatin1String("text") && format != QLatin1String("csv") &&
        format != QLatin1String("json"))
        throw OperationError(
            QStringLiteral("неизвестный вид вывода «%1»: text, csv или json").arg(format));
    ReadCatalogue(commandLine.File());
    const IniStore store(commandLine.File());
    const IniStore::Snapshot snapshot(store);
    const int entry = commandLine.Has(QStringLiteral("--tag"))
                          ? EntryOfTag(store, commandLine.Value(QStringLiteral("--tag")))
                          : 0;
    const std::vector<ItemRow> rows = ListItems(store, entry);

    QByteArray out;
    if (format == QLatin1String("json")) {
        QJsonArray items;
        for (const ItemRow& row : rows)
            items.append(QJsonObject{
                {QStringLiteral("number"), row.number},
                {QStringLiteral("name"), row.name},
                {QStringLiteral("quantity"), row.quantity},
                {QStringLiteral("tags"),
                 QJsonArray::fromStringList(ItemTags(store, QString::number(row.itemNo)))}});
        out = QJsonDocument(items).toJson(QJsonDocument::Indented);
    } else {
        QString text;
        if (format == QLatin1String("csv"))
            text += FormatCsvRecord(
                {QStringLiteral("name"), QStringLiteral("quantity"), QStringLiteral("tags")}, u',');
        for (const ItemRow& row : rows) {
            const QString tagLine = JoinTagLine(ItemTags(store, QString::number(row.itemNo)));
            if (format == QLatin1String("csv"))
                text += FormatCsvRecord({row.name, row.quantity, tagLine}, u',');
            else
                text +=
                    row.number + u'\t' + row.name + u'\t' + row.quantity + u'\t' + tagLine + u'\n';
        }
        out = text.toUtf8();
    }
    console.Write(out);
    return kDone;
}
