#pragma once

#include "fileaccess.h"
#include "replacementhook.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The durable replacement of a file as a store makes it under the file's lock, with what goes
// around it: temporary files that a replacement stopped in the middle left beside the file are
// removed first; the hook, when given, runs just before the rename; and when the new file found
// no room on the disk, the hook is asked to make some and the replacement is tried once more.
struct HookedReplacement {
    FileReplacement replacement; // of the last try
    ReplacementHook::Keeping keeping;
    bool outOfRoom = false; // the last try failed for lack of room on the disk
};

// One try of the replacement (ReplaceFileAsRead), running beforeRename just before its rename.
// It may be made twice.
using ReplaceOnce = std::function<FileReplacement(const std::function<void()>& beforeRename)>;

// size gives the new file's size, once a try has written it.
HookedReplacement ReplaceHooked(const QString& path, ReplacementHook* hook,
                                const std::function<std::int64_t()>& size,
                                const ReplaceOnce& replace);

// Removes what the replacement of the file at path leaves beside it when it is stopped before
// its rename: regular files named after the file with a dot and six letters or digits
// ("itembase.ini.Ab12Cd"), owned by the file's owner and unchanged for longer than
// kStaleTemporaryAge before nowNs. Called under the file's lock.
inline constexpr std::int64_t kStaleTemporaryAge = 60'000'000'000; // a minute, in nanoseconds
void RemoveStaleTemporaries(const QString& path, std::int64_t nowNs);
