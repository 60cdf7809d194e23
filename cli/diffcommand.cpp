/*
 * Compares a saved version with another version or with the catalogue as it stands, and prints the
 * changes as text or JSON. RunDiff first sorts its arguments into versions and a path, then
 * digests both sides, and leaves the comparison to CompareWithVersion. The helpers above it turn
 * one change at a time into a line or an object. Bad arguments throw before the history is opened.
 */
#include "commands.h"

#include "historytools.h"
#include "operationerror.h"
#include "toolfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

QString TagList(const QStringList& tags) {
    return tags.join(QStringLiteral(", "));
}

QString ItemText(const ListedItem& item) {
    // The number goes in first and the two strings together in one call, so a "%3" inside an
    // item's name is not taken for a placeholder.
    const QString text =
        QStringLiteral("%1 «%2»: %3").arg(item.itemNo).arg(item.name, item.quantity);
    return item.tags.isEmpty() ? text : text + QStringLiteral("; ") + TagList(item.tags);
}

QString ChangeText(const CatalogueChange& change) {
    using Kind = CatalogueChange::Kind;
    switch (change.kind) {
    case Kind::TagAdded:
        return QStringLiteral("+ тег «%1»").arg(change.tag);
    case Kind::TagRemoved:
        return QStringLiteral("\u2212 тег «%1»").arg(change.tag);
    case Kind::Added:
        // An added item is described by its new state and a removed one by its old state, so after
        // or before respectively has to be set.
        return QStringLiteral("+ ") + ItemText(*change.after);
    case Kind::Removed:
        return QStringLiteral("\u2212 ") + ItemText(*change.before);
    case Kind::Changed:
        break;
    }
    // A changed item needs both states. Only the fields that differ are listed, so an item 3 whose
    // quantity alone went from 2 to 5 gives "~ 3 «name»: количество 2 → 5", under its new number
    // and name.
    const ListedItem& was = *change.before;
    const ListedItem& is = *change.after;
    QStringList parts;
    if (was.name != is.name)
        parts.append(QStringLiteral("имя «%1» → «%2»").arg(was.name, is.name));
    if (was.quantity != is.quantity)
        parts.append(QStringLiteral("количество %1 → %2").arg(was.quantity, is.quantity));
    // The lists are compared in order, so the same tags in another order count as a change.
    if (was.tags != is.tags)
        parts.append(QStringLiteral("теги %1 → %2").arg(TagList(was.tags), TagList(is.tags)));
    return QStringLiteral("~ %1 «%2»: %3").arg(is.itemNo).arg(is.name, parts.join(u"; "));
}

QJsonValue ItemJson(const std::optional<ListedItem>& item) {
    // A missing side becomes null, so "before" and "after" are present in the object for each item
    // change.
    if (!item)
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("number"), item->itemNo},
                       {QStringLiteral("name"), item->name},
                       {QStringLiteral("quantity"), item->quantity},
                       {QStringLiteral("tags"), QJsonArray::fromStringList(item->tags)}};
}

QJsonObject ChangeJson(const CatalogueChange& change) {
    using Kind = CatalogueChange::Kind;
    // Indexed by the value of Kind, so the order here must follow the enum; a new kind needs a
    // string in its place.
    static const QString kKinds[] = {QStringLiteral("tag added"), QStringLiteral("tag removed"),
                                     QStringLiteral("added"), QStringLiteral("removed"),
                                     QStringLiteral("changed")};
    QJsonObject object{{QStringLiteral("change"), kKinds[static_cast<int>(change.kind)]}};
    if (change.kind == Kind::TagAdded || change.kind == Kind::TagRemoved) {
        object.insert(QStringLiteral("tag"), change.tag);
    } else {
        object.insert(QStringLiteral("before"), ItemJson(change.before));
        object.insert(QStringLiteral("after"), ItemJson(change.after));
    }
    return object;
}

} // namespace

int RunDiff(const CommandLine& commandLine, Console& console) {
    const QString format = commandLine.Value(QStringLiteral("--format"), QStringLiteral("text"));
    if (format != QLatin1String("text") && format != QLatin1String("json"))
        throw OperationError(
            QStringLiteral("неизвестный вид вывода «%1»: text или json").arg(format));
    // Versions come before the file; a last argument that names no version is the file.
    QStringList references = commandLine.Leading();
    QString path = commandLine.File();
    // With two leading places the path may have landed in Leading(): "diff 3 my.ini" arrives as 3
    // and my.ini, and the last is moved to path. When FILE was given as well, the argument cannot
    // be a path and is refused.
    if (!references.isEmpty() && !IsVersionReference(references.last())) {
        if (commandLine.FileGiven())
            throw OperationError(QStringLiteral("не версия: «%1»").arg(references.last()));
        path = references.takeLast();
    }
    // Only the last argument may be a path, so a non-version in the first place is still refused
    // here.
    for (const QString& reference : references)
        if (!IsVersionReference(reference))
            throw OperationError(QStringLiteral("не версия: «%1»").arg(reference));

    const FileHistory history(path);
    const FileHistory::Version from =
        references.isEmpty() ? NewestVersion(history) : PickVersion(history, references[0]);
    // The two are read one after the other, and the version again for the items that differ,
    // so that one file is held at a time.
    const VersionDigest before = DigestVersion(history, from);
    // Stays empty when the comparison is with the current catalogue; the JSON "to" is then null
    // and the summary says so in words.
    std::optional<FileHistory::Version> to;
    std::unique_ptr<IniStore> after;
    if (references.size() > 1) {
        to = PickVersion(history, references[1]);
        after = OpenVersion(history, *to);
    } else {
        RequireCatalogue(path);
        after = std::make_unique<IniStore>(path);
    }
    // Taken before the store is handed over, because CompareWithVersion takes ownership of it and
    // frees it.
    const CatalogueDigest afterDigest = DigestCatalogue(*after);
    const CatalogueDiff diff = CompareWithVersion(history, before, std::move(after), afterDigest);

    if (format == QLatin1String("json")) {
        QJsonArray changes;
        for (const CatalogueChange& change : diff.changes)
            changes.append(ChangeJson(change));
        const QJsonObject object{
            {QStringLiteral("from"), VersionLabel(from)},
            {QStringLiteral("to"), to ? QJsonValue(VersionLabel(*to)) : QJsonValue::Null},
            {QStringLiteral("added"), diff.added},
            {QStringLiteral("removed"), diff.removed},
            {QStringLiteral("changed"), diff.changed},
            {QStringLiteral("changes"), changes}};
        console.Write(QJsonDocument(object).toJson(QJsonDocument::Indented));
        return kDone;
    }
    QString text;
    for (const CatalogueChange& change : diff.changes)
        text += ChangeText(change) + u'\n';
    // The changes go to stdout and the summary line to stderr, so a pipe receives the changes
    // alone. The JSON branch prints no summary, as its object already carries the counts.
    console.Write(text.toUtf8());
    console.Message(QStringLiteral("версия %1 (%2) → %3: %4")
                        .arg(VersionLabel(from), LocalTime(from.utcSeconds),
                             to ? QStringLiteral("версия %1 (%2)")
                                      .arg(VersionLabel(*to), LocalTime(to->utcSeconds))
                                : QStringLiteral("каталог сейчас"),
                             ChangeSummary(diff)));
    return kDone;
}
