#pragma once

#include "replacementhook.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The kept versions of a file: a folder beside it (beside the file a symbolic link points to)
// named after it with ".history" for its suffix (itembase.ini has itembase.history/), holding
// one file per version named by the time the version was written, in UTC, and a sequence
// number ("20261215T163218Z-000042.ini"); the times never go back from one version to the next,
// so the names sort in the order the versions were kept. An empty file "off" in the folder
// turns the keeping off. A version being copied is written as ".NAME.part" first. Other names
// in the folder are left alone.
class FileHistory {
public:
    struct Version {
        QString name; // the file's name in the folder
        QString path;
        std::int64_t utcSeconds = 0;
        std::int64_t sequence = 0;
        std::int64_t size = 0;
        std::uint32_t owner = 0; // the user id owning the version's file
    };

    // What keeping a file about to be replaced gave (Off: the folder holds "off").
    using Keeping = ReplacementHook::Keeping;

    // The history of the file at filePath, which need not exist.
    explicit FileHistory(const QString& filePath);

    QString Folder() const { return folder_; }
    bool Off() const;

    // The versions, oldest first: the regular files named as versions (a symbolic link so named
    // is none); none when the folder is missing or cannot be read.
    std::vector<Version> Versions() const;

    // The user id whose versions these are: the owner of the file (or of the folder, when the
    // file is gone); nothing when neither can be looked at.
    std::optional<std::uint32_t> Keeper() const;

    // The version a name given by a user means: its sequence number ("42") or its name, with
    // or without ".ini".
    std::optional<Version> Find(const QString& reference) const;

    // Keeps the file as it stands now as the newest version, unless the newest already holds
    // the same bytes: a hard link, or a copy (given the file's owner) where no link can be made.
    // Then thins the versions (VersionThinning, at the moment now, against the larger of the
    // file's size and newSize, the size it is about to take) from the folder's listing alone.
    // Partial copies left by a writer that was stopped are removed first. Called under the
    // file's lock, before the file is replaced. Never throws: a version that cannot be written
    // is reported, not raised.
    Keeping KeepCurrent(std::int64_t now, std::int64_t newSize) const;

    // Removes versions, oldest first and never the newest, until the folder's file system has
    // room for needed bytes and as much again, or only the newest is left. Called under the
    // file's lock when the file could not be replaced for lack of room. Whether any was removed.
    bool MakeRoom(std::int64_t needed) const;

    // A version's name, and its parts read back from a name (nothing for other names).
    static QString VersionName(std::int64_t utcSeconds, std::int64_t sequence);
    static std::optional<Version> ParseVersionName(const QString& name);

private:
    void RemovePartialCopies() const;

    QString file_;
    QString folder_;
};
