#include "inistore.h"

#include "ansicodec.h"
#include "operationerror.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kMaxValueLength = IniStore::kLongestValue;
constexpr size_t npos = std::string_view::npos;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view bytes) {
    while (!bytes.empty() && IsBlank(bytes.front()))
        bytes.remove_prefix(1);
    while (!bytes.empty() && IsBlank(bytes.back()))
        bytes.remove_suffix(1);
    return bytes;
}

// Names are compared with each character folded to its lower-case form. In a Windows-1251
// file that is one table lookup per byte, Cyrillic included, without building a wide string
// for every line of a large file.
class NameFolding {
public:
    NameFolding() {
        for (int byte = 0; byte < 256; ++byte) {
            const QByteArray one(1, static_cast<char>(byte));
            const QByteArray folded = ToAnsi(FromAnsi(one).toCaseFolded());
            table_[static_cast<size_t>(byte)] =
                folded.size() == 1 && (folded != "?" || byte == '?') ? folded[0] : one[0];
        }
    }
    char Fold(char c) const { return table_[static_cast<unsigned char>(c)]; }

private:
    std::array<char, 256> table_{};
};

// Built before main: a lookup per character must not pay for a guard of a local static.
const NameFolding kFolding;

const NameFolding& Folding() {
    return kFolding;
}

// How the text of a document is held in memory: Windows-1251 bytes as in the file, or UTF-8
// for a file in UTF-16, whose characters Windows-1251 cannot all hold.
enum class Encoding { Ansi, Utf8 };

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void AppendFolded(std::string_view name, Encoding encoding, std::string& out) {
    if (encoding == Encoding::Ansi || IsAscii(name)) {
        const size_t at = out.size();
        out.append(name);
        for (size_t i = at; i < out.size(); ++i)
            out[i] = encoding == Encoding::Ansi
                         ? Folding().Fold(out[i])
                         : static_cast<char>(out[i] >= 'A' && out[i] <= 'Z' ? out[i] + 32 : out[i]);
        return;
    }
    const QByteArray folded =
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded().toUtf8();
    out.append(folded.constData(), static_cast<size_t>(folded.size()));
}

bool FoldedEquals(std::string_view name, std::string_view folded, Encoding encoding) {
    if (encoding == Encoding::Ansi) {
        if (name.size() != folded.size())
            return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (Folding().Fold(name[i]) != folded[i])
                return false;
        return true;
    }
    std::string mine;
    AppendFolded(name, encoding, mine);
    return mine == folded;
}

void AppendEncoded(QStringView text, Encoding encoding, std::string& out) {
    if (encoding == Encoding::Ansi) {
        AppendAnsi(text, out);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A line break inside a value or name would start a new key or section on disk, so each
// becomes a blank. CR LF, CR and LF are ASCII in both encodings, so the bytes are changed.
void BreaksToBlanks(std::string& bytes, size_t from) {
    size_t out = from;
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        bytes[out++] = bytes[i] == '\r' || bytes[i] == '\n' ? ' ' : bytes[i];
    }
    bytes.resize(out);
}

std::string OnOneLine(QStringView text, Encoding encoding) {
    std::string bytes;
    AppendEncoded(text, encoding, bytes);
    BreaksToBlanks(bytes, 0);
    return bytes;
}

// A section or key name as the file holds it: on one line, blanks around it dropped, as the
// Windows functions drop them, so that " sec " and "sec" are one section.
std::string NameBytes(QStringView name, Encoding encoding) {
    const std::string bytes = OnOneLine(name, encoding);
    return std::string(TrimBlanks(bytes));
}

std::string FoldedName(QStringView name, Encoding encoding) {
    std::string bytes;
    AppendEncoded(name, encoding, bytes);
    const bool plain =
        std::none_of(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; }) &&
        (bytes.empty() || (!IsBlank(bytes.front()) && !IsBlank(bytes.back())));
    if (plain && encoding == Encoding::Ansi) {
        for (char& c : bytes)
            c = Folding().Fold(c);
        return bytes;
    }
    BreaksToBlanks(bytes, 0);
    std::string folded;
    AppendFolded(TrimBlanks(bytes), encoding, folded);
    return folded;
}

size_t HashOf(std::string_view folded) {
    return std::hash<std::string_view>{}(folded);
}

// The end of the line's text that starts at pos: the first CR or LF, or the end.
size_t LineEnd(std::string_view text, size_t pos) {
    const char* begin = text.data() + pos;
    const size_t left = text.size() - pos;
    const void* lf = std::memchr(begin, '\n', left);
    const size_t upTo = lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : left;
    const void* cr = std::memchr(begin, '\r', upTo);
    return pos + (cr ? static_cast<size_t>(static_cast<const char*>(cr) - begin) : upTo);
}

// Where the next line starts after a line's text ending at end: CR LF, CR and LF each end
// one line.
size_t NextLine(std::string_view text, size_t end) {
    if (end < text.size() && text[end] == '\r')
        ++end;
    if (end < text.size() && text[end] == '\n')
        ++end;
    return end;
}

size_t FirstNonBlank(std::string_view text, size_t pos, size_t end) {
    while (pos < end && IsBlank(text[pos]))
        ++pos;
    return pos;
}

// The name of the section whose header line starts at pos; the caller knows it is a header.
std::string_view HeaderNameAt(std::string_view text, size_t pos) {
    pos = FirstNonBlank(text, pos, text.size()) + 1;
    size_t end = pos;
    while (end < text.size() && text[end] != ']' && text[end] != '\r' && text[end] != '\n')
        ++end;
    return TrimBlanks(text.substr(pos, end - pos));
}

// A fingerprint of a text: 64-bit words mixed in turn.
std::uint64_t Fingerprint(std::string_view bytes) {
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
    std::uint64_t tail = 0;
    if (i < bytes.size())
        std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    mix(tail);
    hash ^= hash >> 29;
    hash *= 0x94D049BB133111EBu;
    hash ^= hash >> 32;
    return hash == 0 ? 1 : hash;
}

// A set of ids, each standing for a name that the owner can give back from the id (a
// section's header, a key's line). Open addressing in one array of 64-bit slots, each the
// id and a 32-bit hash of its name, so that a large file costs a few bytes per name and
// growing never reads the names again.
class NameTable {
public:
    size_t Size() const { return count_; }

    template <class Matches>
    std::optional<std::uint32_t> Find(size_t hash, const Matches& matches) const {
        const std::optional<size_t> slot = SlotOf(hash, matches);
        if (!slot)
            return std::nullopt;
        return IdOf(slots_[*slot]);
    }

    // Adds an id whose name is not held yet.
    void Add(size_t hash, std::uint32_t id) {
        if ((count_ + gone_ + 1) * 5 > slots_.size() * 4)
            Grow();
        Place(SlotFor(hash, id));
        ++count_;
    }

    template <class Matches> void Remove(size_t hash, const Matches& matches) {
        if (const std::optional<size_t> slot = SlotOf(hash, matches)) {
            slots_[*slot] = kGone;
            --count_;
            ++gone_;
        }
    }

    template <class Each> void ForEach(const Each& each) const {
        for (const std::uint64_t slot : slots_)
            if (slot != kEmpty && slot != kGone)
                each(IdOf(slot));
    }

private:
    static constexpr std::uint64_t kEmpty = 0;
    static constexpr std::uint64_t kGone = ~std::uint64_t{0};

    static std::uint32_t Short(size_t hash) {
        return static_cast<std::uint32_t>(hash ^ (static_cast<std::uint64_t>(hash) >> 32));
    }
    static std::uint64_t SlotFor(size_t hash, std::uint32_t id) {
        return std::uint64_t{Short(hash)} << 32 | (std::uint64_t{id} + 1);
    }
    static std::uint32_t IdOf(std::uint64_t slot) {
        return static_cast<std::uint32_t>((slot & 0xFFFFFFFFu) - 1);
    }

    template <class Matches>
    std::optional<size_t> SlotOf(size_t hash, const Matches& matches) const {
        if (slots_.empty())
            return std::nullopt;
        const size_t mask = slots_.size() - 1;
        const std::uint32_t shortHash = Short(hash);
        for (size_t i = shortHash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == kEmpty)
                return std::nullopt;
            if (slot != kGone && slot >> 32 == shortHash && matches(IdOf(slot)))
                return i;
        }
    }

    void Place(std::uint64_t slot) {
        const size_t mask = slots_.size() - 1;
        size_t i = (slot >> 32) & mask;
        while (slots_[i] != kEmpty)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }

    void Grow() {
        std::vector<std::uint64_t> old;
        old.swap(slots_);
        size_t capacity = 16;
        while ((count_ + 1) * 5 > capacity * 2)
            capacity *= 2;
        slots_.assign(capacity, kEmpty);
        gone_ = 0;
        for (const std::uint64_t slot : old)
            if (slot != kEmpty && slot != kGone)
                Place(slot);
    }

    std::vector<std::uint64_t> slots_;
    size_t count_ = 0;
    size_t gone_ = 0;
};

// Sections with more lines than this get an index of their keys on the first long search.
constexpr size_t kIndexedSectionLines = 48;

// A section is known by where its header starts in the file's text, and a section added since
// the file was read by this bit and its number. So the text held must stay below 3 GiB: a
// larger file is taken for one that cannot be read.
constexpr std::uint32_t kAddedSection = 0xC0000000u;
constexpr qsizetype kLargestText = kAddedSection;

// The parsed file. The file's text is kept as it was read, and only the first section of each
// name is remembered, by where its header starts: a section's keys are found by walking its
// lines, and a large section gets an index of its keys. So memory stays a small multiple of
// the file's size whatever its shape. Writes replace the body of the section they change by
// an edited copy and add new sections after the file's end, until the file is written anew.
class Document {
public:
    Document() = default;
    Document(QByteArray text, Encoding encoding);

    Encoding TextEncoding() const { return encoding_; }

    std::optional<std::uint32_t> Find(std::string_view folded) const;
    // The offset, within the section's Lines, of the first line holding the key.
    std::optional<size_t> FindKey(std::uint32_t section, std::string_view foldedKey) const;
    std::string_view Body(std::uint32_t section) const;
    // The section's lines and, for a section of the file as read, the rest of the file after
    // them: the walks stop at the next section. Cheaper than Body, which finds the end.
    std::string_view Lines(std::uint32_t section) const;
    // The value of the key line at offset in a section's Lines.
    static std::string_view ValueAt(std::string_view body, size_t offset);

    size_t SectionCount() const { return sections_.Size(); }
    size_t KeyCount(std::uint32_t section) const;
    size_t LineCount() const { return lineCount_; }
    // The numbers N with a key foldedPrefix+N in the section, ascending.
    std::vector<int> KeyNumbers(std::uint32_t section, std::string_view foldedPrefix) const;
    // The numbers N with a section foldedPrefix+N, ascending; kept until a section comes or goes.
    const std::vector<int>& SectionNumbers(std::string_view foldedPrefix) const;

    std::uint32_t AddSection(std::string_view name, std::string folded);
    void SetValue(std::uint32_t section, size_t offset, std::string_view value);
    void AddKey(std::uint32_t section, std::string_view name, std::string_view value);
    bool EraseSection(std::string_view folded);

    QByteArray Serialize() const;

private:
    struct AddedSection {
        std::string name;
        std::string folded;
        std::string body;
        bool erased = false;
    };

    std::string_view Text() const {
        return std::string_view(text_.constData(), static_cast<size_t>(text_.size()));
    }
    void FoldedSectionName(std::uint32_t section, std::string& out) const;
    bool SectionNamed(std::uint32_t section, std::string_view folded) const;
    size_t BodyStart(std::uint32_t section) const;
    // Walks the lines of a body until its end (or a line that starts a section): each is
    // called with the line's start and end; returning false stops the walk. Gives where the
    // walk stopped.
    template <class Each> size_t WalkLines(std::string_view body, const Each& each) const;
    std::optional<size_t> KeyLineAt(std::string_view body, size_t start, size_t end,
                                    std::string_view* name) const;
    const NameTable& KeyIndex(std::uint32_t section, std::string_view body) const;
    std::string& EditedBody(std::uint32_t section);
    void Forget(std::uint32_t section);

    QByteArray text_;
    Encoding encoding_ = Encoding::Ansi;
    NameTable sections_;
    std::unordered_map<std::uint32_t, std::string> editedBodies_;
    std::vector<AddedSection> added_;
    std::vector<std::string> erasedNames_;
    mutable std::unordered_map<std::uint32_t, NameTable> keyIndexes_;
    mutable std::optional<std::pair<std::string, std::vector<int>>> sectionNumbers_;
    size_t lineCount_ = 0;
};

Document::Document(QByteArray text, Encoding encoding)
    : text_(std::move(text)), encoding_(encoding) {
    const std::string_view all = Text();
    std::string folded;
    for (size_t pos = 0; pos < all.size();) {
        const size_t end = LineEnd(all, pos);
        ++lineCount_;
        const size_t first = FirstNonBlank(all, pos, end);
        if (first < end && all[first] == '[') {
            folded.clear();
            AppendFolded(HeaderNameAt(all, pos), encoding_, folded);
            const size_t hash = HashOf(folded);
            // Where a section stands twice, the first one counts.
            if (!sections_.Find(hash, [&](std::uint32_t id) { return SectionNamed(id, folded); }))
                sections_.Add(hash, static_cast<std::uint32_t>(pos));
        }
        pos = NextLine(all, end);
    }
}

void Document::FoldedSectionName(std::uint32_t section, std::string& out) const {
    if (section & kAddedSection)
        out.append(added_[section & ~kAddedSection].folded);
    else
        AppendFolded(HeaderNameAt(Text(), section), encoding_, out);
}

bool Document::SectionNamed(std::uint32_t section, std::string_view folded) const {
    if (section & kAddedSection)
        return added_[section & ~kAddedSection].folded == folded;
    return FoldedEquals(HeaderNameAt(Text(), section), folded, encoding_);
}

std::optional<std::uint32_t> Document::Find(std::string_view folded) const {
    return sections_.Find(HashOf(folded),
                          [&](std::uint32_t id) { return SectionNamed(id, folded); });
}

size_t Document::BodyStart(std::uint32_t section) const {
    return NextLine(Text(), LineEnd(Text(), section));
}

std::string_view Document::Lines(std::uint32_t section) const {
    if (section & kAddedSection)
        return added_[section & ~kAddedSection].body;
    if (!editedBodies_.empty())
        if (const auto edited = editedBodies_.find(section); edited != editedBodies_.end())
            return edited->second;
    return Text().substr(BodyStart(section));
}

std::string_view Document::Body(std::uint32_t section) const {
    const std::string_view lines = Lines(section);
    return lines.substr(0, WalkLines(lines, [](size_t, size_t) { return true; }));
}

template <class Each> size_t Document::WalkLines(std::string_view body, const Each& each) const {
    for (size_t pos = 0; pos < body.size();) {
        const size_t end = LineEnd(body, pos);
        const size_t first = FirstNonBlank(body, pos, end);
        if (first < end && body[first] == '[')
            return pos;
        if (!each(pos, end))
            return pos;
        pos = NextLine(body, end);
    }
    return body.size();
}

// For a key line (one with a "=" that is not a comment), the offset of its "=" within the
// line, and its name.
std::optional<size_t> Document::KeyLineAt(std::string_view body, size_t start, size_t end,
                                          std::string_view* name) const {
    const std::string_view line = body.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals == npos)
        return std::nullopt;
    const size_t first = FirstNonBlank(line, 0, line.size());
    if (line[first] == ';')
        return std::nullopt;
    *name = TrimBlanks(line.substr(0, equals));
    return equals;
}

std::string_view Document::ValueAt(std::string_view body, size_t offset) {
    const size_t end = LineEnd(body, offset);
    const std::string_view line = body.substr(offset, end - offset);
    return line.substr(line.find('=') + 1);
}

const NameTable& Document::KeyIndex(std::uint32_t section, std::string_view body) const {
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

std::optional<size_t> Document::FindKey(std::uint32_t section, std::string_view foldedKey) const {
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

size_t Document::KeyCount(std::uint32_t section) const {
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

// The number after the prefix in a folded name: decimal, no leading zero, within int.
std::optional<int> NumberAfter(std::string_view folded, std::string_view foldedPrefix) {
    if (!folded.starts_with(foldedPrefix))
        return std::nullopt;
    const std::string_view digits = folded.substr(foldedPrefix.size());
    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1))
        return std::nullopt;
    std::int64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number > 2147483647)
        return std::nullopt;
    return static_cast<int>(number);
}

std::vector<int> Document::KeyNumbers(std::uint32_t section, std::string_view foldedPrefix) const {
    const std::string_view body = Lines(section);
    std::vector<int> numbers;
    std::string folded;
    WalkLines(body, [&](size_t start, size_t end) {
        std::string_view name;
        if (KeyLineAt(body, start, end, &name)) {
            folded.clear();
            AppendFolded(name, encoding_, folded);
            if (const std::optional<int> number = NumberAfter(folded, foldedPrefix))
                numbers.push_back(*number);
        }
        return true;
    });
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

const std::vector<int>& Document::SectionNumbers(std::string_view foldedPrefix) const {
    if (sectionNumbers_ && sectionNumbers_->first == foldedPrefix)
        return sectionNumbers_->second;
    std::vector<int> numbers;
    std::string folded;
    sections_.ForEach([&](std::uint32_t section) {
        folded.clear();
        FoldedSectionName(section, folded);
        if (const std::optional<int> number = NumberAfter(folded, foldedPrefix))
            numbers.push_back(*number);
    });
    // Only the first section of a name is kept, so each number stands once.
    std::sort(numbers.begin(), numbers.end());
    sectionNumbers_.emplace(std::string(foldedPrefix), std::move(numbers));
    return sectionNumbers_->second;
}

void Document::Forget(std::uint32_t section) {
    keyIndexes_.erase(section);
}

std::string& Document::EditedBody(std::uint32_t section) {
    Forget(section);
    if (section & kAddedSection)
        return added_[section & ~kAddedSection].body;
    auto edited = editedBodies_.find(section);
    if (edited == editedBodies_.end())
        edited = editedBodies_.emplace(section, std::string(Body(section))).first;
    return edited->second;
}

std::uint32_t Document::AddSection(std::string_view name, std::string folded) {
    const std::uint32_t id = kAddedSection | static_cast<std::uint32_t>(added_.size());
    const size_t hash = HashOf(folded);
    added_.push_back({std::string(name), std::move(folded), {}, false});
    sections_.Add(hash, id);
    sectionNumbers_.reset();
    ++lineCount_;
    return id;
}

void Document::SetValue(std::uint32_t section, size_t offset, std::string_view value) {
    std::string& body = EditedBody(section);
    const size_t valueStart = offset + ValueAt(body, offset).data() - (body.data() + offset);
    body.replace(valueStart, LineEnd(body, offset) - valueStart, value);
}

void Document::AddKey(std::uint32_t section, std::string_view name, std::string_view value) {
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

bool Document::EraseSection(std::string_view folded) {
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

QByteArray Document::Serialize() const {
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
            const size_t first = FirstNonBlank(all, pos, end);
            if (first >= end || all[first] != '[') {
                pos = NextLine(all, end);
                continue;
            }
            folded.clear();
            AppendFolded(HeaderNameAt(all, pos), encoding_, folded);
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

// What identifies one state of the file on disk.
struct FileStamp {
    enum class State { Missing, Unreadable, Present };
    State state = State::Missing;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp StampOf(const QByteArray& nativePath) {
    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileStamp::State::Missing
                                                    : FileStamp::State::Unreadable};
    if (!S_ISREG(info.st_mode))
        return {};
    return {FileStamp::State::Present,
            info.st_dev,
            info.st_ino,
            info.st_size,
            Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
}

// The whole file, or nothing when it cannot be opened or read to its end: a file read in
// part must never be taken for the catalogue, or the next save would drop the rest.
// A file removed between the look at it and the opening is missing, not unreadable.
std::optional<QByteArray> ReadWholeFile(const QByteArray& nativePath, bool* vanished) {
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    *vanished = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        bool failed = false;
        for (;;) {
            if (got == bytes.size())
                bytes.resize(bytes.size() + 4096); // the file grew while being read
            const ssize_t n =
                ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (!failed && got >= static_cast<qsizetype>(info.st_size)) {
            bytes.truncate(got);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

// Notepad saves "Unicode" text as UTF-16LE behind the mark FF FE, and Windows reads and
// writes such a file in UTF-16LE; the text is held as UTF-8 meanwhile.
bool IsUtf16File(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xFE");
}

QByteArray Utf16ToUtf8(const QByteArray& bytes) {
    // The mark is dropped here and written again; a second mark behind it is text.
    QStringDecoder decode(QStringConverter::Utf16LE, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decode(QByteArrayView(bytes).sliced(2));
    return text.toUtf8();
}

QByteArray Utf8ToUtf16File(const QByteArray& bytes) {
    // QString::fromUtf8 would drop a mark that stands first in the text.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QStringEncoder encode(QStringConverter::Utf16LE, QStringConverter::Flag::ConvertInitialBom);
    return QByteArray("\xFF\xFE", 2) + QByteArray(encode(QString(decode(bytes))));
}

// Read-only means the owner may not write, for every user: root is refused too, as the
// Windows read-only attribute refuses everyone.
bool OwnerMayWrite(const QByteArray& nativePath, bool mustExist) {
    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0)
        return !mustExist && errno == ENOENT;
    return (info.st_mode & S_IWUSR) != 0;
}

// Only ASCII takes part in a number, so the value's bytes are read directly.
std::optional<int> ParseInteger(std::string_view text) {
    // Windows drops blanks at both ends of a value before it reads a number.
    text = TrimBlanks(text);
    size_t i = 0;
    const size_t n = text.size();
    if (i == n)
        return std::nullopt;

    int base = 10;
    bool negative = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        base = 16;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n)
        return std::nullopt;

    std::uint64_t magnitude = 0;
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    for (; i < n; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        magnitude =
            magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (magnitude > limit)
            return std::nullopt;
    }
    if (base == 16)
        return static_cast<int>(static_cast<std::uint32_t>(magnitude));
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<int>(negative ? -value : value);
}

// Makes the rename that replaced a file in the directory durable: without it a power cut can
// bring back the old file after the save was reported.
void SyncDirectoryOf(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    const QByteArray dir =
        QFile::encodeName(QFileInfo(target.isEmpty() ? path : target).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The new file is in place whatever this gives: a failure here cannot be undone, and
    // reporting the save as failed would be untrue.
    ::fsync(fd);
    ::close(fd);
}

} // namespace

struct IniStore::Impl {
    QString path;
    QByteArray nativePath;
    QString fullPath;
    Document doc;
    FileStamp stamp;
    bool parsed = false;
    bool readFailed = false;
    int batchDepth = 0; // batches nest; only the outermost one writes the file
    int snapshots = 0;
    bool batchChanged = false;
    bool batchAbandoned = false;

    // Brings the kept copy up to the file's current content. Inside a batch the kept copy is
    // the truth until it is committed.
    const Document& Current() {
        if (batchDepth > 0 || (snapshots > 0 && parsed))
            return doc;
        const FileStamp now = StampOf(nativePath);
        if (parsed && now == stamp)
            return doc;
        doc = Document(); // one copy of a large file in memory at a time
        lastSectionKnown = false;
        readFailed = now.state == FileStamp::State::Unreadable;
        if (now.state == FileStamp::State::Present) {
            bool vanished = false;
            std::optional<QByteArray> bytes = ReadWholeFile(nativePath, &vanished);
            if (vanished)
                bytes = QByteArray();
            Encoding encoding = Encoding::Ansi;
            if (bytes && IsUtf16File(*bytes)) {
                bytes = Utf16ToUtf8(*bytes);
                encoding = Encoding::Utf8;
            }
            readFailed = !bytes || bytes->size() >= kLargestText;
            if (!readFailed)
                doc = Document(std::move(*bytes), encoding);
        }
        stamp = now;
        parsed = true;
        return doc;
    }

    void Forget() {
        lastSectionKnown = false;
        parsed = false;
        doc = {};
    }

    [[noreturn]] void FailWrite() {
        Forget();
        throw OperationError(QStringLiteral("Unable to write to %1").arg(fullPath));
    }

    // A file that is there but could not be read is left alone: writing would replace the
    // whole catalogue by the few keys written.
    void RefuseUnread() {
        Current();
        if (readFailed)
            FailWrite();
    }

    void Store() {
        if (batchDepth > 0) {
            batchChanged = true;
            return;
        }
        WriteFile();
    }

    // Replaces the file by a complete new one, or leaves it exactly as it was.
    void WriteFile() {
        if (readFailed)
            FailWrite();
        const QByteArray dir = QFile::encodeName(QFileInfo(fullPath).absolutePath());
        if (!OwnerMayWrite(nativePath, false) || !OwnerMayWrite(dir, true))
            FailWrite();
        const QByteArray text = doc.Serialize();
        const Encoding encoding = doc.TextEncoding();
        const QByteArray bytes = encoding == Encoding::Utf8 ? Utf8ToUtf16File(text) : text;
        struct stat before {};
        const bool replacing = ::stat(nativePath.constData(), &before) == 0;
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            FailWrite();
        // Root saving a member's file leaves it theirs. Anyone else cannot give a file away,
        // and the file then becomes the writer's, as any replaced file does.
        if (replacing && (before.st_uid != ::geteuid() || before.st_gid != ::getegid()))
            (void)::fchown(file.handle(), before.st_uid, before.st_gid);
        // A write that runs out of room may only show at flush; commit would then still rename
        // a cut-short file over the catalogue. The sync puts content and owner on the disk
        // before the rename can.
        if (file.write(bytes) != bytes.size() || !file.flush() ||
            file.error() != QFileDevice::NoError || ::fsync(file.handle()) != 0) {
            file.cancelWriting();
            FailWrite();
        }
        if (!file.commit())
            FailWrite();
        SyncDirectoryOf(path);
        doc = Document(text, encoding);
        lastSectionKnown = false;
        stamp = StampOf(nativePath);
    }

    std::uint32_t SectionForWrite(const QString& section) {
        std::string folded = FoldedName(section, doc.TextEncoding());
        if (const std::optional<std::uint32_t> found = doc.Find(folded))
            return *found;
        return doc.AddSection(NameBytes(section, doc.TextEncoding()), std::move(folded));
    }

    void Write(const QString& section, const QString& key, const QString& value) {
        RefuseUnread();
        lastSectionKnown = false;
        const std::uint32_t target = SectionForWrite(section);
        const Encoding encoding = doc.TextEncoding();
        const std::string encoded = OnOneLine(value, encoding);
        if (const std::optional<size_t> line = doc.FindKey(target, FoldedName(key, encoding)))
            doc.SetValue(target, *line, encoded);
        else
            doc.AddKey(target, NameBytes(key, encoding), encoded);
        Store();
    }

    void Erase(const QString& section) {
        RefuseUnread();
        lastSectionKnown = false;
        if (doc.EraseSection(FoldedName(section, doc.TextEncoding())))
            Store();
    }

    // The key's value, or nothing when the section or key is absent.
    std::optional<std::string_view> Value(const QString& section, const QString& key) {
        const std::optional<std::uint32_t> found = Section(section);
        if (!found)
            return std::nullopt;
        const std::optional<size_t> line = doc.FindKey(*found, FoldedName(key, doc.TextEncoding()));
        if (!line)
            return std::nullopt;
        return Document::ValueAt(doc.Lines(*found), *line);
    }

    QString Decoded(std::string_view value) const {
        if (doc.TextEncoding() == Encoding::Ansi) {
            value = value.substr(0, kMaxValueLength);
            return FromAnsi(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
        }
        // Enough bytes for 2047 characters of up to three bytes each, and a cut-off one.
        value = value.substr(0, kMaxValueLength * 3 + 4);
        return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))
            .left(kMaxValueLength);
    }

    // The last section found: a listing reads several keys of one section in a row.
    QString lastSectionName;
    std::optional<std::uint32_t> lastSection;
    bool lastSectionKnown = false;

    std::optional<std::uint32_t> Section(const QString& section) {
        const Document& current = Current();
        if (lastSectionKnown && section == lastSectionName)
            return lastSection;
        lastSection = current.Find(FoldedName(section, current.TextEncoding()));
        lastSectionName = section;
        lastSectionKnown = true;
        return lastSection;
    }
};

IniStore::IniStore(const QString& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->nativePath = QFile::encodeName(path);
    impl_->fullPath = QFileInfo(path).absoluteFilePath();
}

IniStore::~IniStore() = default;

QString IniStore::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const std::optional<std::string_view> value = impl_->Value(section, key);
    return value ? impl_->Decoded(*value) : defaultValue.left(kMaxValueLength);
}

int IniStore::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const std::optional<std::string_view> value = impl_->Value(section, key);
    return value ? ParseInteger(value->substr(0, kMaxValueLength)).value_or(defaultValue)
                 : defaultValue;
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
    std::string_view body = impl_->doc.Body(*found);
    // A line end added behind the file's last line when a section is appended is no change.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.remove_suffix(1);
    return Fingerprint(body);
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
    const Document& doc = impl_->Current();
    const std::vector<int>& numbers = doc.SectionNumbers(FoldedName(prefix, doc.TextEncoding()));
    return numbers.empty() ? -1 : numbers.back();
}

std::vector<int> IniStore::SectionNumbers(const QString& prefix) const {
    const Document& doc = impl_->Current();
    return doc.SectionNumbers(FoldedName(prefix, doc.TextEncoding()));
}

std::vector<int> IniStore::KeyNumbers(const QString& section, const QString& prefix) const {
    const std::optional<std::uint32_t> found = impl_->Section(section);
    if (!found)
        return {};
    return impl_->doc.KeyNumbers(*found, FoldedName(prefix, impl_->doc.TextEncoding()));
}

bool IniStore::ReadFailed() const {
    impl_->Current();
    return impl_->readFailed;
}

IniStore::Snapshot::Snapshot(const IniStore& store) : store_(store) {
    store_.impl_->Current();
    ++store_.impl_->snapshots;
}

IniStore::Snapshot::~Snapshot() {
    --store_.impl_->snapshots;
}

IniStore::Batch::Batch(IniStore& store) : store_(store) {
    Impl& impl = *store_.impl_;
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
    if (--impl.batchDepth == 0)
        impl.Forget();
}

void IniStore::Batch::Commit() {
    Impl& impl = *store_.impl_;
    open_ = false;
    if (--impl.batchDepth > 0)
        return;
    if (impl.batchAbandoned) {
        impl.Forget();
        throw OperationError(QStringLiteral("Unable to write to %1").arg(impl.fullPath));
    }
    if (impl.batchChanged)
        impl.WriteFile();
}
