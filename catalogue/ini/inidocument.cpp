#include "inidocument.h"

#include "inigrammar.h"
#include "ininumber.h"
#include "linescanner.h"
#include "namefolding.h"
#include "splicemap.h"

#include <algorithm>

namespace {

using NameFolding::AppendFolded;
using NameFolding::FoldedEquals;

// Sections with more lines than this get an index of their keys on the first long search.
constexpr size_t kIndexedSectionLines = 48;

size_t HashOf(std::string_view folded) {
    return NameTable::HashOf(folded);
}

size_t LineEnd(std::string_view text, size_t pos) {
    return IniGrammar::LineEnd(text, pos);
}

size_t NextLine(std::string_view text, size_t end) {
    return IniGrammar::NextLine(text, end);
}

bool IsHeaderLine(std::string_view text, size_t pos, size_t end) {
    return IniGrammar::IsHeader(text.substr(pos, end - pos));
}

// The name of the section whose header line starts at pos; the caller knows it is a header.
std::string_view HeaderNameAt(std::string_view text, size_t pos) {
    return IniGrammar::HeaderName(text.substr(pos, LineEnd(text, pos) - pos));
}

} // namespace

IniDocument::IniDocument(SharedText text, HeldEncoding encoding, ParseObserver* observer)
    : text_(std::move(text)), encoding_(encoding) {
    Split(observer, true);
}

void IniDocument::Tell(ParseObserver& observer) const {
    const_cast<IniDocument*>(this)->Split(&observer, false);
}

// One pass over the lines: the section table is built (when build is set), and the observer
// told every header and key line. Without an observer only headers are looked at. A section
// named by the stem and a number is kept by its number at once. The others fill the hash table
// 65,536 headers at a time, after they were gathered: a file of a million such sections would
// otherwise wait on the memory of a large table at every header, and the headers gathered stay
// in the same half megabyte however many there are.
void IniDocument::Split(ParseObserver* observer, bool build) {
    if (observer)
        observer->Begin(text_, encoding_);
    const std::string_view all = Text();
    std::string folded;
    std::string heldName;
    constexpr size_t kGathered = size_t{1} << 16;
    GrowingArray<NameTable::Named> headers;
    size_t gatheredBefore = 0; // headers gathered in the goes before
    const auto addGathered = [&](size_t pos) {
        // The rest of the file is taken to hold as many new names, for its size, as what came
        // before: a file of tiny sections has its table made once for all of them, not grown
        // again and again with the old and new tables held at once. It cannot hold more than a
        // section in every two bytes.
        size_t expected = 0;
        if (gatheredBefore > 0 && pos > 0 && pos < all.size()) {
            const double newPerHeader =
                static_cast<double>(sections_.HashedSize()) / static_cast<double>(gatheredBefore);
            const double seen = static_cast<double>(sections_.HashedSize()) +
                                newPerHeader * static_cast<double>(headers.size());
            expected = static_cast<size_t>(seen) +
                       std::min(static_cast<size_t>(seen * static_cast<double>(all.size() - pos) /
                                                    static_cast<double>(pos)),
                                (all.size() - pos) / 2);
        }
        gatheredBefore += headers.size();
        // Where a section stands twice, the first one counts.
        const size_t before = sections_.HashedSize();
        sections_.AddAll(
            headers.data(), headers.size(),
            [&](std::uint32_t held, std::uint32_t added) {
                heldName.clear();
                FoldedSectionName(held, heldName);
                return SectionNamed(added, heldName);
            },
            expected);
        repeats_ = repeats_ || sections_.HashedSize() - before < headers.size();
        headers.clear();
    };
    if (build)
        sections_.Bound(all.size(), [&](std::uint32_t section, std::string& out) {
            FoldedSectionName(section, out);
        });
    size_t lines = 0;
    LineScanner scanner(all);
    for (LineScanner::Line at; scanner.Next(at);) {
        const size_t pos = at.start;
        const std::string_view line = all.substr(pos, at.end - pos);
        ++lines;
        if (IniGrammar::IsHeader(line)) {
            std::string_view name = IniGrammar::HeaderName(line);
            if (!NameFolding::FoldsToItself(name)) {
                folded.clear();
                AppendFolded(name, encoding_, folded);
                name = folded;
            }
            if (build) {
                switch (sections_.KeepNumbered(name, static_cast<std::uint32_t>(pos))) {
                case SectionTable::Kept::ByNumber:
                    break;
                case SectionTable::Kept::Repeat:
                    repeats_ = true;
                    break;
                case SectionTable::Kept::Hashed:
                    headers.push_back(
                        NameTable::NamedOf(HashOf(name), static_cast<std::uint32_t>(pos)));
                    if (headers.size() == kGathered)
                        addGathered(pos);
                    break;
                }
            }
            if (observer)
                observer->Header(pos, name);
        } else if (observer && at.equals != LineScanner::kNone) {
            std::string_view name;
            if (IniGrammar::KeyAt(line, at.equals - pos, &name))
                observer->Key(name, at.equals + 1, at.end);
        }
    }
    if (build) {
        addGathered(all.size());
        headers = {};
        lineCount_ = lines;
    }
    if (observer)
        observer->End();
}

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

bool IniDocument::Pristine() const {
    return editedBodies_.empty() && added_.empty() && erasedNames_.empty();
}

void IniDocument::FoldedSectionName(std::uint32_t section, std::string& out) const {
    if (section & kAddedSection)
        out.append(added_[section & ~kAddedSection].folded);
    else
        AppendFolded(HeaderNameAt(Text(), section), encoding_, out);
}

bool IniDocument::SectionNamed(std::uint32_t section, std::string_view folded) const {
    if (section & kAddedSection)
        return added_[section & ~kAddedSection].folded == folded;
    return FoldedEquals(HeaderNameAt(Text(), section), folded, encoding_);
}

std::optional<std::uint32_t> IniDocument::Find(std::string_view folded) const {
    return sections_.Find(folded, [&](std::uint32_t id) { return SectionNamed(id, folded); });
}

size_t IniDocument::BodyStart(std::uint32_t section) const {
    return NextLine(Text(), LineEnd(Text(), section));
}

std::string_view IniDocument::Lines(std::uint32_t section) const {
    if (section & kAddedSection)
        return added_[section & ~kAddedSection].body;
    if (!editedBodies_.empty())
        if (const auto edited = editedBodies_.find(section); edited != editedBodies_.end())
            return edited->second;
    return Text().substr(BodyStart(section));
}

std::string_view IniDocument::Body(std::uint32_t section) const {
    const std::string_view lines = Lines(section);
    return lines.substr(0, WalkLines(lines, [](size_t, size_t) { return true; }));
}

template <class Each> size_t IniDocument::WalkLines(std::string_view body, const Each& each) const {
    for (size_t pos = 0; pos < body.size();) {
        const size_t end = LineEnd(body, pos);
        if (IsHeaderLine(body, pos, end))
            return pos;
        if (!each(pos, end))
            return pos;
        pos = NextLine(body, end);
    }
    return body.size();
}

// For a key line (one with a "=" that is not a comment), the offset of its "=" within the
// line, and its name.
std::optional<size_t> IniDocument::KeyLineAt(std::string_view body, size_t start, size_t end,
                                             std::string_view* name) const {
    const size_t equals = IniGrammar::KeyEquals(body.substr(start, end - start), name);
    if (equals == std::string_view::npos)
        return std::nullopt;
    return equals;
}

std::string_view IniDocument::ValueAt(std::string_view body, size_t offset) {
    const size_t end = LineEnd(body, offset);
    const std::string_view line = body.substr(offset, end - offset);
    return line.substr(line.find('=') + 1);
}

const NameTable& IniDocument::KeyIndex(std::uint32_t section, std::string_view body) const {
    NameTable& index = keyIndexes_[section];
    WalkLines(body, [&](size_t start, size_t end) {
        std::string_view name;
        if (!KeyLineAt(body, start, end, &name))
            return true;
        std::string key;
        AppendFolded(name, encoding_, key);
        const size_t hash = HashOf(key);
        const auto sameKey = [&](std::uint32_t offset) {
            std::string_view other;
            KeyLineAt(body, offset, LineEnd(body, offset), &other);
            return FoldedEquals(other, key, encoding_);
        };
        // The first of two keys of one name counts.
        if (!index.Find(hash, sameKey))
            index.Add(hash, static_cast<std::uint32_t>(start));
        return true;
    });
    return index;
}

std::optional<size_t> IniDocument::FindKey(std::uint32_t section,
                                           std::string_view foldedKey) const {
    const std::string_view body = Lines(section);
    const auto sameKey = [&](std::uint32_t offset) {
        std::string_view name;
        KeyLineAt(body, offset, LineEnd(body, offset), &name);
        return FoldedEquals(name, foldedKey, encoding_);
    };
    if (const auto index = keyIndexes_.find(section); index != keyIndexes_.end()) {
        const auto found = index->second.Find(HashOf(foldedKey), sameKey);
        return found ? std::optional<size_t>(*found) : std::nullopt;
    }
    std::optional<size_t> found;
    size_t lines = 0;
    WalkLines(body, [&](size_t start, size_t end) {
        std::string_view name;
        if (KeyLineAt(body, start, end, &name) && FoldedEquals(name, foldedKey, encoding_)) {
            found = start;
            return false;
        }
        return ++lines < kIndexedSectionLines;
    });
    if (found || lines < kIndexedSectionLines)
        return found;
    const auto indexed = KeyIndex(section, body).Find(HashOf(foldedKey), sameKey);
    return indexed ? std::optional<size_t>(*indexed) : std::nullopt;
}

size_t IniDocument::KeyCount(std::uint32_t section) const {
    const std::string_view body = Lines(section);
    size_t count = 0;
    WalkLines(body, [&](size_t start, size_t end) {
        std::string_view name;
        if (KeyLineAt(body, start, end, &name))
            ++count;
        return true;
    });
    return count;
}

std::vector<int> IniDocument::KeyNumbers(std::uint32_t section,
                                         std::string_view foldedPrefix) const {
    const std::string_view body = Lines(section);
    std::vector<int> numbers;
    std::string folded;
    WalkLines(body, [&](size_t start, size_t end) {
        std::string_view name;
        if (KeyLineAt(body, start, end, &name)) {
            folded.clear();
            AppendFolded(name, encoding_, folded);
            if (const std::optional<int> number = IniNumber::After(folded, foldedPrefix))
                numbers.push_back(*number);
        }
        return true;
    });
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

int IniDocument::HighestSectionNumber(std::string_view foldedPrefix) const {
    const std::vector<int>& numbers = SectionNumbers(foldedPrefix);
    return numbers.empty() ? -1 : numbers.back();
}

const std::vector<int>& IniDocument::SectionNumbers(std::string_view foldedPrefix) const {
    if (sectionNumbers_ && sectionNumbers_->first == foldedPrefix)
        return sectionNumbers_->second;
    sectionNumbers_.emplace(
        std::string(foldedPrefix),
        sections_.Numbers(foldedPrefix, [&](std::uint32_t section, std::string& out) {
            FoldedSectionName(section, out);
        }));
    return sectionNumbers_->second;
}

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
    auto edited = editedBodies_.find(section);
    if (edited == editedBodies_.end())
        edited = editedBodies_.emplace(section, std::string(Body(section))).first;
    return edited->second;
}

std::uint32_t IniDocument::AddSection(std::string_view name, std::string folded) {
    const std::uint32_t id = kAddedSection | static_cast<std::uint32_t>(added_.size());
    added_.push_back({std::string(name), std::move(folded), {}, false});
    sections_.Add(added_.back().folded, id);
    sectionNumbers_.reset();
    lineCount_.reset();
    return id;
}

void IniDocument::SetValue(std::uint32_t section, size_t offset, std::string_view value) {
    std::string& body = EditedBody(section);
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
    const size_t lineStart = insertAt + line.size();
    line.append(name).append("=").append(value).append("\r\n");
    body.insert(insertAt, line);
    keyEnds_[section] = insertAt + line.size();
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
        added_[*section & ~kAddedSection].erased = true;
    } else {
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
        return bodyStart + WalkLines(all.substr(bodyStart), [](size_t, size_t) { return true; });
    };
    const auto editedSplice = [&](size_t header, const std::string& edited) {
        const size_t end = LineEnd(all, header);
        const size_t bodyStart = NextLine(all, end);
        std::string_view with = edited;
        if (bodyStart == end && !edited.empty())
            with = rewrite.held.emplace_back("\r\n" + edited); // the header stood last, unended
        splices.push_back({bodyStart, bodyEnd(bodyStart), with});
    };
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
    rewrite.size = all.size();
    for (const Splice& splice : splices)
        rewrite.size = rewrite.size - (splice.to - splice.from) + splice.with.size();
    // The sections added, after the end of what is written of the text.
    char last = '\n';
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
        rewrite.addedHeaders.push_back(appended.size());
        appended.append("[").append(section.name).append("]\r\n").append(section.body);
        lineEnded = section.body.empty() || section.body.back() == '\n';
    }
    rewrite.appendedAt = rewrite.size;
    if (!appended.empty()) {
        const std::string_view with = rewrite.held.emplace_back(std::move(appended));
        splices.push_back({all.size(), all.size(), with});
        rewrite.size += with.size();
    }
    return rewrite;
}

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
    sections_.Remap([&](std::uint32_t id) {
        if (id & kAddedSection)
            return static_cast<std::uint32_t>(rewrite.appendedAt +
                                              rewrite.addedHeaders[id & ~kAddedSection]);
        return static_cast<std::uint32_t>(splicing.Byte(id));
    });
    text_ = std::move(written);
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
