/*
 * Makes the repaired file in one walk over the outline, copying lines that stay and applying each
 * section's edits on the way. Write sets the order, and its lines go through Emit, which encodes
 * them, to Append, which gathers bytes in the plan and hands them on in pieces when there is a
 * receiver. The plan also collects the changes told and the characters that the encoding loses.
 * EmitSection moves edits out of the shared map, so one map serves one Write.
 */
#include "repairwriter.h"

#include "ansicodec.h"
#include "cataloguelayout.h"
#include "textencoding.h"

#include <string_view>

// Without changes the texts are kept in the plan; a given but empty function leaves only the
// count.
void TellRepairChange(RepairPlan& plan, const RepairChanges* changes, const QString& change) {
    ++plan.changeCount;
    if (changes == nullptr)
        plan.changes.append(change);
    else if (*changes)
        (*changes)(change);
}

// The pointers are kept as given, so what they point to must outlive the writer. With makeBytes
// off and listUnencodable on, lines are still encoded, just to find what is lost.
RepairWriter::RepairWriter(const IniOutline& outline, std::map<std::int64_t, SectionEdit>& edits,
                           RepairPlan& plan, const RepairChanges* changes, bool makeBytes,
                           bool listUnencodable, const RepairBytes* out)
    : outline_(outline), edits_(edits), plan_(plan), changes_(changes),
      utf16_(outline.Encoding() == TextEncoding::Utf16LE), makeBytes_(makeBytes),
      listUnencodable_(listUnencodable), out_(out) {}

// Bytes of the repaired file, given on once a piece has gathered when it is written as
// it is made.
void RepairWriter::Append(QByteArrayView bytes) {
    if (!makeBytes_)
        return;
    plan_.bytes.append(bytes);
    // The view points into plan_.bytes, emptied right after, so a receiver that keeps a piece must
    // copy it.
    if (out_ != nullptr && plan_.bytes.size() >= kPiece) {
        (*out_)(std::string_view(plan_.bytes.constData(), size_t(plan_.bytes.size())));
        plan_.bytes.clear();
    }
}

// The text comes without its line end: each line gets CR LF, whatever ended it before, the last
// line too.
void RepairWriter::Emit(const QString& text, int lineNumber) {
    if (utf16_) {
        if (makeBytes_)
            Append(Utf16LeBytes(text + QStringLiteral("\r\n")));
        return;
    }
    if (!makeBytes_ && !listUnencodable_)
        return;
    const QByteArray encoded = ToAnsi(text);
    // The line is compared whole first; only one that does not come back the same is searched
    // character by character.
    if (listUnencodable_ && FromAnsi(encoded) != text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A surrogate pair is taken as one character: U+1F600 is two units, tried and listed
            // once, not as two broken halves.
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

void RepairWriter::EmitSection(const IniOutline::Section& section) {
    SectionEdit edit;
    if (const auto found = edits_.find(section.header); found != edits_.end())
        edit = std::move(found->second);
    const int headerNumber = section.headerLine;
    Emit(edit.newHeader.value_or(outline_.Text(outline_.Header(section))), headerNumber);
    std::map<QString, size_t> pending; // folded key -> index into values
    for (size_t v = 0; v < edit.values.size(); ++v)
        pending[FoldName(edit.values[v].first)] = v;
    // New keys follow the last key line, even one that is itself removed, so blank lines and
    // comments ending the section stay below them.
    std::optional<std::uint32_t> lastKey;
    outline_.ForEachBodyLine(section, [&](const IniOutline::Line& line) {
        if (line.kind == IniOutline::Kind::Key)
            lastKey = line.start;
    });
    if (!lastKey)
        EmitRemaining(edit, pending, headerNumber);
    outline_.ForEachBodyLineWithFirst(
        section, [&](const IniOutline::Line& line, const std::optional<IniOutline::Line>& key) {
            if (line.kind == IniOutline::Kind::Key) {
                const QString name = outline_.Name(line);
                const QString folded = FoldName(name);
                if (key->start != line.start) {
                    TellRepairChange(plan_, changes_,
                                     QStringLiteral("строка %1: удалён повторный ключ [%2] %3")
                                         .arg(line.number)
                                         .arg(outline_.SectionName(section), name));
                } else if (const auto it = pending.find(folded); it != pending.end()) {
                    // Only the value changes: "Name = old" given "x" becomes "Name =x", with the
                    // key's spelling kept.
                    Emit(outline_.UpToValue(line) + edit.values[it->second].second, line.number);
                    // The emptied name and the erased entry keep EmitRemaining from writing this
                    // key again.
                    edit.values[it->second].first.clear();
                    pending.erase(it);
                } else if (!edit.dropped.contains(folded)) {
                    // A dropped key is left out without being told here; a new value for the same
                    // key wins over dropping it.
                    Emit(outline_.Text(line), line.number);
                }
            } else {
                Emit(outline_.Text(line), line.number);
            }
            if (lastKey && line.start == *lastKey)
                EmitRemaining(edit, pending, line.number);
        });
}

void RepairWriter::EmitRemaining(SectionEdit& edit, std::map<QString, size_t>& pending,
                                 int lineNumber) {
    for (const auto& [key, value] : edit.values)
        if (!key.isEmpty() && pending.contains(FoldName(key)))
            Emit(key + QLatin1Char('=') + value, lineNumber);
    pending.clear();
}

// With no values nothing is written, not even a header. Line number 0 marks lines that the source
// file does not have.
void RepairWriter::EmitNew(std::int64_t sectionKey, const QString& name) {
    const auto found = edits_.find(sectionKey);
    if (found == edits_.end() || found->second.values.empty())
        return;
    Emit(QLatin1Char('[') + name + QLatin1Char(']'), 0);
    std::map<QString, size_t> pending;
    for (size_t v = 0; v < found->second.values.size(); ++v)
        pending[FoldName(found->second.values[v].first)] = v;
    EmitRemaining(found->second, pending, 0);
}

void RepairWriter::Write(const std::optional<IniOutline::Section>& global,
                         const std::optional<IniOutline::Section>& tags) {
    // As the store writes a UTF-16LE file (the same encoder): the mark, then the text; a
    // second mark stays text.
    if (utf16_)
        Append("\xFF\xFE");
    for (IniOutline::Line line = outline_.First();
         !outline_.Past(line) && line.start < outline_.FirstHeader(); line = outline_.After(line))
        Emit(outline_.Text(line), line.number);
    if (!global)
        EmitNew(kMissingGlobal, kGlobal);
    outline_.ForEachSection([&](const IniOutline::Section& section) {
        // A second copy goes with its whole body, told as one change.
        if (!outline_.Counts(section)) {
            TellRepairChange(plan_, changes_,
                             QStringLiteral("строка %1: удалён повторный раздел [%2]")
                                 .arg(section.headerLine)
                                 .arg(outline_.SectionName(section)));
            return;
        }
        EmitSection(section);
    });
    if (!tags)
        EmitNew(kMissingTags, kTags);
    // The last piece is handed on even when it is empty.
    if (out_ != nullptr) {
        (*out_)(std::string_view(plan_.bytes.constData(), size_t(plan_.bytes.size())));
        plan_.bytes.clear();
    }
}
