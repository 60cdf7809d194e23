#include "changeundo.h"
#include "versionkeeper.h"

void ChangeUndo::Record(const IniStore& store) {
    const IniStore::Replacement& replacement = store.LastReplacement();
    if (!changes_.empty() && changes_.back().after == replacement.written)
        return;
    using Outcome = ReplacementHook::Keeping::Outcome;
    const Outcome outcome = replacement.keeping.outcome;
    if (outcome != Outcome::Kept && outcome != Outcome::Same) {
        changes_.clear();
        return;
    }
    changes_.push_back({replacement.keeping.version, replacement.replaced, replacement.written});
}

ChangeUndo::Outcome ChangeUndo::Undo(const QString& path) {
    if (changes_.empty())
        return Outcome::NothingToUndo;
    const FileContent before = ReadRegularFile(changes_.back().before);
    if (before.stamp.state != FileStamp::State::Present) {
        changes_.clear();
        return Outcome::NothingToUndo;
    }
    IniStore::Replacement replacement;
    try {
        replacement = IniStore::ReplaceIfUnchanged(path, changes_.back().after, before.bytes, {},
                                                   KeepVersions());
    } catch (const FileChangedError&) {
        changes_.clear();
        return Outcome::CatalogueChanged;
    }
    const FileStamp putBack = changes_.back().replaced;
    changes_.pop_back();
    // The file put back holds what the change before left only when that change's file was the
    // one replaced; otherwise the earlier change's stamp no longer matches the file, and the
    // next undo is refused.
    if (!changes_.empty() && changes_.back().after == putBack)
        changes_.back().after = replacement.written;
    return Outcome::Done;
}
