#pragma once

#include "fileaccess.h"
#include "inigrammar.h"
#include "operationerror.h"
#include "parseobserver.h"
#include "replacementhook.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// A write refused because the file is no longer the one that was read: another program
// replaced or changed it meanwhile. Its text is that of every refused write.
class FileChangedError : public OperationError {
public:
    using OperationError::OperationError;
};

// A write refused because the new file found no room on the disk, even after the hook (the
// history) made what room it could. Its text is that of every refused write.
class NoRoomError : public OperationError {
public:
    using OperationError::OperationError;
};

// An INI file read and written the way the Windows private-profile functions do, so that
// files move freely between this program and one running on Windows.
//
// Every call sees the file's current content (another program may change it at any time)
// and every write has reached the file when the call returns. The parsed file is kept and
// parsed again only when the file's identity, size or modification time changed.
//
// Section and key names match without regard to case, and blanks around a name are dropped on
// lookup and on write. Values are kept exactly as given; line breaks inside a value are stored
// as spaces. The file is Windows-1251 text with CR LF line ends; CR LF, LF and CR are all read,
// and lines the store does not change keep their bytes. A file that starts with the UTF-16LE
// mark (FF FE) is read and written in UTF-16LE behind that mark.
//
// A file that is there but cannot be read to its end, and anything at the path that is not a
// regular file (a FIFO, a device, a directory), reads as empty at once, and every write or
// erase on it is refused, so that it is never replaced by the few keys written.
//
// Writers of ours never undo each other: every write takes the lock of the file (FileLock, the
// hidden file beside it named after it with ".lock"), reads the file again if it changed, and
// replaces it only if it is still the file it read, all under that lock. A program that does
// not take the lock can still change the file between that check and the rename.
class IniStore {
public:
    // The most characters a read gives back of a value.
    static constexpr int kLongestValue = static_cast<int>(IniGrammar::kMaxValueLength);

    // What every replacement of the file calls under the same lock (HookedReplacement): the
    // history that keeps the file it replaces as a version, or nothing. What the hook cannot do
    // never stops the replacement.
    using Hook = std::shared_ptr<ReplacementHook>;

    // The last replacement of the file: the stamp of the file written, the stamp of the file it
    // replaced (Missing when there was none), and what became of that file.
    struct Replacement {
        FileStamp written;
        FileStamp replaced;
        ReplacementHook::Keeping keeping;
    };

    explicit IniStore(const QString& path, Hook hook = nullptr);
    ~IniStore();
    IniStore(const IniStore&) = delete;
    IniStore& operator=(const IniStore&) = delete;

    // The value, cut to kLongestValue characters, or defaultValue when the key is absent.
    // Never fails: an unreadable or missing file reads as empty. Blanks and quotes stay.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;

    // The value as a whole number: blanks at both ends ignored, then decimal with an optional sign
    // (within the signed 32-bit range) or hexadecimal after 0x, 0X, $, x or X (a 32-bit pattern).
    // defaultValue when the key is absent, empty, or anything is left over.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;

    // Sets the value, creating the file, section and key as needed. Throws OperationError
    // "Unable to write to <path>" when the file cannot be replaced, or is there but could not
    // be read, NoRoomError when the disk has no room for it, and FileChangedError when another
    // program changed it while it was written; the file is then as it was.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);

    // Removes the section with its keys (every copy of it, should it stand twice).
    // Throws as WriteString does.
    void EraseSection(const QString& section);

    // A fingerprint of the section's lines as they stand in the file (the first section of
    // that name): equal fingerprints mean, but for a 64-bit hash collision, the same content
    // (line ends after its last line aside). 0 when the section is absent.
    std::uint64_t SectionDigest(const QString& section) const;

    // The last replacement of the file made by this store; an empty one before the first.
    const Replacement& LastReplacement() const;

    // Bounds for readers that must not trust counts stored in the file.
    int SectionCount() const;
    int KeyCount(const QString& section) const;
    int LineCount() const;
    // The highest N with a section prefix+N (N in decimal, as the programs write it), or -1.
    int HighestSectionNumber(const QString& prefix) const;
    // The numbers N with a section prefix+N (as HighestSectionNumber reads them), ascending,
    // each once.
    std::vector<int> SectionNumbers(const QString& prefix) const;
    // The numbers N with a key prefix+N in the section, ascending, each once.
    std::vector<int> KeyNumbers(const QString& section, const QString& prefix) const;

    // A reader that indexes the file in the pass that splits it: told every text the store
    // splits from now on (at once, when the file is already split), and told when the kept copy
    // changes. One at a time; a later one replaces it.
    void Observe(std::shared_ptr<ParseObserver> observer) const;
    ParseObserver* Observer() const;

    // The fingerprint SectionDigest gives of a section whose lines (after its header, up to
    // the next header) are these.
    static std::uint64_t LinesDigest(std::string_view lines);

    // Whether the file is there but could not be read to its end, is no regular file, or is
    // 3 GiB or larger, more than the store can hold (it then reads as empty).
    bool ReadFailed() const;

    // Reads made while a snapshot lives see the file as it was when the snapshot began, and
    // do not look at the file again: one listing is one consistent view, read in one go.
    class Snapshot {
    public:
        explicit Snapshot(const IniStore& store);
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

    private:
        const IniStore& store_;
    };

    // Groups writes into one replacement of the file: inside a batch, writes change the kept
    // copy and reads see them; Commit writes the file once. Lock::Throughout (for an edit
    // checked against the file and written at once) holds the file's lock from the start of
    // the outermost batch, which reads the file afresh under it, to its end. Lock::AtCommit
    // (for a long rewrite of the whole file) takes it only at Commit, which then throws
    // FileChangedError and writes nothing when the file is no longer the one the batch began
    // from. If the batch ends without a
    // successful Commit (an exception, or Commit throwing), the kept copy is dropped and the
    // file stays as it was before the batch.
    // Batches nest: an inner Commit only closes the inner batch, and the outermost one writes
    // the file. An inner batch ending without a Commit abandons the outermost: its Commit then
    // throws OperationError and the file stays as it was.
    class Batch {
    public:
        enum class Lock { Throughout, AtCommit };
        explicit Batch(IniStore& store, Lock lock = Lock::Throughout);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void Commit();

    private:
        IniStore& store_;
        bool open_ = true;
    };

    // Replaces the whole file at path by bytes, through the same durable replacement, if it is
    // still the file read (its stamp as ReadRegularFile gave it): first (when given) and the
    // replacement run under the file's lock. Throws FileChangedError, having written nothing,
    // when the file changed; OperationError "Unable to write to <path>" when it cannot be
    // replaced (NoRoomError for lack of room; the file is then as it was); and what first
    // throws. Calls the hook as a store given it does.
    static Replacement ReplaceIfUnchanged(const QString& path, const FileStamp& read,
                                          const QByteArray& bytes,
                                          const std::function<void()>& first = {},
                                          const Hook& hook = nullptr);
    // The same, the new file's bytes given by produce a piece at a time (ReplaceFileFrom), so
    // that a file made as it is written is never held whole. produce runs a second time when
    // the first file written found no room and the hook made some.
    static Replacement ReplaceIfUnchanged(const QString& path, const FileStamp& read,
                                          const std::function<void(const FilePieceSink&)>& produce,
                                          const std::function<void()>& first = {},
                                          const Hook& hook = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
