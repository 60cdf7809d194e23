/*
 * Puts a chosen version of the catalogue back in place of the present one. The stamp of the
 * present file is taken before the version is picked and read, and goes with the bytes to the
 * replacement, so a catalogue rewritten in between stops the command instead of being lost.
 */
#include "commands.h"

#include "historytools.h"
#include "operationerror.h"
#include "toolfiles.h"

#include <QFileInfo>

int RunRestore(const CommandLine& commandLine, Console& console) {
    if (commandLine.Leading().isEmpty())
        throw OperationError(QStringLiteral("укажите версию: lovard-catalogue restore ВЕРСИЯ"));
    const QString path = commandLine.File();
    // What the catalogue is now is read first: it is replaced only if still the same then.
    FileStamp read = StampOf(path);
    // ReadCatalogue refuses a missing file, so here a missing catalogue skips it and its Missing
    // stamp goes on unchanged.
    if (read.state != FileStamp::State::Missing)
        (void)ReadCatalogue(path, &read);
    const FileHistory history(path);
    const FileHistory::Version version = PickVersion(history, commandLine.Leading()[0]);
    const QByteArray bytes = ReadVersion(history, version);
    const IniStore::Replacement replacement = ReplaceCatalogue(path, read, bytes);
    QString kept;
    // Kept and Same both name a version file to report; any other outcome adds text only if
    // VersionNotKept has some.
    switch (replacement.keeping.outcome) {
    case ReplacementHook::Keeping::Outcome::Kept:
    case ReplacementHook::Keeping::Outcome::Same:
        kept = QStringLiteral("; прежний каталог — версия %1")
                   .arg(VersionLabel(*FileHistory::ParseVersionName(
                       QFileInfo(replacement.keeping.version).fileName())));
        break;
    default:
        kept = VersionNotKept(replacement.keeping);
        kept = kept.isEmpty() ? QString() : QStringLiteral("; ") + kept;
    }
    console.Message(QStringLiteral("каталог восстановлен из версии %1 (%2)%3")
                        .arg(VersionLabel(version), LocalTime(version.utcSeconds), kept));
    return kDone;
}
