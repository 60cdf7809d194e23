#pragma once

// The state of an IniStore, private to the ini library: the kept copy of the file, how it
// was read, and the path by which changes to it are written.

#include "fileaccess.h"
#include "inidocument.h"
#include "inistore.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct IniStore::Impl {
    QString path;
    Hook hook;
    // Settled when the store is made: the file read and written, though the path may name
    // another later.
    FilePlace place;
    Replacement lastReplacement;
    QString fullPath;
    IniDocument doc;
    FileStamp stamp; // of the file the kept copy was read from, or written as
    bool parsed = false;
    bool readFailed = false;
    bool elsewhere = false; // the path names another file than the place's
    int batchDepth = 0;     // batches nest; only the outermost one writes the file
    int snapshots = 0;
    bool batchChanged = false;
    bool batchAbandoned = false;
    // The lock an outermost batch holds from its start to its end.
    std::unique_ptr<FileLock> batchLock;

    std::shared_ptr<ParseObserver> observer;

    // Brings the kept copy up to the file's current content. Inside a batch the kept copy is
    // the truth until it is committed.
    const IniDocument& Current();

    // Whether the state found means the file cannot be read.
    void Unread(const FileStamp& found);

    void Forget();

    [[noreturn]] void FailWrite();

    [[noreturn]] void FailNoRoom();

    [[noreturn]] void FailChanged();

    // A file that is there but could not be read is left alone: writing would replace the
    // whole file by the few keys written. A path that names another file than the one read is
    // never written through.
    void RefuseUnread();

    // Refuses a write whose lock could not be had: the file changed, when the place no longer
    // holds what was read (no lock is made beside a file not read).
    [[noreturn]] void FailUnlocked();

    void Store();

    // Replaces the file by the kept copy, or leaves it exactly as it was. The caller holds the
    // lock: the file must still be the one the kept copy was read from, or a change made by
    // another program since would be written away.
    void WriteFile();

    // The durable replacement by these pieces of the file read; fails the write when it did
    // not happen.
    std::optional<FileStamp> Replace(const std::vector<std::string_view>& pieces, size_t size);

    void Written(const FileStamp& written);

    // The text of the file just written, as it was written: a large one mapped from the file
    // (its pages are in the system's cache), if it is still the file written.
    std::optional<SharedText> TextWritten(const std::vector<std::string_view>& pieces, size_t size,
                                          const FileStamp& written) const;

    // A write outside a batch: read, changed and written under the lock. A batch holds the
    // lock itself.
    template <class Change> void Locked(const Change& change);

    void Write(const QString& section, const QString& key, const QString& value);

    void Erase(const QString& section);

    // The key's value, or nothing when the section or key is absent.
    std::optional<std::string_view> Value(const QString& section, const QString& key);

    // The last section found: a listing reads several keys of one section in a row.
    QString lastSectionName;
    std::optional<std::uint32_t> lastSection;
    bool lastSectionKnown = false;

    std::optional<std::uint32_t> Section(const QString& section);

    void EndBatch();
};
