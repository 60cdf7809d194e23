#include "inistore.h"

#include "fileaccess.h"
#include "hookedreplacement.h"
#include "inidocument.h"
#include "inigrammar.h"
#include "ininumber.h"
#include "namefolding.h"
#include "textencoding.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using IniGrammar::kMaxValueLength;
using NameFolding::FoldedName;
using NameFolding::NameBytes;

// A fingerprint of a text: 64-bit words mixed in turn.
std::uint64_t Fingerprint(std::string_view bytes) {
    std::uint64_t hash = 0x9E3779B97F4A7C15u ^ bytes.size();
    const auto mix = [&hash](std::uint64_t word) {
        hash ^= word;
        hash *= 0xBF58476D1CE4E5B9u;
        hash ^= hash >> 31;
    };
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        mix(word);
    }
    std::uint64_t tail = 0;
    if (i < bytes.size())
        std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    mix(tail);
    hash ^= hash >> 29;
    hash *= 0x94D049BB133111EBu;
    hash ^= hash >> 32;
    return hash == 0 ? 1 : hash;
}

// The durable replacement of the file read, through the hook when there is one. The history
// stands beside the file read, never beside whatever the path names now.
HookedReplacement Replace(const FilePlace& place, const FileStamp& read,
                          const std::function<void(const FilePieceSink&)>& produce,
                          ReplacementHook* hook, const std::function<std::int64_t()>& size,
                          FileBackedBytes source = {}) {
    return ReplaceHooked(place.file, hook, size, [&](const std::function<void()>& beforeRename) {
        return ReplaceFileAsRead(place, read, produce, beforeRename, source);
    });
}

std::string_view AsView(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

} // namespace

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
    const IniDocument& Current() {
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
            stamp = content.stamp;
            Unread(content.stamp);
            if (content.stamp.state == FileStamp::State::Present) {
                HeldEncoding encoding = HeldEncoding::Ansi;
                const std::string_view read = content.text.View();
                const QByteArrayView bytes(read.data(), static_cast<qsizetype>(read.size()));
                if (IsUtf16File(bytes)) {
                    content.text = SharedText(Utf16FileToUtf8(bytes));
                    encoding = HeldEncoding::Utf8;
                }
                readFailed = content.text.Size() >= static_cast<std::size_t>(kLargestText);
                if (!readFailed) {
                    doc = IniDocument(std::move(content.text), encoding, observer.get());
                    split = true;
                }
            }
        }
        if (!split && observer)
            doc.Tell(*observer); // an empty catalogue, told as one
        parsed = true;
        return doc;
    }

    // Whether the state found means the file cannot be read.
    void Unread(const FileStamp& found) {
        elsewhere = found.state == FileStamp::State::Elsewhere;
        readFailed = elsewhere || found.state == FileStamp::State::Unreadable;
    }

    void Forget() {
        if (observer)
            observer->Changed();
        lastSectionKnown = false;
        parsed = false;
        doc = {};
    }

    [[noreturn]] void FailWrite() {
        Forget();
        throw OperationError(QStringLiteral("Unable to write to %1").arg(fullPath));
    }

    [[noreturn]] void FailNoRoom() {
        Forget();
        throw NoRoomError(QStringLiteral("Unable to write to %1").arg(fullPath));
    }

    [[noreturn]] void FailChanged() {
        Forget();
        throw FileChangedError(QStringLiteral("Unable to write to %1").arg(fullPath));
    }

    // A file that is there but could not be read is left alone: writing would replace the
    // whole file by the few keys written. A path that names another file than the one read is
    // never written through.
    void RefuseUnread() {
        Current();
        if (elsewhere)
            FailChanged();
        if (readFailed)
            FailWrite();
    }

    // Refuses a write whose lock could not be had: the file changed, when the place no longer
    // holds what was read (no lock is made beside a file not read).
    [[noreturn]] void FailUnlocked() {
        if (elsewhere || StampOf(place) != stamp)
            FailChanged();
        FailWrite();
    }

    void Store() {
        if (observer)
            observer->Changed();
        if (batchDepth > 0) {
            batchChanged = true;
            return;
        }
        WriteFile();
    }

    // Replaces the file by the kept copy, or leaves it exactly as it was. The caller holds the
    // lock: the file must still be the one the kept copy was read from, or a change made by
    // another program since would be written away.
    void WriteFile() {
        if (elsewhere)
            FailChanged();
        if (readFailed)
            FailWrite();
        if (StampOf(place) != stamp)
            FailChanged();
        const HeldEncoding encoding = doc.TextEncoding();
        if (encoding == HeldEncoding::Utf8) {
            const QByteArray text = doc.Serialize();
            const QByteArray bytes = Utf8ToUtf16File(text);
            const std::optional<FileStamp> written =
                Replace({AsView(bytes)}, static_cast<size_t>(bytes.size()));
            doc = IniDocument(SharedText(text), encoding, observer.get());
            Written(*written);
            return;
        }
        // The text is written from its unchanged spans and the changed sections, and then
        // known as the file written without being split again.
        const IniDocument::Rewrite rewrite = doc.Rewritten();
        const std::vector<std::string_view> pieces = doc.Pieces(rewrite);
        const std::optional<FileStamp> written = Replace(pieces, rewrite.size);
        std::optional<SharedText> text = TextWritten(pieces, rewrite.size, *written);
        if (!text) {
            // Replaced again by another program at once: read whatever stands there next time.
            Forget();
            Written(*written);
            return;
        }
        const SharedText before = doc.Held();
        doc.Rebase(std::move(*text), rewrite);
        if (observer && !observer->Rebased(before, doc.Held(), IniDocument::Changes(rewrite)))
            doc.Tell(*observer);
        Written(*written);
    }

    // The durable replacement by these pieces of the file read; fails the write when it did
    // not happen.
    std::optional<FileStamp> Replace(const std::vector<std::string_view>& pieces, size_t size) {
        const HookedReplacement replaced = ::Replace(
            place, stamp,
            [&](const FilePieceSink& write) {
                for (const std::string_view piece : pieces)
                    if (!write(piece))
                        return;
            },
            hook.get(), [size] { return static_cast<std::int64_t>(size); },
            doc.Held().Backing());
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

    void Written(const FileStamp& written) {
        lastReplacement.replaced = stamp;
        lastReplacement.written = written;
        lastSectionKnown = false;
        stamp = written;
    }

    // The text of the file just written, as it was written: a large one mapped from the file
    // (its pages are in the system's cache), if it is still the file written.
    std::optional<SharedText> TextWritten(const std::vector<std::string_view>& pieces, size_t size,
                                          const FileStamp& written) const {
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

    // A write outside a batch: read, changed and written under the lock. A batch holds the
    // lock itself.
    template <class Change> void Locked(const Change& change) {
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

    void Write(const QString& section, const QString& key, const QString& value) {
        Locked([&] {
            RefuseUnread();
            lastSectionKnown = false;
            doc.WriteValue(section, key, value);
            Store();
        });
    }

    void Erase(const QString& section) {
        Locked([&] {
            RefuseUnread();
            lastSectionKnown = false;
            if (doc.EraseSection(FoldedName(section, doc.TextEncoding())))
                Store();
        });
    }

    // The key's value, or nothing when the section or key is absent.
    std::optional<std::string_view> Value(const QString& section, const QString& key) {
        const std::optional<std::uint32_t> found = Section(section);
        if (!found)
            return std::nullopt;
        const std::optional<size_t> line = doc.FindKey(*found, FoldedName(key, doc.TextEncoding()));
        if (!line)
            return std::nullopt;
        return IniDocument::ValueAt(doc.Lines(*found), *line);
    }

    // The last section found: a listing reads several keys of one section in a row.
    QString lastSectionName;
    std::optional<std::uint32_t> lastSection;
    bool lastSectionKnown = false;

    std::optional<std::uint32_t> Section(const QString& section) {
        const IniDocument& current = Current();
        if (lastSectionKnown && section == lastSectionName)
            return lastSection;
        lastSection = current.Find(FoldedName(section, current.TextEncoding()));
        lastSectionName = section;
        lastSectionKnown = true;
        return lastSection;
    }

    void EndBatch() {
        batchLock.reset();
        Forget();
    }
};

IniStore::IniStore(const QString& path, Hook hook) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->hook = std::move(hook);
    impl_->place = PlaceOf(path);
    impl_->fullPath = QFileInfo(path).absoluteFilePath();
}

IniStore::~IniStore() = default;

QString IniStore::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const std::optional<std::string_view> value = impl_->Value(section, key);
    return value ? DecodeValue(*value, impl_->doc.TextEncoding())
                 : defaultValue.left(static_cast<qsizetype>(kMaxValueLength));
}

int IniStore::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const std::optional<std::string_view> value = impl_->Value(section, key);
    return value ? IniNumber::Read(value->substr(0, kMaxValueLength)).value_or(defaultValue)
                 : defaultValue;
}

void IniStore::WriteString(const QString& section, const QString& key, const QString& value) {
    impl_->Write(section, key, value);
}

void IniStore::WriteInteger(const QString& section, const QString& key, int value) {
    impl_->Write(section, key, QString::number(value));
}

void IniStore::EraseSection(const QString& section) {
    impl_->Erase(section);
}

std::uint64_t IniStore::SectionDigest(const QString& section) const {
    const std::optional<std::uint32_t> found = impl_->Section(section);
    if (!found)
        return 0;
    return LinesDigest(impl_->doc.Body(*found));
}

const IniStore::Replacement& IniStore::LastReplacement() const {
    return impl_->lastReplacement;
}

int IniStore::SectionCount() const {
    return static_cast<int>(impl_->Current().SectionCount());
}

int IniStore::KeyCount(const QString& section) const {
    const std::optional<std::uint32_t> found = impl_->Section(section);
    return found ? static_cast<int>(impl_->doc.KeyCount(*found)) : 0;
}

int IniStore::LineCount() const {
    return static_cast<int>(std::min<size_t>(impl_->Current().LineCount(), 2147483647));
}

int IniStore::HighestSectionNumber(const QString& prefix) const {
    const IniDocument& doc = impl_->Current();
    return doc.HighestSectionNumber(FoldedName(prefix, doc.TextEncoding()));
}

std::vector<int> IniStore::SectionNumbers(const QString& prefix) const {
    const IniDocument& doc = impl_->Current();
    return doc.SectionNumbers(FoldedName(prefix, doc.TextEncoding()));
}

std::vector<int> IniStore::KeyNumbers(const QString& section, const QString& prefix) const {
    const std::optional<std::uint32_t> found = impl_->Section(section);
    if (!found)
        return {};
    return impl_->doc.KeyNumbers(*found, FoldedName(prefix, impl_->doc.TextEncoding()));
}

void IniStore::Observe(std::shared_ptr<ParseObserver> observer) const {
    Impl& impl = *impl_;
    impl.observer = std::move(observer);
    if (!impl.observer)
        return;
    if (impl.parsed && impl.doc.Pristine())
        impl.doc.Tell(*impl.observer);
    else
        impl.observer->Changed();
}

ParseObserver* IniStore::Observer() const {
    return impl_->observer.get();
}

std::uint64_t IniStore::LinesDigest(std::string_view lines) {
    // A line end added behind the file's last line when a section is appended is no change.
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r'))
        lines.remove_suffix(1);
    return Fingerprint(lines);
}

bool IniStore::ReadFailed() const {
    impl_->Current();
    return impl_->readFailed;
}

IniStore::Snapshot::Snapshot(const IniStore& store) : store_(store) {
    store_.impl_->Current();
    ++store_.impl_->snapshots;
}

IniStore::Snapshot::~Snapshot() {
    --store_.impl_->snapshots;
}

IniStore::Batch::Batch(IniStore& store, Lock lock) : store_(store) {
    Impl& impl = *store_.impl_;
    if (impl.batchDepth == 0 && lock == Lock::Throughout) {
        // Taken before the read the batch works on, so that what the batch checks and changes
        // is the file as it stands until its commit; but only beside a file that could be read.
        // A lock that cannot be had refuses the commit, not the batch: a batch that writes
        // nothing needs none.
        impl.Current();
        if (!impl.readFailed)
            impl.batchLock = std::make_unique<FileLock>(impl.place);
    }
    impl.Current();
    if (impl.batchDepth++ == 0) {
        impl.batchChanged = false;
        impl.batchAbandoned = false;
    }
}

IniStore::Batch::~Batch() {
    if (!open_)
        return;
    Impl& impl = *store_.impl_;
    // An inner batch cannot undo its own writes alone: abandoning it abandons the outermost.
    impl.batchAbandoned = true;
    if (--impl.batchDepth == 0)
        impl.EndBatch();
}

void IniStore::Batch::Commit() {
    Impl& impl = *store_.impl_;
    open_ = false;
    if (--impl.batchDepth > 0)
        return;
    if (impl.batchAbandoned) {
        impl.EndBatch();
        throw OperationError(QStringLiteral("Unable to write to %1").arg(impl.fullPath));
    }
    if (!impl.batchChanged) {
        impl.batchLock.reset();
        return;
    }
    std::unique_ptr<FileLock> lock = std::move(impl.batchLock);
    if (impl.elsewhere)
        impl.FailChanged();
    if (impl.readFailed)
        impl.FailWrite();
    if (!lock)
        lock = std::make_unique<FileLock>(impl.place);
    if (!lock->Held())
        impl.FailUnlocked();
    impl.WriteFile();
}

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
    if (StampOf(place) != read)
        throw FileChangedError(refused);
    if (first)
        first();
    // The history is thinned by the size of the file written, known once it is.
    size_t size = 0;
    const HookedReplacement replaced = ::Replace(
        place, read,
        [&](const FilePieceSink& write) {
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
