#pragma once

#include <QString>

#include <cstdint>

// What a store calls under a file's lock while it replaces the file, so that a layer above the
// INI format (the history of the file's versions) can keep the file replaced without the store
// knowing how.
class ReplacementHook {
public:
    // What keeping a file about to be replaced gave.
    struct Keeping {
        enum class Outcome {
            NotAsked, // the replacement keeps no versions
            Kept,     // a new version holds the replaced file
            Same,     // the newest version already holds the same bytes
            NoFile,   // nothing stood at the path yet
            Off,      // the keeping is turned off
            Failed,   // the version could not be written; the replacement went on
        };
        Outcome outcome = Outcome::NotAsked;
        QString version; // the version holding the replaced file (Kept, Same)
        int error = 0;   // the errno (Failed)
        QString where;   // what could not be written (Failed)
    };

    virtual ~ReplacementHook() = default;

    // Runs once the new file, newSize bytes, is on the disk, just before it takes the place of
    // the file at path, which still stands there. Never throws: what it could not do is told in
    // what it gives, and cannot stop the replacement.
    virtual Keeping BeforeRename(const QString& path, std::int64_t newSize) = 0;

    // Runs when the new file, needed bytes, could not be written for lack of room: frees what
    // it may of its own beside the file at path. Whether it freed anything, so that one more
    // try may succeed. Never throws.
    virtual bool MakeRoom(const QString& path, std::int64_t needed) = 0;
};
