#include "cataloguerepair.h"

#include "cataloguecheck.h"
#include "cataloguelayout.h"
#include "ininumber.h"
#include "repairwriter.h"
#include "textencoding.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace {

// A tag list as repair leaves it: each key's position, the position it stood at before (-1 for
// a tag added to the list), and where its value stands: a key line of the file (read again
// when needed, so that a list of a million tags holds none of their texts) or a text of the
// system's own.
struct PlacedTag {
    int position = 0;
    int from = -1;
    std::uint32_t start = 0;
    int line = 0; // the key line's number, or one of the system's own texts below

    static constexpr int kReceivedText = -1;
    static constexpr int kMissingText = -2;
    static PlacedTag Of(const CountedList::Entry& entry, int position) {
        return {position, entry.position, entry.start, entry.line};
    }
    static PlacedTag Own(int position, int text) { return {position, -1, 0, text}; }
    QString Value(const IniOutline& outline) const;
};

QString PlacedTag::Value(const IniOutline& outline) const {
    if (line == kReceivedText)
        return kMissingItemTag;
    if (line == kMissingText)
        return kMissingEntry;
    return outline.Value(outline.LineAt(start, line));
}

// Tag texts known, each by a tag that holds it: the global list's tags, which it does not
// copy and which must stay as they are while it lives, and the tags inserted after them; 4 bytes
// a text beside the tag.
class KnownTags {
public:
    KnownTags(const IniOutline& outline, const std::vector<PlacedTag>& global)
        : outline_(outline), global_(global), globalCount_(global.size()) {
        set_.Reserve(global.size());
        for (std::size_t i = 0; i < global.size(); ++i)
            Add(static_cast<std::uint32_t>(i));
    }
    // Whether the text was new.
    bool Insert(const PlacedTag& tag) {
        inserted_.push_back(tag);
        if (Add(static_cast<std::uint32_t>(globalCount_ + inserted_.size() - 1)))
            return true;
        inserted_.pop_back();
        return false;
    }

private:
    const PlacedTag& At(std::uint32_t i) const {
        return i < globalCount_ ? global_[i] : inserted_[i - globalCount_];
    }
    bool Add(std::uint32_t index) {
        const QString value = At(index).Value(outline_);
        return set_.FindOrAdd(
                   qHash(value), index,
                   [&](std::uint32_t i) { return At(i).Value(outline_) == value; },
                   [&](std::uint32_t i) { return qHash(At(i).Value(outline_)); }) == index;
    }

    const IniOutline& outline_;
    const std::vector<PlacedTag>& global_;
    const std::size_t globalCount_;
    std::vector<PlacedTag> inserted_;
    OffsetSet set_;
};

class Repairer {
public:
    // changes: where each change goes (null: kept in the plan). makeBytes: whether the
    // repaired file is made, into the plan or, with out, given to out a piece at a time.
    // unencodable: whether the characters Windows-1251 cannot hold are listed.
    Repairer(const IniOutline& outline, RepairMode mode, const RepairChanges* changes,
             bool makeBytes, bool unencodable, const RepairBytes* out = nullptr)
        : outline_(outline), reveal_(mode == RepairMode::Reveal),
          utf16_(outline.Encoding() == TextEncoding::Utf16LE), changes_(changes),
          makeBytes_(makeBytes), listUnencodable_(unencodable), out_(out),
          behindMark_(outline.HeaderBehindMark()) {}

    RepairPlan Run() {
        // The repaired file is about as long as the file read: room for it, and a little more,
        // is taken at once, so that it does not grow into twice its length.
        if (makeBytes_ && out_ == nullptr && !utf16_)
            plan_.bytes.reserve(static_cast<qsizetype>(outline_.Size()) +
                                static_cast<qsizetype>(outline_.Size() / 32) + 4096);
        if (outline_.Encoding() != TextEncoding::Windows1251 && !utf16_)
            Change(QStringLiteral("текст переведён в Windows-1251"));
        const std::optional<IniOutline::Section> global = outline_.FindSection(kGlobal);
        const std::optional<IniOutline::Section> tags = outline_.FindSection(kTags);
        const std::int64_t globalKey = global ? global->header : kMissingGlobal;
        const std::int64_t tagsKey = tags ? tags->header : kMissingTags;
        // A section added under the name a UTF-8 reader sees behind the mark would be a second
        // copy to that reader (and to check); the programs see neither, so none is added.
        const bool globalWritable = global || !BehindMark(kGlobal);
        const bool tagsWritable = tags || !BehindMark(kTags);

        // The global list keeps every entry where it stands: the filter selects by position.
        // It shows the positions below the count up to the highest key present, so the count
        // becomes the number of entries shown. Revealing keeps those places too and lays what
        // the count hid out after them.
        CountedList globalList = ReadCountedList(outline_, global, tags);
        std::int64_t highest = -1;
        for (const auto* part : {&globalList.entries, &globalList.hidden})
            for (const auto& entry : *part)
                highest = std::max<std::int64_t>(highest, entry.position);
        const int listedEntries = globalList.state == CountedList::CountState::Valid
                                      ? static_cast<int>(std::min<std::int64_t>(
                                            {globalList.count, highest + 1, kMostTagEntries}))
                                      : 0;
        std::vector<PlacedTag> globalTags;
        globalTags.reserve(globalList.entries.size() +
                           (reveal_ ? globalList.hidden.size() : std::size_t{0}));
        for (const auto& entry : globalList.entries)
            if (entry.position < listedEntries)
                globalTags.push_back(PlacedTag::Of(entry, entry.position));
        int shown = listedEntries;
        if (reveal_) {
            for (const auto& entry : globalList.entries)
                if (entry.position >= listedEntries)
                    globalTags.push_back(PlacedTag::Of(entry, shown++));
            for (const auto& entry : globalList.hidden)
                globalTags.push_back(PlacedTag::Of(entry, shown++));
        }
        // What is left of the list is its count and whether keys stand above it.
        globalList.entries = {};
        // Known while the items are read, before the global list grows.
        KnownTags known(outline_, globalTags);
        bool receivedWanted = false;
        for (const PlacedTag& tag : globalTags)
            receivedWanted = receivedWanted || tag.Value(outline_) == kMissingItemTag;
        std::vector<PlacedTag> added;
        // Whether a listed item carries a tag that a missing global tag ("Заданный") or one
        // written in its place ("Ошибка") would find: only where none does may the gap be
        // filled without changing a listing.
        bool gapsFound = false;

        const std::vector<ItemSectionRef> items = ItemSectionsOf(outline_);
        int number = 0;
        for (const ItemSectionRef& item : items) {
            if (!item.listed && !reveal_)
                continue;
            ++number;
            if (BehindMark(ItemSection(number)))
                ++number;
            const IniOutline::Section& section = item.section;
            // Only a section that changes keeps an edit: most of a large catalogue stands.
            SectionEdit edit;
            const QString name = ItemSection(number);
            if (item.number != number) {
                // Whatever stands after the name's "]" stays: it may be what makes the file's
                // text read as the encoding it has.
                const QString header = outline_.Text(outline_.Header(section));
                const qsizetype close = header.indexOf(u']');
                edit.newHeader = QLatin1Char('[') + name + QLatin1Char(']') +
                                 (close >= 0 ? header.mid(close + 1) : QString());
                Change(QStringLiteral("[%1] → [%2]").arg(SectionName(section), name));
            }
            Set(edit, section, name, kNumber, QString::number(number), false);
            CountedList list = ReadCountedList(outline_, section, section);
            std::vector<PlacedTag> itemTags;
            itemTags.reserve(list.entries.size() + (reveal_ ? list.hidden.size() : 0) + 1);
            for (const auto& entry : list.entries)
                itemTags.push_back(PlacedTag::Of(entry, static_cast<int>(itemTags.size())));
            if (reveal_)
                for (const auto& entry : list.hidden)
                    itemTags.push_back(PlacedTag::Of(entry, static_cast<int>(itemTags.size())));
            // A position below the count without a key reads "Полученный" and so matches a
            // global tag of that text: laid out densely, the list keeps that match.
            if (receivedWanted && list.state == CountedList::CountState::Valid &&
                static_cast<std::int64_t>(list.entries.size()) < list.count)
                itemTags.push_back(
                    PlacedTag::Own(static_cast<int>(itemTags.size()), PlacedTag::kReceivedText));
            // The tags are placed from here on; what is left of the list is its count and
            // whether keys stand above it.
            list.entries = {};
            Place(edit, name, itemTags, true);
            SetCount(list, edit, section, name, static_cast<int>(itemTags.size()));
            for (const PlacedTag& tag : itemTags)
                if (!gapsFound) {
                    const QString value = tag.Value(outline_);
                    gapsFound = value == kMissingWantedTag || value == kMissingEntry;
                }
            // A new global tag is a new filter entry, which only revealing may add. A tag with
            // blanks at its ends would show there like the tag without them, a second entry
            // of the same text.
            if (reveal_)
                for (const PlacedTag& tag : itemTags)
                    if (!HasOuterBlanks(tag.Value(outline_)) && known.Insert(tag))
                        added.push_back(tag);
            if (!edit.Empty())
                edits_[section.header] = std::move(edit);
        }

        if (!gapsFound) {
            std::vector<bool> standing(static_cast<std::size_t>(listedEntries), false);
            for (const PlacedTag& tag : globalTags)
                if (tag.position < listedEntries)
                    standing[static_cast<std::size_t>(tag.position)] = true;
            for (int k = 0; k < listedEntries; ++k)
                if (!standing[static_cast<std::size_t>(k)]) {
                    globalTags.push_back(PlacedTag::Own(k, PlacedTag::kMissingText));
                    Change(
                        QStringLiteral("[tags] %1: записано «%2»").arg(TagKey(k), kMissingEntry));
                }
        }
        if (!tagsWritable)
            added.clear();
        for (std::size_t k = 0; k < added.size(); ++k) {
            const int position = shown + static_cast<int>(k);
            PlacedTag tag = added[k];
            tag.position = position;
            tag.from = -1;
            globalTags.push_back(tag);
            Change(QStringLiteral("[tags] %1: добавлен тег «%2»")
                       .arg(TagKey(position), tag.Value(outline_)));
        }
        if (tagsWritable)
            Place(edits_[tagsKey], kTags, globalTags, false);
        if (globalWritable) {
            SetCount(globalList, edits_[globalKey], global, kGlobal,
                     shown + static_cast<int>(added.size()));
            const bool counted = global && outline_.FindKey(*global, kCount);
            if (!items.empty() || counted)
                Set(edits_[globalKey], global, kGlobal, kCount, QString::number(number), true);
        }

        RepairWriter(outline_, edits_, plan_, changes_, makeBytes_, listUnencodable_, out_)
            .Write(global, tags);
        return std::move(plan_);
    }

private:
    // A change is told at once when a caller takes them one at a time, else kept in the plan.
    void Change(const QString& change) { TellRepairChange(plan_, changes_, change); }

    QString SectionName(const IniOutline::Section& section) const {
        return outline_.SectionName(section);
    }

    bool BehindMark(const QString& section) const {
        return behindMark_ && FoldName(section) == *behindMark_;
    }

    // Sets a key, recording the change when the value that counts differs (for a number,
    // when it reads as another number).
    void Set(SectionEdit& edit, const std::optional<IniOutline::Section>& section,
             const QString& shownSection, const QString& key, const QString& value, bool numeric) {
        const std::optional<IniOutline::Line> line =
            section ? outline_.FindKey(*section, key) : std::nullopt;
        if (line) {
            const QString old = outline_.Value(*line);
            if (numeric ? IniNumber::Read(old) == value.toInt() : old == value)
                return;
        }
        edit.values.push_back({key, value});
        Change(!line ? QStringLiteral("[%1] %2: записано «%3»").arg(shownSection, key, value)
                     : QStringLiteral("[%1] %2: «%3» → «%4»")
                           .arg(shownSection, key, outline_.Value(*line), value));
    }

    // Puts each tag of a list at its position: a tag that moved leaves its old key unless
    // another takes it. A tag new to the list is written, and told when tellNew is set.
    void Place(SectionEdit& edit, const QString& shownSection, const std::vector<PlacedTag>& placed,
               bool tellNew) {
        // The positions taken, sorted: a list of a million tags keeps 4 bytes of each.
        std::vector<int> taken;
        taken.reserve(placed.size());
        for (const PlacedTag& tag : placed)
            taken.push_back(tag.position);
        std::sort(taken.begin(), taken.end());
        for (const PlacedTag& tag : placed) {
            if (tag.from == tag.position)
                continue;
            const QString value = tag.Value(outline_);
            edit.values.push_back({TagKey(tag.position), value});
            if (tag.from >= 0) {
                if (!std::binary_search(taken.begin(), taken.end(), tag.from))
                    edit.dropped.insert(FoldName(TagKey(tag.from)));
                Change(QStringLiteral("[%1] %2 → %3")
                           .arg(shownSection, TagKey(tag.from), TagKey(tag.position)));
            } else if (tellNew) {
                Change(QStringLiteral("[%1] %2: записано «%3»")
                           .arg(shownSection, TagKey(tag.position), value));
            }
        }
    }

    // A list with neither a count nor entries is a list of none and stays so.
    void SetCount(const CountedList& list, SectionEdit& edit,
                  const std::optional<IniOutline::Section>& section, const QString& shownSection,
                  int count) {
        if (list.state == CountedList::CountState::Missing && count == 0 && list.hidden.empty())
            return;
        Set(edit, section, shownSection, kTagCount, QString::number(count), true);
    }

    static constexpr std::int64_t kMissingGlobal = RepairWriter::kMissingGlobal;
    static constexpr std::int64_t kMissingTags = RepairWriter::kMissingTags;

    const IniOutline& outline_;
    const bool reveal_;
    // UTF-16 holds every character, so such a file stays in it.
    const bool utf16_;
    const RepairChanges* const changes_;
    const bool makeBytes_;
    const bool listUnencodable_;
    const RepairBytes* const out_;
    // The header a UTF-8 reader sees on the first line behind a UTF-8 mark, folded.
    const std::optional<QString> behindMark_;
    RepairPlan plan_;
    // By where the section's header starts; -1 a new [global], -2 a new [tags].
    std::map<std::int64_t, SectionEdit> edits_;
};

} // namespace

RepairPlan PlanRepair(const IniOutline& outline, RepairMode mode) {
    return Repairer(outline, mode, nullptr, true, true).Run();
}

RepairPlan PlanRepair(const IniOutline& outline, RepairMode mode, const RepairChanges& changes,
                      bool makeBytes) {
    return Repairer(outline, mode, &changes, makeBytes, true).Run();
}

void WriteRepair(const IniOutline& outline, RepairMode mode, const RepairBytes& write) {
    const RepairChanges untold;
    Repairer(outline, mode, &untold, true, false, &write).Run();
}
