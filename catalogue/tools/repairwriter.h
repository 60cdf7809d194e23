#pragma once

// The writing of a repaired catalogue, apart from the working out of what changes: each
// section's lines as they stand but for the keys its edit sets or drops.

#include "cataloguerepair.h"
#include "inioutline.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

// The keys a section must end up with: new values (written in place of the key's line, or
// after the section's last key when it has none) and keys to drop.
struct SectionEdit {
    std::optional<QString> newHeader;
    std::vector<std::pair<QString, QString>> values; // key, value, in writing order
    std::unordered_set<QString> dropped;             // folded key names
    bool Empty() const { return !newHeader && values.empty() && dropped.empty(); }
};

// Counts a change of a repair, telling it at once when a caller takes them one at a time (changes
// set), else keeping it in the plan.
void TellRepairChange(RepairPlan& plan, const RepairChanges* changes, const QString& change);

// Writes the repaired file into the plan's bytes (or, with out, a piece at a time to out),
// listing the characters Windows-1251 cannot hold when listUnencodable is set. Second copies of
// sections and keys are left out and told as changes.
class RepairWriter {
public:
    // Where the edits of a [global] or [tags] the file lacks are kept.
    static constexpr std::int64_t kMissingGlobal = -1;
    static constexpr std::int64_t kMissingTags = -2;

    // edits: by where the section's header starts, or one of the keys above; each is used up.
    RepairWriter(const IniOutline& outline, std::map<std::int64_t, SectionEdit>& edits,
                 RepairPlan& plan, const RepairChanges* changes, bool makeBytes,
                 bool listUnencodable, const RepairBytes* out);

    void Write(const std::optional<IniOutline::Section>& global,
               const std::optional<IniOutline::Section>& tags);

private:
    void Append(QByteArrayView bytes);
    void Emit(const QString& text, int lineNumber);
    void EmitSection(const IniOutline::Section& section);
    void EmitRemaining(SectionEdit& edit, std::map<QString, size_t>& pending, int lineNumber);
    void EmitNew(std::int64_t sectionKey, const QString& name);

    static constexpr qsizetype kPiece = qsizetype{1} << 20;

    const IniOutline& outline_;
    std::map<std::int64_t, SectionEdit>& edits_;
    RepairPlan& plan_;
    const RepairChanges* const changes_;
    // UTF-16 holds every character, so such a file stays in it.
    const bool utf16_;
    const bool makeBytes_;
    const bool listUnencodable_;
    const RepairBytes* const out_;
};
