#include "commands.h"

#include "historytools.h"
#include "operationerror.h"

#include <QStringList>

#include <memory>
#include <optional>

int RunHistory(const CommandLine& commandLine, Console& console) {
    const FileHistory history(commandLine.File());
    const std::vector<FileHistory::Version> versions = history.Versions();
    if (versions.empty()) {
        console.Message(
            history.Off()
                ? QStringLiteral("%1: версии не сохраняются (есть файл off)").arg(history.Folder())
                : QStringLiteral("%1: сохранённых версий нет").arg(history.Folder()));
        return kDone;
    }
    // Each version is compared with the one before it, so they are read oldest first and
    // each is read once (and again for the items that differ); one file is held at a time.
    QStringList lines;
    std::optional<VersionDigest> previous;
    const int total = static_cast<int>(versions.size());
    for (int i = 0; i < total; ++i) {
        const FileHistory::Version& version = versions[static_cast<size_t>(i)];
        std::unique_ptr<IniStore> store;
        try {
            store = OpenVersion(history, version);
        } catch (const OperationError&) {
            continue; // not a version the commands read
        }
        VersionDigest current = DigestVersion(version, *store);
        const QString summary =
            previous ? ChangeSummary(
                           CompareWithVersion(history, *previous, std::move(store), current.digest))
                     : QStringLiteral("—");
        lines.append(QStringLiteral("%1\t%2\t%3\t%4")
                         .arg(VersionLabel(version), LocalTime(version.utcSeconds))
                         .arg(current.digest.numbers.size())
                         .arg(summary));
        previous = std::move(current);
        console.Progress(QStringLiteral("Версии"), i + 1, total);
    }
    QString text;
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        text += lines[i] + u'\n';
    console.Write(text.toUtf8());
    return kDone;
}
