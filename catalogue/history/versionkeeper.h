#pragma once

#include "replacementhook.h"

#include <memory>

// The hook through which a store keeps each file it replaces in the file's history
// (FileHistory): the version is kept just before the rename, and versions make room when the
// new file finds none.
class VersionKeeper final : public ReplacementHook {
public:
    Keeping BeforeRename(const QString& path, std::int64_t newSize) override;
    bool MakeRoom(const QString& path, std::int64_t needed) override;
};

// A hook for a store whose replacements keep versions.
std::shared_ptr<ReplacementHook> KeepVersions();
