// The store's kept copy brought up to the file, and the write path: every change reaches the
// file through one durable replacement of the file as read.

#include "inistoreimpl.h"

#include "hookedreplacement.h"
#include "namefolding.h"
#include "textencoding.h"

#include <QFileInfo>

#include <string>

namespace {

using NameFolding::FoldedName;

// The durable replacement of the file read, through the hook when there is one. The history
// stands beside the file read, never beside whatever the path names now.
HookedReplacement Replace(const FilePlace& place, const FileStamp& read,
                          const std::function<void(const FilePieceSink&)>& produce,
                          ReplacementHook* hook, const std::function<std::int64_t()>& size,
                          FileBackedBytes source = {}) {
    // ReplaceHooked supplies beforeRename, which is handed on to the replacement. The size is a
    // callable because a streamed file's size is known only after its pieces have been produced.
    return ReplaceHooked(place.file, hook, size, [&](const std::function<void()>& beforeRename) {
        return ReplaceFileAsRead(place, read, produce, beforeRename, source);
    });
}

// The view borrows the array's memory, so the array must outlive it.
std::string_view AsView(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

} // namespace

// Gives the kept document, reloading it only when its stamp no longer matches the file. A reload
// empties the document, tells the observer, reads and splits the text, and records the stamp of
// what was read.
const IniDocument& IniStore::Impl::Current() {
    // In a batch the document may hold changes not yet written, which a reload would lose. A
    // snapshot pins only a parsed document, so after Forget the next read still loads one.
    if (batchDepth > 0 || (snapshots > 0 && parsed))
        return doc;
    const FileStamp now = StampOf(place);
    if (parsed && now == stamp)
        return doc;
    doc = IniDocument(); // one copy of a large file in memory at a time
    if (observer)
        observer->Changed();
    lastSectionKnown = false;
    bool split = false;
    stamp = now;
    Unread(now);
    if (now.state == FileStamp::State::Present) {
        SharedTextContent content = ReadSharedText(place);
        // The file may change between the first look and the read, so the stamp and the failure
        // flags are taken again from the read itself; the stamp must describe the text that is
        // held.
        stamp = content.stamp;
        Unread(content.stamp);
        if (content.stamp.state == FileStamp::State::Present) {
            HeldEncoding encoding = HeldEncoding::Ansi;
            const std::string_view read = content.text.View();
            const QByteArrayView bytes(read.data(), static_cast<qsizetype>(read.size()));
            if (IsUtf16File(bytes)) {
                // Held as UTF-8 so that the document splits bytes in either case; the encoding
                // kept beside it tells WriteFile to convert back.
                content.text = SharedText(Utf16FileToUtf8(bytes));
                encoding = HeldEncoding::Utf8;
            }
            // Measured after the conversion, since the limit applies to the text held. A text at
            // or over it leaves the document empty, and readFailed then refuses writes.
            readFailed = content.text.Size() >= static_cast<std::size_t>(kLargestText);
            if (!readFailed) {
                doc = IniDocument(std::move(content.text), encoding, observer.get());
                split = true;
            }
        }
    }
    if (!split && observer)
        doc.Tell(*observer); // an empty catalogue, told as one
    // Set for a missing or unreadable file too, so that it is not tried again on each call while
    // its stamp stays the same.
    parsed = true;
    return doc;
}

void IniStore::Impl::Unread(const FileStamp& found) {
    // Elsewhere also sets readFailed, so code that tells the two apart must test elsewhere first,
    // as the writers do.
    elsewhere = found.state == FileStamp::State::Elsewhere;
    readFailed = elsewhere || found.state == FileStamp::State::Unreadable;
}

// Drops the kept copy but leaves the stamp; clearing parsed is what makes the next Current outside
// a batch read again even if the stamp still matches.
void IniStore::Impl::Forget() {
    if (observer)
        observer->Changed();
    lastSectionKnown = false;
    parsed = false;
    doc = {};
}

[[noreturn]] void IniStore::Impl::FailWrite() {
    // The document may hold a change that never reached the file, so it must not serve later
    // reads.
    Forget();
    throw OperationError(QStringLiteral("Unable to write to %1").arg(fullPath));
}

[[noreturn]] void IniStore::Impl::FailNoRoom() {
    Forget();
    throw NoRoomError(QStringLiteral("Unable to write to %1").arg(fullPath));
}

[[noreturn]] void IniStore::Impl::FailChanged() {
    Forget();
    throw FileChangedError(QStringLiteral("Unable to write to %1").arg(fullPath));
}

void IniStore::Impl::RefuseUnread() {
    // Refreshes the two flags before they are tested, so that a file readable again since the last
    // call is accepted.
    Current();
    if (elsewhere)
        FailChanged();
    if (readFailed)
        FailWrite();
}

// Tells why the lock was not had: a file that moved on since it was read is reported as changed,
// otherwise the write simply failed.
[[noreturn]] void IniStore::Impl::FailUnlocked() {
    if (elsewhere || StampOf(place) != stamp)
        FailChanged();
    FailWrite();
}

// Called after the document has changed. In a batch the change only waits for Commit; otherwise it
// is written now, under the lock Locked holds.
void IniStore::Impl::Store() {
    if (observer)
        observer->Changed();
    if (batchDepth > 0) {
        batchChanged = true;
        return;
    }
    WriteFile();
}

// Expects the caller to hold the file's lock and the document to carry the changes. On success the
// document and stamp describe the new file, or the document is forgotten; on failure one of the
// Fail methods throws.
void IniStore::Impl::WriteFile() {
    if (elsewhere)
        FailChanged();
    if (readFailed)
        FailWrite();
    // Catches a change made by a program that ignores the lock before any new file is prepared;
    // Replace passes the same stamp on for the replacement itself.
    if (StampOf(place) != stamp)
        FailChanged();
    const HeldEncoding encoding = doc.TextEncoding();
    if (encoding == HeldEncoding::Utf8) {
        const QByteArray text = doc.Serialize();
        const QByteArray bytes = Utf8ToUtf16File(text);
        const std::optional<FileStamp> written =
            Replace({AsView(bytes)}, static_cast<size_t>(bytes.size()));
        // The UTF-16 path writes the whole text and splits it afresh, which also tells the
        // observer the new content.
        doc = IniDocument(SharedText(text), encoding, observer.get());
        Written(*written);
        return;
    }
    // The text is written from its unchanged spans and the changed sections, and then
    // known as the file written without being split again.
    const IniDocument::Rewrite rewrite = doc.Rewritten();
    // The pieces are views, so the document and rewrite stay untouched until TextWritten has used
    // them.
    const std::vector<std::string_view> pieces = doc.Pieces(rewrite);
    const std::optional<FileStamp> written = Replace(pieces, rewrite.size);
    std::optional<SharedText> text = TextWritten(pieces, rewrite.size, *written);
    if (!text) {
        // Replaced again by another program at once: read whatever stands there next time.
        Forget();
        Written(*written);
        return;
    }
    // Taken before Rebase swaps the held text, because the observer needs the old and the new text
    // to carry its index over. If it declines by returning false, it is told the whole document
    // instead.
    const SharedText before = doc.Held();
    doc.Rebase(std::move(*text), rewrite);
    if (observer && !observer->Rebased(before, doc.Held(), IniDocument::Changes(rewrite)))
        doc.Tell(*observer);
    Written(*written);
}

std::optional<FileStamp> IniStore::Impl::Replace(const std::vector<std::string_view>& pieces,
                                                 size_t size) {
    // The leading :: picks the free function above; without it the name would find this member.
    const HookedReplacement replaced = ::Replace(
        place, stamp,
        [&](const FilePieceSink& write) {
            for (const std::string_view piece : pieces)
                if (!write(piece))
                    return;
        },
        hook.get(), [size] { return static_cast<std::int64_t>(size); }, doc.Held().Backing());
    // Recorded before the outcome is checked, so it is set even when one of the failures below
    // throws.
    lastReplacement.keeping = replaced.keeping;
    if (replaced.replacement.outcome == FileReplacement::Outcome::Changed)
        FailChanged();
    if (replaced.replacement.outcome != FileReplacement::Outcome::Replaced) {
        if (replaced.outOfRoom)
            FailNoRoom();
        FailWrite();
    }
    return replaced.replacement.written;
}

void IniStore::Impl::Written(const FileStamp& written) {
    // The old stamp must be saved before it is overwritten below.
    lastReplacement.replaced = stamp;
    lastReplacement.written = written;
    lastSectionKnown = false;
    stamp = written;
}

std::optional<SharedText> IniStore::Impl::TextWritten(const std::vector<std::string_view>& pieces,
                                                      size_t size, const FileStamp& written) const {
    // A large text is taken back from the file instead of being joined in memory. It is accepted
    // only if stamp and size match what was written, since another program may have replaced the
    // file in between; a small one is joined from the pieces.
    if (size >= SharedText::kSmallestMapped) {
        SharedTextContent content = ReadSharedText(place);
        if (content.stamp != written || content.text.Size() != size)
            return std::nullopt;
        return std::move(content.text);
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(size));
    for (const std::string_view piece : pieces)
        bytes.append(piece.data(), static_cast<qsizetype>(piece.size()));
    return SharedText(std::move(bytes));
}

// Runs a change under the file's lock. The lock lives until this returns, so it also covers the
// write Store makes within the change. Inside a batch none is taken here, as the batch holds it or
// takes it at Commit.
template <class Change> void IniStore::Impl::Locked(const Change& change) {
    std::optional<FileLock> lock;
    if (batchDepth == 0) {
        // Looked at before the lock is made beside it.
        RefuseUnread();
        lock.emplace(place);
        if (!lock->Held())
            FailUnlocked();
    }
    change();
}

void IniStore::Impl::Write(const QString& section, const QString& key, const QString& value) {
    Locked([&] {
        // Repeated under the lock: a change made between the first look and the lock is read now,
        // so the edit applies to the current file and does not undo it.
        RefuseUnread();
        // The remembered lookup may say that a section is absent which this write is about to
        // create.
        lastSectionKnown = false;
        doc.WriteValue(section, key, value);
        Store();
    });
}

void IniStore::Impl::Erase(const QString& section) {
    Locked([&] {
        RefuseUnread();
        lastSectionKnown = false;
        // Erasing an absent section changes nothing, so the file is not replaced.
        if (doc.EraseSection(FoldedName(section, doc.TextEncoding())))
            Store();
    });
}

// The result points into the document's text and is valid only until the document is changed or
// reloaded.
std::optional<std::string_view> IniStore::Impl::Value(const QString& section, const QString& key) {
    const std::optional<std::uint32_t> found = Section(section);
    if (!found)
        return std::nullopt;
    const std::optional<size_t> line = doc.FindKey(*found, FoldedName(key, doc.TextEncoding()));
    if (!line)
        return std::nullopt;
    return IniDocument::ValueAt(doc.Lines(*found), *line);
}

std::optional<std::uint32_t> IniStore::Impl::Section(const QString& section) {
    // Must come before the remembered answer is used, because a reload clears it.
    const IniDocument& current = Current();
    // Names are compared as given, before folding, so reading many keys of one section folds and
    // looks up its name once. Another spelling merely costs a new lookup. An absent section is
    // remembered too.
    if (lastSectionKnown && section == lastSectionName)
        return lastSection;
    lastSection = current.Find(FoldedName(section, current.TextEncoding()));
    lastSectionName = section;
    lastSectionKnown = true;
    return lastSection;
}

// Runs once the depth is back to 0, so the next read loads the file and the batch's changes are
// gone.
void IniStore::Impl::EndBatch() {
    batchLock.reset();
    Forget();
}

// Replacing a file not kept by a store takes the same path as a store's write.

IniStore::Replacement IniStore::ReplaceIfUnchanged(const QString& path, const FileStamp& read,
                                                   const QByteArray& bytes,
                                                   const std::function<void()>& first,
                                                   const Hook& hook) {
    return ReplaceIfUnchanged(
        path, read, [&](const FilePieceSink& write) { write(AsView(bytes)); }, first, hook);
}

IniStore::Replacement
IniStore::ReplaceIfUnchanged(const QString& path, const FileStamp& read,
                             const std::function<void(const FilePieceSink&)>& produce,
                             const std::function<void()>& first, const Hook& hook) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    const QString refused = QStringLiteral("Unable to write to %1").arg(fullPath);
    // Settled now: the file read must be what the path names, through a link as well, before
    // anything is made beside it.
    const FilePlace place = PlaceOf(path);
    // A file that could not be read properly gives no stamp to compare with, so it is refused
    // outright.
    if (read.state != FileStamp::State::Present && read.state != FileStamp::State::Missing)
        throw OperationError(refused);
    if (StampOf(place) != read || (read.state == FileStamp::State::Missing && place.link))
        throw FileChangedError(refused);
    const FileLock lock(place);
    if (!lock.Held()) {
        if (StampOf(place) != read)
            throw FileChangedError(refused);
        throw OperationError(refused);
    }
    // Checked again because the file may have changed between the first check and getting the
    // lock.
    if (StampOf(place) != read)
        throw FileChangedError(refused);
    // Runs only once the file is known to be unchanged; if it throws, the lock is released and the
    // file has not been replaced.
    if (first)
        first();
    // The history is thinned by the size of the file written, known once it is.
    size_t size = 0;
    const HookedReplacement replaced = ::Replace(
        place, read,
        [&](const FilePieceSink& write) {
            // produce may run a second time; without the reset a 100-byte file would be counted as
            // 200.
            size = 0;
            produce([&](std::string_view piece) {
                size += piece.size();
                return write(piece);
            });
        },
        hook.get(), [&size] { return static_cast<std::int64_t>(size); });
    if (replaced.replacement.outcome == FileReplacement::Outcome::Changed)
        throw FileChangedError(refused);
    if (replaced.replacement.outcome != FileReplacement::Outcome::Replaced) {
        if (replaced.outOfRoom)
            throw NoRoomError(refused);
        throw OperationError(refused);
    }
    return {replaced.replacement.written, read, replaced.keeping};
}
