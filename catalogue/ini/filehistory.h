#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The kept versions of a file: a folder beside it (beside the file a symbolic link points to)
// named after it with ".history" for its suffix (itembase.ini has itembase.history/), holding
// one file per version named by the time the version was written, in UTC, and a sequence
// number ("20261215T163218Z-000042.ini"); the times never go back from one version to the next,
// so the names sort in the order the versions were kept. An empty file "off" in the folder
// turns the keeping off. Other names in the folder are left alone.
class FileHistory {
public:
    struct Version {
        QString name; // the file's name in the folder
        QString path;
        std::int64_t utcSeconds = 0;
        std::int64_t sequence = 0;
        std::int64_t size = 0;
    };

    // What keeping a file about to be replaced gave.
    struct Keeping {
        enum class Outcome {
            NotAsked, // the replacement keeps no versions
            Kept,     // a new version holds the replaced file
            Same,     // the newest version already holds the same bytes
            NoFile,   // nothing stood at the path yet
            Off,      // the folder holds "off"
            Failed,   // the version could not be written; the replacement went on
        };
        Outcome outcome = Outcome::NotAsked;
        QString version; // the version holding the replaced file (Kept, Same)
        int error = 0;   // the errno (Failed)
        QString where;   // what could not be written (Failed)
    };

    // The history of the file at filePath, which need not exist.
    explicit FileHistory(const QString& filePath);

    QString Folder() const { return folder_; }
    bool Off() const;

    // The versions, oldest first; none when the folder is missing or cannot be read.
    std::vector<Version> Versions() const;

    // The version a name given by a user means: its sequence number ("42") or its name, with
    // or without ".ini".
    std::optional<Version> Find(const QString& reference) const;

    // Keeps the file as it stands now as the newest version, unless the newest already holds
    // the same bytes: a hard link, or a copy where no link can be made. Then thins the versions
    // (VersionThinning, at the moment now, against the larger of the file's size and newSize,
    // the size it is about to take) from the folder's listing alone. Called under the file's lock,
    // before the file is replaced. Never throws: a version that cannot be written is reported, not
    // raised.
    Keeping KeepCurrent(std::int64_t now, std::int64_t newSize) const;

    // A version's name, and its parts read back from a name (nothing for other names).
    static QString VersionName(std::int64_t utcSeconds, std::int64_t sequence);
    static std::optional<Version> ParseVersionName(const QString& name);

private:
    QString file_;
    QString folder_;
};
