// The document's changes: values set and added, sections erased, and the text rewritten from
// the spans kept and the sections changed.

#include "inidocument.h"

#include "inigrammar.h"
#include "namefolding.h"
#include "splicemap.h"

#include <algorithm>

namespace {

using NameFolding::AppendFolded;

size_t HashOf(std::string_view folded) {
    return NameTable::HashOf(folded);
}

// The grammar's templates deduce their character type from a string view, so a std::string cannot
// be passed to them directly. This wrapper and NextLine take a plain std::string_view, which lets
// the edits pass a body as it is.
size_t LineEnd(std::string_view text, size_t pos) {
    return IniGrammar::LineEnd(text, pos);
}

size_t NextLine(std::string_view text, size_t end) {
    return IniGrammar::NextLine(text, end);
}

bool IsHeaderLine(std::string_view text, size_t pos, size_t end) {
    return IniGrammar::IsHeader(text.substr(pos, end - pos));
}

} // namespace

// Lookups use folded names, while the name bytes as given are used only for what is newly added. A
// key that exists keeps its spelling on disk and changes only its value. A section just added has
// no keys, so FindKey finds nothing there and the write goes on to AddKey.
bool IniDocument::WriteValue(QStringView section, QStringView key, QStringView value) {
    const HeldEncoding encoding = encoding_;
    std::string folded = NameFolding::FoldedName(section, encoding);
    std::optional<std::uint32_t> target = Find(folded);
    const bool added = !target;
    if (added)
        target = AddSection(NameFolding::NameBytes(section, encoding), std::move(folded));
    const std::string encoded = ValueBytes(value, encoding);
    if (const std::optional<size_t> line = FindKey(*target, NameFolding::FoldedName(key, encoding)))
        SetValue(*target, *line, encoded);
    else
        AddKey(*target, NameFolding::NameBytes(key, encoding), encoded);
    return added;
}

std::string IniDocument::ValueBytes(QStringView value, HeldEncoding encoding) {
    std::string bytes;
    AppendEncoded(value, encoding, bytes);
    IniGrammar::BreaksToBlanks(bytes);
    return bytes;
}

// Both caches hold offsets into the section's body, so they are worthless once bytes before those
// offsets are added or taken.
void IniDocument::Forget(std::uint32_t section) {
    keyIndexes_.erase(section);
    keyEnds_.erase(section);
}

std::string& IniDocument::EditedBody(std::uint32_t section) {
    Forget(section);
    return BodyToEdit(section);
}

std::string& IniDocument::BodyToEdit(std::uint32_t section) {
    if (section & kAddedSection)
        return added_[section & ~kAddedSection].body;
    // The first edit copies the body out of the text; later edits change that copy. The copy
    // starts where the section's Lines start, so an offset found before the first edit still fits
    // it.
    auto edited = editedBodies_.find(section);
    if (edited == editedBodies_.end())
        edited = editedBodies_.emplace(section, std::string(Body(section))).first;
    return edited->second;
}

std::uint32_t IniDocument::AddSection(std::string_view name, std::string folded) {
    // The low bits are the index in added_: the third section added gets 0xC0000002. Entries must
    // therefore never be removed or reordered while such ids are in use.
    const std::uint32_t id = kAddedSection | static_cast<std::uint32_t>(added_.size());
    added_.push_back({std::string(name), std::move(folded), {}, false});
    sections_.Add(added_.back().folded, id);
    sectionNumbers_.reset();
    lineCount_.reset();
    return id;
}

// The offset must be that of a key line in the section, as FindKey gives it. A value of another
// length moves all lines after it, which is why the body is taken through EditedBody, dropping the
// key index and key end.
void IniDocument::SetValue(std::uint32_t section, size_t offset, std::string_view value) {
    std::string& body = EditedBody(section);
    // ValueAt returns a view into body, so the distance between the pointers gives the value's
    // place. It has to be worked out before replace, which may move the bytes.
    const size_t valueStart = offset + ValueAt(body, offset).data() - (body.data() + offset);
    body.replace(valueStart, LineEnd(body, offset) - valueStart, value);
}

void IniDocument::AddKey(std::uint32_t section, std::string_view name, std::string_view value) {
    // The keys stand where they stood: a key index of the section stays good, and gains the new
    // key, so that a section growing by many keys is not walked again for each.
    std::string& body = BodyToEdit(section);
    // After the section's last key, so comments and blank lines that close the section stay
    // below it.
    size_t insertAt = 0;
    // With no key in the section insertAt stays 0 and the new key goes directly below the header.
    // The known end spares a walk over the whole body for each key added in a row.
    if (const auto known = keyEnds_.find(section); known != keyEnds_.end()) {
        insertAt = known->second;
    } else {
        WalkLines(body, [&](size_t start, size_t end) {
            std::string_view key;
            if (KeyLineAt(body, start, end, &key))
                insertAt = NextLine(body, end);
            return true;
        });
    }
    std::string line;
    if (insertAt > 0 && body[insertAt - 1] != '\n' && body[insertAt - 1] != '\r')
        line.append("\r\n"); // the key stood last in a file without a final line end
    // The index must point at the key's line, not at the line end put before it. For a body "A=1"
    // without a line end, insertAt is 3 and lineStart 5; adding B=2 gives "A=1\r\nB=2\r\n" and a
    // key end of 10.
    const size_t lineStart = insertAt + line.size();
    line.append(name).append("=").append(value).append("\r\n");
    body.insert(insertAt, line);
    keyEnds_[section] = insertAt + line.size();
    // Only an index already built is extended. The new line goes in after the last key, so the
    // offsets of the other keys do not move.
    if (const auto index = keyIndexes_.find(section); index != keyIndexes_.end()) {
        std::string folded;
        AppendFolded(name, encoding_, folded);
        index->second.Add(HashOf(folded), static_cast<std::uint32_t>(lineStart));
    }
    lineCount_.reset();
}

bool IniDocument::EraseSection(std::string_view folded) {
    const std::optional<std::uint32_t> section = Find(folded);
    if (!section)
        return false;
    sections_.Remove(folded, [&](std::uint32_t id) { return SectionNamed(id, folded); });
    if (*section & kAddedSection) {
        // The entry is only marked, since removing it would shift the index that the ids of later
        // added sections carry.
        added_[*section & ~kAddedSection].erased = true;
    } else {
        // An edited body left here would give Rewritten a second splice inside the span that the
        // erasure already covers.
        editedBodies_.erase(*section);
        erasedNames_.emplace_back(folded);
        erasedHeaders_.push_back(*section);
    }
    lineCount_.reset();
    Forget(*section);
    sectionNumbers_.reset();
    return true;
}

size_t IniDocument::LineCount() const {
    // Counted over the text as it would be written, so edits and added sections are included.
    // Adding a key or a section and erasing one drop the count; SetValue keeps it, relying on
    // values that hold no line breaks.
    if (!lineCount_) {
        const QByteArray bytes = Serialize();
        const std::string_view all(bytes.constData(), static_cast<size_t>(bytes.size()));
        size_t lines = 0;
        for (size_t pos = 0; pos < all.size(); pos = NextLine(all, LineEnd(all, pos)))
            ++lines;
        lineCount_ = lines;
    }
    return *lineCount_;
}

QByteArray IniDocument::Serialize() const {
    const Rewrite rewrite = Rewritten();
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(rewrite.size));
    for (const std::string_view piece : Pieces(rewrite))
        bytes.append(piece.data(), static_cast<qsizetype>(piece.size()));
    return bytes;
}

IniDocument::Rewrite IniDocument::Rewritten() const {
    const std::string_view all = Text();
    Rewrite rewrite;
    std::vector<Splice>& splices = rewrite.splices;
    // A section's header line with its body, or its body alone, up to the next header.
    const auto bodyEnd = [&](size_t bodyStart) {
        // WalkLines gives an offset within the substring, so bodyStart is added to get back to one
        // in the whole text.
        return bodyStart + WalkLines(all.substr(bodyStart), [](size_t, size_t) { return true; });
    };
    // The splice covers the body alone, leaving the header line as it was read. If the header
    // ended the file without a line end, bodyStart equals end and the body needs a CR LF before
    // it, or its first key would run on in the header's line.
    const auto editedSplice = [&](size_t header, const std::string& edited) {
        const size_t end = LineEnd(all, header);
        const size_t bodyStart = NextLine(all, end);
        std::string_view with = edited;
        if (bodyStart == end && !edited.empty())
            with = rewrite.held.emplace_back("\r\n" + edited); // the header stood last, unended
        splices.push_back({bodyStart, bodyEnd(bodyStart), with});
    };
    // erasedHeaders_ knows just the first copy of each erased name, so when names repeat the later
    // copies can be found only by reading every header.
    if (repeats_ && !erasedNames_.empty()) {
        // A name may head several sections, every one of them erased: the file's lines in order.
        std::string folded;
        for (size_t pos = 0; pos < all.size();) {
            const size_t end = LineEnd(all, pos);
            if (!IsHeaderLine(all, pos, end)) {
                pos = NextLine(all, end);
                continue;
            }
            folded.clear();
            AppendFolded(IniGrammar::HeaderName(all.substr(pos, end - pos)), encoding_, folded);
            // Erasure is tested first and by name, which catches each copy; an edit is looked up
            // by header offset, so it touches only the copy that was changed.
            if (std::find(erasedNames_.begin(), erasedNames_.end(), folded) != erasedNames_.end()) {
                splices.push_back({pos, bodyEnd(NextLine(all, end)), {}});
            } else if (const auto edited = editedBodies_.find(static_cast<std::uint32_t>(pos));
                       edited != editedBodies_.end()) {
                editedSplice(pos, edited->second);
            }
            pos = NextLine(all, end);
        }
    } else {
        // Every section changed is known by where its header stands.
        for (const auto& [header, edited] : editedBodies_)
            editedSplice(header, edited);
        for (const std::uint32_t header : erasedHeaders_)
            splices.push_back({header, bodyEnd(NextLine(all, LineEnd(all, header))), {}});
        std::sort(splices.begin(), splices.end(),
                  [](const Splice& a, const Splice& b) { return a.from < b.from; });
    }
    // For a text of 100 bytes, a splice from 20 to 30 with 14 new bytes gives 104.
    rewrite.size = all.size();
    for (const Splice& splice : splices)
        rewrite.size = rewrite.size - (splice.to - splice.from) + splice.with.size();
    // The sections added, after the end of what is written of the text.
    char last = '\n';
    // Pieces is asked before the added sections have a splice, so this finds the last byte kept or
    // replaced, even when the end of the file was erased.
    for (const std::string_view piece : Pieces(rewrite))
        if (!piece.empty())
            last = piece.back();
    bool lineEnded = rewrite.size == 0 || last == '\n' || last == '\r';
    std::string appended;
    for (const AddedSection& section : added_) {
        if (section.erased) {
            rewrite.addedHeaders.push_back(std::string::npos);
            continue;
        }
        if (!lineEnded)
            appended.append("\r\n");
        // Taken after any line end was put in, so the offset is that of the "[" itself. Erased
        // sections get npos instead, keeping this list in step with added_.
        rewrite.addedHeaders.push_back(appended.size());
        appended.append("[").append(section.name).append("]\r\n").append(section.body);
        lineEnded = section.body.empty() || section.body.back() == '\n';
    }
    // Set before the appended bytes are counted: with 120 bytes written and a header at 2 in the
    // appended bytes, that header stands at 122.
    rewrite.appendedAt = rewrite.size;
    if (!appended.empty()) {
        // The splice views a string owned by held. A deque does not move its elements when it
        // grows at the end, so views taken earlier stay valid.
        const std::string_view with = rewrite.held.emplace_back(std::move(appended));
        splices.push_back({all.size(), all.size(), with});
        rewrite.size += with.size();
    }
    return rewrite;
}

// The splices must be in text order without overlap, as copiedTo marks how far the text has been
// dealt with. The views point into the text, the edited bodies and held, so nothing is copied
// here.
std::vector<std::string_view> IniDocument::Pieces(const Rewrite& rewrite) const {
    const std::string_view all = Text();
    std::vector<std::string_view> pieces;
    size_t copiedTo = 0;
    for (const Splice& splice : rewrite.splices) {
        if (splice.from > copiedTo)
            pieces.push_back(all.substr(copiedTo, splice.from - copiedTo));
        if (!splice.with.empty())
            pieces.push_back(splice.with);
        copiedTo = splice.to;
    }
    if (copiedTo < all.size())
        pieces.push_back(all.substr(copiedTo));
    return pieces;
}

std::vector<TextSplice> IniDocument::Changes(const Rewrite& rewrite) {
    std::vector<TextSplice> changes;
    // The running difference between new and old offsets. With 10 to 20 replaced by 4 bytes, shift
    // becomes -6, and a splice at 50 starts at 44 in the text written.
    std::int64_t shift = 0;
    for (const Splice& splice : rewrite.splices) {
        changes.push_back({splice.from, splice.to,
                           static_cast<size_t>(static_cast<std::int64_t>(splice.from) + shift),
                           splice.with.size()});
        shift += static_cast<std::int64_t>(splice.with.size()) -
                 static_cast<std::int64_t>(splice.to - splice.from);
    }
    return changes;
}

void IniDocument::Rebase(SharedText written, const Rewrite& rewrite) {
    // Each section of the text as read moves by what the splices before it added or took.
    const SpliceMap splicing(Changes(rewrite));
    // Ids are offsets into the old text and must become offsets into the new one: if bodies before
    // a header at 50 grew by 6 bytes, its id becomes 56.
    sections_.Remap([&](std::uint32_t id) {
        if (id & kAddedSection)
            return static_cast<std::uint32_t>(rewrite.appendedAt +
                                              rewrite.addedHeaders[id & ~kAddedSection]);
        return static_cast<std::uint32_t>(splicing.Byte(id));
    });
    text_ = std::move(written);
    // From here on the rewrite's views of edited bodies are dead, so the written text must have
    // been put together before this call.
    editedBodies_.clear();
    added_.clear();
    erasedNames_.clear();
    erasedHeaders_.clear();
    keyIndexes_.clear();
    keyEnds_.clear();
    sectionNumbers_.reset();
    lineCount_.reset();
    // A larger text may keep more numbers in the array.
    sections_.Bound(Text().size(), [&](std::uint32_t section, std::string& out) {
        FoldedSectionName(section, out);
    });
}
