#include "inidocument.h"

#include "inigrammar.h"
#include "ininumber.h"
#include "namefolding.h"

#include <algorithm>

namespace {

using NameFolding::AppendFolded;
using NameFolding::FoldedEquals;

// Sections with more lines than this get an index of their keys on the first long search.
constexpr size_t kIndexedSectionLines = 48;

size_t HashOf(std::string_view folded) {
    return std::hash<std::string_view>{}(folded);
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

IniDocument::IniDocument(QByteArray text, HeldEncoding encoding, ParseObserver* observer)
    : text_(std::move(text)), encoding_(encoding) {
    Split(observer, true);
}

void IniDocument::Tell(ParseObserver& observer) const {
    const_cast<IniDocument*>(this)->Split(&observer, false);
}

// One pass over the lines: the section table is built (when build is set), and the observer
// told every header and key line. Without an observer only headers are looked at.
void IniDocument::Split(ParseObserver* observer, bool build) {
    if (observer)
        observer->Begin(text_, encoding_);
    const std::string_view all = Text();
    std::string folded;
    bool inFirst = false;
    for (size_t pos = 0; pos < all.size();) {
        const size_t end = LineEnd(all, pos);
        const std::string_view line = all.substr(pos, end - pos);
        if (build)
            ++lineCount_;
        if (IniGrammar::IsHeader(line)) {
            folded.clear();
            AppendFolded(IniGrammar::HeaderName(line), encoding_, folded);
            const size_t hash = HashOf(folded);
            const auto named = [&](std::uint32_t id) { return SectionNamed(id, folded); };
            bool first = false;
            if (build) {
                // Where a section stands twice, the first one counts.
                first = !sections_.Find(hash, named);
                if (first)
                    sections_.Add(hash, static_cast<std::uint32_t>(pos));
            } else {
                const std::optional<std::uint32_t> found = sections_.Find(hash, named);
                first = found && *found == pos;
            }
            inFirst = first;
            if (observer)
                observer->Header(pos, folded, first);
        } else if (observer && inFirst) {
            std::string_view name;
            const size_t equals = IniGrammar::KeyEquals(line, &name);
            if (equals != std::string_view::npos)
                observer->Key(name, pos + equals + 1, end);
        }
        pos = NextLine(all, end);
    }
    if (observer)
        observer->End();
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
    return sections_.Find(HashOf(folded),
                          [&](std::uint32_t id) { return SectionNamed(id, folded); });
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
    std::vector<int> numbers;
    std::string folded;
    sections_.ForEach([&](std::uint32_t section) {
        folded.clear();
        FoldedSectionName(section, folded);
        if (const std::optional<int> number = IniNumber::After(folded, foldedPrefix))
            numbers.push_back(*number);
    });
    // Only the first section of a name is kept, so each number stands once.
    std::sort(numbers.begin(), numbers.end());
    sectionNumbers_.emplace(std::string(foldedPrefix), std::move(numbers));
    return sectionNumbers_->second;
}

void IniDocument::Forget(std::uint32_t section) {
    keyIndexes_.erase(section);
}

std::string& IniDocument::EditedBody(std::uint32_t section) {
    Forget(section);
    if (section & kAddedSection)
        return added_[section & ~kAddedSection].body;
    auto edited = editedBodies_.find(section);
    if (edited == editedBodies_.end())
        edited = editedBodies_.emplace(section, std::string(Body(section))).first;
    return edited->second;
}

std::uint32_t IniDocument::AddSection(std::string_view name, std::string folded) {
    const std::uint32_t id = kAddedSection | static_cast<std::uint32_t>(added_.size());
    const size_t hash = HashOf(folded);
    added_.push_back({std::string(name), std::move(folded), {}, false});
    sections_.Add(hash, id);
    sectionNumbers_.reset();
    ++lineCount_;
    return id;
}

void IniDocument::SetValue(std::uint32_t section, size_t offset, std::string_view value) {
    std::string& body = EditedBody(section);
    const size_t valueStart = offset + ValueAt(body, offset).data() - (body.data() + offset);
    body.replace(valueStart, LineEnd(body, offset) - valueStart, value);
}

void IniDocument::AddKey(std::uint32_t section, std::string_view name, std::string_view value) {
    std::string& body = EditedBody(section);
    // After the section's last key, so comments and blank lines that close the section stay
    // below it.
    size_t insertAt = 0;
    WalkLines(body, [&](size_t start, size_t end) {
        std::string_view key;
        if (KeyLineAt(body, start, end, &key))
            insertAt = NextLine(body, end);
        return true;
    });
    std::string line;
    if (insertAt > 0 && body[insertAt - 1] != '\n' && body[insertAt - 1] != '\r')
        line.append("\r\n"); // the key stood last in a file without a final line end
    line.append(name).append("=").append(value).append("\r\n");
    body.insert(insertAt, line);
    ++lineCount_;
}

bool IniDocument::EraseSection(std::string_view folded) {
    const std::optional<std::uint32_t> section = Find(folded);
    if (!section)
        return false;
    sections_.Remove(HashOf(folded), [&](std::uint32_t id) { return SectionNamed(id, folded); });
    if (*section & kAddedSection) {
        added_[*section & ~kAddedSection].erased = true;
    } else {
        editedBodies_.erase(*section);
        erasedNames_.emplace_back(folded);
    }
    Forget(*section);
    sectionNumbers_.reset();
    return true;
}

QByteArray IniDocument::Serialize() const {
    const std::string_view all = Text();
    QByteArray bytes;
    bytes.reserve(text_.size());
    const auto append = [&bytes](std::string_view part) {
        bytes.append(part.data(), static_cast<qsizetype>(part.size()));
    };
    if (editedBodies_.empty() && erasedNames_.empty()) {
        bytes = text_;
    } else {
        // The file's lines in order; at each header, the section is dropped if erased, and its
        // body replaced if edited. Every other byte is kept as it stands.
        std::string folded;
        size_t copiedTo = 0;
        for (size_t pos = 0; pos < all.size();) {
            const size_t end = LineEnd(all, pos);
            if (!IsHeaderLine(all, pos, end)) {
                pos = NextLine(all, end);
                continue;
            }
            folded.clear();
            AppendFolded(IniGrammar::HeaderName(all.substr(pos, end - pos)), encoding_, folded);
            const bool erased =
                std::find(erasedNames_.begin(), erasedNames_.end(), folded) != erasedNames_.end();
            const auto edited = editedBodies_.find(pos);
            if (!erased && edited == editedBodies_.end()) {
                pos = NextLine(all, end);
                continue;
            }
            const size_t bodyStart = NextLine(all, end);
            const std::string_view rest = all.substr(bodyStart);
            const size_t bodyEnd = bodyStart + WalkLines(rest, [](size_t, size_t) { return true; });
            append(all.substr(copiedTo, (erased ? pos : bodyStart) - copiedTo));
            if (!erased) {
                if (bodyStart == end && !edited->second.empty())
                    bytes.append("\r\n"); // the header stood last, without a line end
                append(edited->second);
            }
            copiedTo = pos = bodyEnd;
        }
        append(all.substr(copiedTo));
    }
    bool lineEnded = bytes.isEmpty() || bytes.endsWith('\n') || bytes.endsWith('\r');
    for (const AddedSection& section : added_) {
        if (section.erased)
            continue;
        if (!lineEnded)
            bytes.append("\r\n");
        bytes.append('[');
        append(section.name);
        bytes.append("]\r\n");
        append(section.body);
        lineEnded = section.body.empty() || section.body.back() == '\n';
    }
    return bytes;
}
