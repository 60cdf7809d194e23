/*
 * Carries the public calls of the store over to its Impl and holds the rules for batches and
 * snapshots. A read first brings the kept document up to the file, through Section or Current, and
 * only then uses the document directly; a write goes to Impl, which either replaces the file or,
 * inside a batch, marks the batch as changed. Batches and snapshots work by counters in Impl that
 * hold the kept copy in place, so each begin must be matched by its end.
 */
#include "inistore.h"

#include "inigrammar.h"
#include "ininumber.h"
#include "inistoreimpl.h"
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
    // The length seeds the hash, so texts that differ only in zero bytes at the end, which would
    // pad to the same tail, still start apart.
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
    // The last 0 to 7 bytes, padded with zeros: 11 bytes give one full word and a tail of three
    // bytes. The tail is mixed in even when empty.
    std::uint64_t tail = 0;
    if (i < bytes.size())
        std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    mix(tail);
    hash ^= hash >> 29;
    hash *= 0x94D049BB133111EBu;
    hash ^= hash >> 32;
    // SectionDigest returns 0 for an absent section, so a real text must not hash to it.
    return hash == 0 ? 1 : hash;
}

} // namespace

IniStore::IniStore(const QString& path, Hook hook) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->hook = std::move(hook);
    impl_->place = PlaceOf(path);
    impl_->fullPath = QFileInfo(path).absoluteFilePath();
}

IniStore::~IniStore() = default;

QString IniStore::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    // The value is a view into the kept text, so it is decoded before anything can reload the
    // document.
    const std::optional<std::string_view> value = impl_->Value(section, key);
    return value ? DecodeValue(*value, impl_->doc.TextEncoding())
                 : defaultValue.left(static_cast<qsizetype>(kMaxValueLength));
}

int IniStore::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const std::optional<std::string_view> value = impl_->Value(section, key);
    return value ? IniNumber::Read(*value).value_or(defaultValue) : defaultValue;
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
    // Section has already refreshed the document, and its index holds only for that document;
    // asking Current again here could reload it under the index.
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
    // Only a split text without pending changes can be told at once; otherwise the observer just
    // learns that what it may hold is out of date.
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
    // Refreshed before the counter goes up, because Current stops looking at the file once a
    // snapshot lives and the document is parsed.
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
        // Current has just set readFailed, which is why it runs before the lock as well as after
        // it.
        if (!impl.readFailed)
            impl.batchLock = std::make_unique<FileLock>(impl.place);
    }
    // Depth is still 0 for the outermost batch, so this looks at the file again, now under the
    // lock, and picks up a change made while waiting. In a nested batch it returns the kept copy
    // at once.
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
    // With an outer and an inner batch open the depth is 2; dropping the inner leaves 1 and the
    // abandoned mark, and the outer Commit then reaches 0, ends the batch and throws.
    if (--impl.batchDepth == 0)
        impl.EndBatch();
}

void IniStore::Batch::Commit() {
    Impl& impl = *store_.impl_;
    // Cleared first, so that the destructor does not lower the depth a second time when this
    // throws.
    open_ = false;
    if (--impl.batchDepth > 0)
        return;
    if (impl.batchAbandoned) {
        impl.EndBatch();
        throw OperationError(QStringLiteral("Unable to write to %1").arg(impl.fullPath));
    }
    // With nothing to write, the lock is released and the kept copy stays usable, unlike in
    // EndBatch, which drops it.
    if (!impl.batchChanged) {
        impl.batchLock.reset();
        return;
    }
    // Moved into a local so that the lock is released on every way out, throws included.
    std::unique_ptr<FileLock> lock = std::move(impl.batchLock);
    // These refusals come before a lock is made, so none is created beside a file that cannot be
    // written anyway.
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
