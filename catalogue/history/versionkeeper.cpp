/*
 * Passes each hook call to a FileHistory built afresh for that path, so nothing is carried between
 * calls.
 */
#include "versionkeeper.h"

#include "filehistory.h"

#include <QDateTime>

ReplacementHook::Keeping VersionKeeper::BeforeRename(const QString& path, std::int64_t newSize) {
    // Version times and thinning ages are in whole seconds, so milliseconds would break both.
    return FileHistory(path).KeepCurrent(QDateTime::currentSecsSinceEpoch(), newSize);
}

bool VersionKeeper::MakeRoom(const QString& path, std::int64_t needed) {
    return FileHistory(path).MakeRoom(needed);
}

std::shared_ptr<ReplacementHook> KeepVersions() {
    return std::make_shared<VersionKeeper>();
}
