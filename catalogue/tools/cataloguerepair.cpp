#include "cataloguerepair.h"

#include "ansicodec.h"
#include "cataloguecheck.h"
#include "cataloguelayout.h"
#include "ininumber.h"
#include "textencoding.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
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

// What a missing item tag and a missing filter entry read as.
const QString& ReceivedText() {
    static const QString text = QStringLiteral("Полученный");
    return text;
}
const QString& MissingText() {
    static const QString text = QStringLiteral("Ошибка");
    return text;
}

QString PlacedTag::Value(const IniOutline& outline) const {
    if (line == kReceivedText)
        return ReceivedText();
    if (line == kMissingText)
        return MissingText();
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

// The keys a section must end up with: new values (written in place of the key's line, or
// after the section's last key when it has none) and keys to drop.
struct SectionEdit {
    std::optional<QString> newHeader;
    std::vector<std::pair<QString, QString>> values; // key, value, in writing order
    std::unordered_set<QString> dropped;             // folded key names
    bool Empty() const { return !newHeader && values.empty() && dropped.empty(); }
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
          makeBytes_(makeBytes), listUnencodable_(unencodable), out_(out) {}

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
            receivedWanted = receivedWanted || tag.Value(outline_) == kReceived;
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
                    gapsFound = value == kWanted || value == kMissing;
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
                    Change(QStringLiteral("[tags] %1: записано «%2»").arg(TagKey(k), kMissing));
                }
        }
        for (std::size_t k = 0; k < added.size(); ++k) {
            const int position = shown + static_cast<int>(k);
            PlacedTag tag = added[k];
            tag.position = position;
            tag.from = -1;
            globalTags.push_back(tag);
            Change(QStringLiteral("[tags] %1: добавлен тег «%2»")
                       .arg(TagKey(position), tag.Value(outline_)));
        }
        Place(edits_[tagsKey], kTags, globalTags, false);
        SetCount(globalList, edits_[globalKey], global, kGlobal,
                 shown + static_cast<int>(added.size()));
        const bool counted = global && outline_.FindKey(*global, kCount);
        if (!items.empty() || counted)
            Set(edits_[globalKey], global, kGlobal, kCount, QString::number(number), true);

        // As the store writes a UTF-16LE file (the same encoder): the mark, then the text; a
        // second mark stays text.
        if (utf16_)
            Append("\xFF\xFE");
        Write(global, tags);
        if (out_ != nullptr) {
            (*out_)(std::string_view(plan_.bytes.constData(), size_t(plan_.bytes.size())));
            plan_.bytes.clear();
        }
        return std::move(plan_);
    }

private:
    // A change is told at once when a caller takes them one at a time, else kept in the plan.
    void Change(const QString& change) {
        ++plan_.changeCount;
        if (changes_ == nullptr)
            plan_.changes.append(change);
        else if (*changes_)
            (*changes_)(change);
    }

    QString SectionName(const IniOutline::Section& section) const {
        return outline_.SectionName(section);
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

    // Bytes of the repaired file, given on once a piece has gathered when it is written as
    // it is made.
    void Append(QByteArrayView bytes) {
        if (!makeBytes_)
            return;
        plan_.bytes.append(bytes);
        if (out_ != nullptr && plan_.bytes.size() >= kPiece) {
            (*out_)(std::string_view(plan_.bytes.constData(), size_t(plan_.bytes.size())));
            plan_.bytes.clear();
        }
    }

    void Emit(const QString& text, int lineNumber) {
        if (utf16_) {
            if (makeBytes_)
                Append(Utf16LeBytes(text + QStringLiteral("\r\n")));
            return;
        }
        if (!makeBytes_ && !listUnencodable_)
            return;
        const QByteArray encoded = ToAnsi(text);
        if (listUnencodable_ && FromAnsi(encoded) != text) {
            for (qsizetype i = 0; i < text.size(); ++i) {
                const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
                const QString one = text.mid(i, width);
                if (FromAnsi(ToAnsi(one)) != one)
                    plan_.unencodable.append(QStringLiteral("строка %1: «%2» (U+%3)")
                                                 .arg(lineNumber)
                                                 .arg(one)
                                                 .arg(QString::number(one.toUcs4().value(0), 16)
                                                          .toUpper()
                                                          .rightJustified(4, QLatin1Char('0'))));
                i += width - 1;
            }
        }
        Append(encoded);
        Append("\r\n");
    }

    void EmitSection(const IniOutline::Section& section) {
        SectionEdit edit;
        if (const auto found = edits_.find(section.header); found != edits_.end())
            edit = std::move(found->second);
        const int headerNumber = section.headerLine;
        Emit(edit.newHeader.value_or(outline_.Text(outline_.Header(section))), headerNumber);
        std::map<QString, size_t> pending; // folded key -> index into values
        for (size_t v = 0; v < edit.values.size(); ++v)
            pending[FoldName(edit.values[v].first)] = v;
        std::optional<std::uint32_t> lastKey;
        outline_.ForEachBodyLine(section, [&](const IniOutline::Line& line) {
            if (line.kind == IniOutline::Kind::Key)
                lastKey = line.start;
        });
        if (!lastKey)
            EmitRemaining(edit, pending, headerNumber);
        outline_.ForEachBodyLineWithFirst(section, [&](const IniOutline::Line& line,
                                                       const std::optional<IniOutline::Line>& key) {
            if (line.kind == IniOutline::Kind::Key) {
                const QString name = outline_.Name(line);
                const QString folded = FoldName(name);
                if (key->start != line.start) {
                    Change(QStringLiteral("строка %1: удалён повторный ключ [%2] %3")
                               .arg(line.number)
                               .arg(outline_.SectionName(section), name));
                } else if (const auto it = pending.find(folded); it != pending.end()) {
                    Emit(outline_.UpToValue(line) + edit.values[it->second].second, line.number);
                    edit.values[it->second].first.clear();
                    pending.erase(it);
                } else if (!edit.dropped.contains(folded)) {
                    Emit(outline_.Text(line), line.number);
                }
            } else {
                Emit(outline_.Text(line), line.number);
            }
            if (lastKey && line.start == *lastKey)
                EmitRemaining(edit, pending, line.number);
        });
    }

    void EmitRemaining(SectionEdit& edit, std::map<QString, size_t>& pending, int lineNumber) {
        for (const auto& [key, value] : edit.values)
            if (!key.isEmpty() && pending.contains(FoldName(key)))
                Emit(key + QLatin1Char('=') + value, lineNumber);
        pending.clear();
    }

    void EmitNew(std::int64_t sectionKey, const QString& name) {
        const auto found = edits_.find(sectionKey);
        if (found == edits_.end() || found->second.values.empty())
            return;
        Emit(QLatin1Char('[') + name + QLatin1Char(']'), 0);
        std::map<QString, size_t> pending;
        for (size_t v = 0; v < found->second.values.size(); ++v)
            pending[FoldName(found->second.values[v].first)] = v;
        EmitRemaining(found->second, pending, 0);
    }

    void Write(const std::optional<IniOutline::Section>& global,
               const std::optional<IniOutline::Section>& tags) {
        for (IniOutline::Line line = outline_.First();
             !outline_.Past(line) && line.start < outline_.FirstHeader();
             line = outline_.After(line))
            Emit(outline_.Text(line), line.number);
        if (!global)
            EmitNew(kMissingGlobal, kGlobal);
        outline_.ForEachSection([&](const IniOutline::Section& section) {
            if (!outline_.Counts(section)) {
                Change(QStringLiteral("строка %1: удалён повторный раздел [%2]")
                           .arg(section.headerLine)
                           .arg(outline_.SectionName(section)));
                return;
            }
            EmitSection(section);
        });
        if (!tags)
            EmitNew(kMissingTags, kTags);
    }

    static constexpr std::int64_t kMissingGlobal = -1;
    static constexpr std::int64_t kMissingTags = -2;

    // What a missing item tag, a missing wanted tag and a missing filter entry read as.
    inline static const QString kReceived = QStringLiteral("Полученный");
    inline static const QString kWanted = QStringLiteral("Заданный");
    inline static const QString kMissing = QStringLiteral("Ошибка");

    const IniOutline& outline_;
    const bool reveal_;
    // UTF-16 holds every character, so such a file stays in it.
    const bool utf16_;
    const RepairChanges* const changes_;
    const bool makeBytes_;
    const bool listUnencodable_;
    const RepairBytes* const out_;
    static constexpr qsizetype kPiece = qsizetype{1} << 20;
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
