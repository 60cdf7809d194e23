#include "inidocument.h"

#include "inigrammar.h"
#include "ininumber.h"
#include "linescanner.h"
#include "namefolding.h"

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
