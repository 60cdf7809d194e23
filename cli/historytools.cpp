#include "historytools.h"

#include "operationerror.h"

#include <QDateTime>
#include <QRegularExpression>

bool IsVersionReference(const QString& argument) {
    static const QRegularExpression number(QStringLiteral("^\\d{1,18}$"));
    if (number.match(argument).hasMatch())
        return true;
    return FileHistory::ParseVersionName(argument).has_value() ||
           FileHistory::ParseVersionName(argument + QStringLiteral(".ini")).has_value();
}

FileHistory::Version PickVersion(const FileHistory& history, const QString& reference) {
    const std::optional<FileHistory::Version> version = history.Find(reference);
    if (!version)
        throw OperationError(
            QStringLiteral("нет версии «%1» в %2; список версий: lovard-catalogue history")
                .arg(reference, history.Folder()));
    return *version;
}

FileHistory::Version NewestVersion(const FileHistory& history) {
    const std::vector<FileHistory::Version> versions = history.Versions();
    if (versions.empty())
        throw OperationError(QStringLiteral("%1: сохранённых версий нет").arg(history.Folder()));
    return versions.back();
}

ListedCatalogue ListVersion(const FileHistory::Version& version) {
    const IniStore store(version.path);
    if (store.ReadFailed())
        throw OperationError(QStringLiteral("%1: не удаётся прочитать").arg(version.path));
    return ListCatalogue(store);
}

QString ChangeSummary(const CatalogueDiff& diff) {
    return QStringLiteral("+%1 \u2212%2 ~%3").arg(diff.added).arg(diff.removed).arg(diff.changed);
}

QString LocalTime(std::int64_t utcSeconds) {
    return QDateTime::fromSecsSinceEpoch(utcSeconds)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString VersionLabel(const FileHistory::Version& version) {
    return QString::number(version.sequence);
}
