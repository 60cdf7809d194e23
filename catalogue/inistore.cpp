#include "inistore.h"

#include "ansicodec.h"
#include "operationerror.h"

#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kMaxValueLength = 2047;
constexpr std::uint32_t kNotAKey = 0xFFFFFFFF;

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

// Names are compared as Windows-1251 bytes with each byte folded to its lower-case form:
// case-insensitive matching for every character the file can hold, Cyrillic included,
// without building a wide string for every line of a large file.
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

const NameFolding& Folding() {
    static const NameFolding folding;
    return folding;
}

std::string Folded(std::string bytes) {
    for (char& c : bytes)
        c = Folding().Fold(c);
    return bytes;
}

std::string Folded(QStringView name) {
    std::string bytes;
    AppendAnsi(name, bytes);
    return Folded(std::move(bytes));
}

// A line break inside a value or name would start a new key or section on disk.
std::string OnOneLineAnsi(const QString& text) {
    QString oneLine = text;
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::string bytes;
    AppendAnsi(oneLine, bytes);
    return bytes;
}

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using NameIndex = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;

// A line is a place in the document's text: the file as read, followed by the lines written
// since. Keeping offsets rather than strings keeps a large catalogue small in memory.
struct Line {
    std::uint64_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t valueStart = kNotAKey; // for a key line: the offset after its first "="
    bool IsKey() const { return valueStart != kNotAKey; }
};

struct Section {
    std::string foldedName;
    Line header;
    std::vector<Line> body;
    // Built for sections with many keys (the global tag list) on their first lookup.
    std::unique_ptr<NameIndex> keyIndex;
    size_t keyLines = 0;
    bool erased = false;
};

// Sections with fewer lines than this are searched line by line.
constexpr size_t kIndexedSectionSize = 32;

// The parsed file: the lines before the first header, then the sections in file order.
class Document {
public:
    Document() = default;
    explicit Document(const QByteArray& bytes);

    std::string_view Text(const Line& line) const {
        return std::string_view(text_).substr(line.start, line.length);
    }
    std::string_view Value(const Line& line) const { return Text(line).substr(line.valueStart); }
    std::string_view KeyName(const Line& line) const {
        return TrimBlanks(Text(line).substr(0, line.valueStart - 1));
    }

    const Section* Find(std::string_view foldedSection) const;
    Section* Find(std::string_view foldedSection) {
        return const_cast<Section*>(std::as_const(*this).Find(foldedSection));
    }
    // The first line of the section that holds the key, or -1.
    std::ptrdiff_t FindKey(const Section& section, std::string_view foldedKey) const;
    const Line* FindKey(QStringView section, QStringView key) const;

    size_t SectionCount() const { return sectionIndex_.size(); }
    size_t KeyCount(const Section& section) const { return section.keyLines; }

    Section& AddSection(std::string foldedName, std::string_view headerText);
    void SetValue(Line& line, std::string_view value);
    void AddKey(Section& section, std::string_view name, std::string_view value);
    bool EraseSection(std::string_view foldedName);

    QByteArray Serialize() const;

private:
    Line Append(std::string_view lineText);

    std::string text_;
    std::vector<Line> preamble_;
    std::vector<Section> sections_;
    NameIndex sectionIndex_; // folded name -> first section of that name
    // A listing reads several keys of an item's section between reads of "global" and "tags":
    // the last four sections found are remembered, which spares most lookups in a large index.
    mutable std::array<std::pair<std::string, size_t>, 4> recent_;
    mutable size_t recentNext_ = 0;
};

bool FoldedEquals(std::string_view name, std::string_view folded) {
    if (name.size() != folded.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (Folding().Fold(name[i]) != folded[i])
            return false;
    return true;
}

std::optional<std::string_view> HeaderName(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.front() != '[')
        return std::nullopt;
    trimmed.remove_prefix(1);
    return TrimBlanks(trimmed.substr(0, trimmed.find(']')));
}

Document::Document(const QByteArray& bytes)
    : text_(bytes.constData(), static_cast<size_t>(bytes.size())) {
    const std::string_view text(text_);
    std::vector<Line>* lines = &preamble_;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        Line line{pos, static_cast<std::uint32_t>(end - pos)};
        pos = end;
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n' && (pos == end || text[pos - 1] == '\r'))
            ++pos;

        const std::string_view trimmed = TrimBlanks(Text(line));
        if (const auto name = HeaderName(trimmed)) {
            Section section;
            section.foldedName = Folded(std::string(*name));
            section.header = line;
            // Where a section stands twice, the first one counts.
            sectionIndex_.try_emplace(section.foldedName, sections_.size());
            sections_.push_back(std::move(section));
            lines = &sections_.back().body;
            continue;
        }
        const size_t equals = Text(line).find('=');
        if (equals != std::string_view::npos && !trimmed.starts_with(';')) {
            line.valueStart = static_cast<std::uint32_t>(equals + 1);
            if (!sections_.empty())
                ++sections_.back().keyLines;
        }
        lines->push_back(line);
    }
}

const Section* Document::Find(std::string_view foldedSection) const {
    for (const auto& [name, index] : recent_)
        if (!name.empty() && name == foldedSection)
            return &sections_[index];
    const auto it = sectionIndex_.find(foldedSection);
    if (it == sectionIndex_.end())
        return nullptr;
    recent_[recentNext_] = {it->first, it->second};
    recentNext_ = (recentNext_ + 1) % recent_.size();
    return &sections_[it->second];
}

std::ptrdiff_t Document::FindKey(const Section& section, std::string_view foldedKey) const {
    if (section.body.size() >= kIndexedSectionSize) {
        if (!section.keyIndex) {
            auto index = std::make_unique<NameIndex>();
            for (size_t i = 0; i < section.body.size(); ++i)
                if (section.body[i].IsKey())
                    index->try_emplace(Folded(std::string(KeyName(section.body[i]))), i);
            const_cast<Section&>(section).keyIndex = std::move(index);
        }
        const auto it = section.keyIndex->find(foldedKey);
        return it == section.keyIndex->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    for (size_t i = 0; i < section.body.size(); ++i)
        if (section.body[i].IsKey() && FoldedEquals(KeyName(section.body[i]), foldedKey))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

const Line* Document::FindKey(QStringView section, QStringView key) const {
    const Section* found = Find(Folded(section));
    if (found == nullptr)
        return nullptr;
    const std::ptrdiff_t line = FindKey(*found, Folded(key));
    return line < 0 ? nullptr : &found->body[static_cast<size_t>(line)];
}

Line Document::Append(std::string_view lineText) {
    const Line line{text_.size(), static_cast<std::uint32_t>(lineText.size())};
    text_.append(lineText);
    return line;
}

Section& Document::AddSection(std::string foldedName, std::string_view headerText) {
    Section added;
    added.header = Append(headerText);
    sectionIndex_.try_emplace(foldedName, sections_.size());
    added.foldedName = std::move(foldedName);
    sections_.push_back(std::move(added));
    return sections_.back();
}

void Document::SetValue(Line& line, std::string_view value) {
    const std::string_view key = Text(line).substr(0, line.valueStart);
    std::string changed;
    changed.reserve(key.size() + value.size());
    changed.append(key).append(value);
    const std::uint32_t valueStart = line.valueStart;
    line = Append(changed);
    line.valueStart = valueStart;
}

void Document::AddKey(Section& section, std::string_view name, std::string_view value) {
    std::string lineText;
    lineText.reserve(name.size() + 1 + value.size());
    lineText.append(name).append("=").append(value);
    Line line = Append(lineText);
    line.valueStart = static_cast<std::uint32_t>(name.size() + 1);
    // After the section's last key, so comments and blank lines that close the section stay
    // below it; no key line moves, so an index of the section stays true.
    size_t insertAt = 0;
    for (size_t i = 0; i < section.body.size(); ++i)
        if (section.body[i].IsKey())
            insertAt = i + 1;
    section.body.insert(section.body.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    ++section.keyLines;
    if (section.keyIndex)
        section.keyIndex->try_emplace(Folded(std::string(name)), insertAt);
}

bool Document::EraseSection(std::string_view foldedName) {
    const auto it = sectionIndex_.find(foldedName);
    if (it == sectionIndex_.end())
        return false;
    sectionIndex_.erase(it);
    recent_ = {};
    for (Section& each : sections_)
        if (each.foldedName == foldedName)
            each.erased = true;
    return true;
}

QByteArray Document::Serialize() const {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(text_.size()));
    const auto append = [&](const Line& line) {
        const std::string_view lineText = Text(line);
        bytes.append(lineText.data(), static_cast<qsizetype>(lineText.size()));
        bytes.append("\r\n", 2);
    };
    for (const Line& line : preamble_)
        append(line);
    for (const Section& section : sections_) {
        if (section.erased)
            continue;
        append(section.header);
        for (const Line& line : section.body)
            append(line);
    }
    return bytes;
}

// What identifies one state of the file on disk.
struct FileStamp {
    bool exists = false;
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
    if (::stat(nativePath.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {true,
            info.st_dev,
            info.st_ino,
            info.st_size,
            Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
}

// Read-only means the owner may not write, for every user: root is refused too, as the
// Windows read-only attribute refuses everyone.
bool OwnerMayWrite(const QByteArray& nativePath, bool mustExist) {
    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0)
        return !mustExist && errno == ENOENT;
    return (info.st_mode & S_IWUSR) != 0;
}

// Only ASCII takes part in a number, so the value's Windows-1251 bytes are read directly.
std::optional<int> ParseInteger(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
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

} // namespace

struct IniStore::Impl {
    QString path;
    QByteArray nativePath;
    QString fullPath;
    Document doc;
    FileStamp stamp;
    bool parsed = false;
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
        QByteArray bytes;
        if (now.exists) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        }
        doc = Document(bytes);
        stamp = now;
        parsed = true;
        return doc;
    }

    void Forget() {
        parsed = false;
        doc = {};
    }

    [[noreturn]] void FailWrite() {
        Forget();
        throw OperationError(QStringLiteral("Unable to write to %1").arg(fullPath));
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
        const QByteArray dir = QFile::encodeName(QFileInfo(fullPath).absolutePath());
        if (!OwnerMayWrite(nativePath, false) || !OwnerMayWrite(dir, true))
            FailWrite();
        const QByteArray bytes = doc.Serialize();
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            FailWrite();
        // A write that runs out of room may only show at flush; commit would then still rename
        // a cut-short file over the catalogue.
        if (file.write(bytes) != bytes.size() || !file.flush() ||
            file.error() != QFileDevice::NoError) {
            file.cancelWriting();
            FailWrite();
        }
        if (!file.commit())
            FailWrite();
        stamp = StampOf(nativePath);
    }

    Section& SectionForWrite(const QString& section) {
        std::string folded = Folded(section);
        if (Section* found = doc.Find(folded))
            return *found;
        std::string header(1, '[');
        header.append(OnOneLineAnsi(section)).push_back(']');
        return doc.AddSection(std::move(folded), header);
    }

    void Write(const QString& section, const QString& key, const QString& value) {
        Current();
        Section& target = SectionForWrite(section);
        const std::string encoded = OnOneLineAnsi(value);
        if (const std::ptrdiff_t line = doc.FindKey(target, Folded(key)); line >= 0)
            doc.SetValue(target.body[static_cast<size_t>(line)], encoded);
        else
            doc.AddKey(target, OnOneLineAnsi(key), encoded);
        Store();
    }

    void Erase(const QString& section) {
        Current();
        if (doc.EraseSection(Folded(section)))
            Store();
    }
};

IniStore::IniStore(const QString& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->nativePath = QFile::encodeName(path);
    impl_->fullPath = QFileInfo(path).absoluteFilePath();
}

IniStore::~IniStore() = default;

namespace {

QString ValueOf(const Document& doc, const Line& line) {
    const std::string_view value = doc.Value(line).substr(0, kMaxValueLength);
    return FromAnsi(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
}

} // namespace

QString IniStore::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const Document& doc = impl_->Current();
    const Line* line = doc.FindKey(section, key);
    return line == nullptr ? defaultValue.left(kMaxValueLength) : ValueOf(doc, *line);
}

int IniStore::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const Document& doc = impl_->Current();
    const Line* line = doc.FindKey(section, key);
    return line == nullptr
               ? defaultValue
               : ParseInteger(doc.Value(*line).substr(0, kMaxValueLength)).value_or(defaultValue);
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
    const Document& doc = impl_->Current();
    const Section* found = doc.Find(Folded(section));
    if (found == nullptr)
        return 0;
    // FNV-1a over the lines, each closed by a byte no line holds.
    std::uint64_t digest = 0xcbf29ce484222325u;
    const auto mix = [&digest](unsigned char byte) {
        digest ^= byte;
        digest *= 0x100000001b3u;
    };
    for (const Line& line : found->body) {
        for (const char c : doc.Text(line))
            mix(static_cast<unsigned char>(c));
        mix('\n');
    }
    return digest == 0 ? 1 : digest;
}

int IniStore::SectionCount() const {
    return static_cast<int>(impl_->Current().SectionCount());
}

int IniStore::KeyCount(const QString& section) const {
    const Document& doc = impl_->Current();
    const Section* found = doc.Find(Folded(section));
    return found == nullptr ? 0 : static_cast<int>(doc.KeyCount(*found));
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
