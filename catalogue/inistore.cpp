#include "inistore.h"

#include "ansicodec.h"
#include "operationerror.h"

#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr qsizetype kMaxValueLength = 2047;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray TrimBlanks(QByteArrayView bytes) {
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && IsBlank(bytes[begin]))
        ++begin;
    while (end > begin && IsBlank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin).toByteArray();
}

QString Folded(const QString& name) {
    return name.toCaseFolded();
}

// A line break inside a value or name would start a new key or section on disk.
QString OnOneLine(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

struct Line {
    QByteArray raw;            // without its line end
    qsizetype valueStart = -1; // for a key line: the byte after its first "="
    bool IsKey() const { return valueStart >= 0; }
};

struct Section {
    QString foldedName;
    Line header;
    std::vector<Line> body;
    QHash<QString, qsizetype> keys; // folded key name -> first line in body holding it
    bool erased = false;

    void AddBodyLine(Line line, const QString& foldedKey) {
        if (line.IsKey() && !keys.contains(foldedKey))
            keys.insert(foldedKey, static_cast<qsizetype>(body.size()));
        body.push_back(std::move(line));
    }
};

// The parsed file: the lines before the first header, then the sections in file order.
struct Document {
    std::vector<Line> preamble;
    std::vector<Section> sections;
    QHash<QString, qsizetype> sectionIndex; // folded name -> first section of that name

    const Section* Find(const QString& section) const {
        const auto it = sectionIndex.constFind(Folded(section));
        return it == sectionIndex.cend() ? nullptr : &sections[static_cast<size_t>(*it)];
    }
    Section* Find(const QString& section) {
        return const_cast<Section*>(std::as_const(*this).Find(section));
    }
    const Line* FindKey(const QString& section, const QString& key) const {
        const Section* found = Find(section);
        if (found == nullptr)
            return nullptr;
        const auto it = found->keys.constFind(Folded(key));
        return it == found->keys.cend() ? nullptr : &found->body[static_cast<size_t>(*it)];
    }
};

std::optional<QString> HeaderName(QByteArrayView trimmed) {
    if (trimmed.isEmpty() || trimmed[0] != '[')
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    const QByteArrayView inside = close < 0 ? trimmed.sliced(1) : trimmed.sliced(1, close - 1);
    return FromAnsi(TrimBlanks(inside));
}

Document Parse(const QByteArray& bytes) {
    Document doc;
    Section* current = nullptr;
    qsizetype pos = 0;
    const qsizetype size = bytes.size();
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        Line line{bytes.sliced(pos, end - pos), -1};
        pos = end;
        if (pos < size && bytes[pos] == '\r')
            ++pos;
        if (pos < size && bytes[pos] == '\n' && (pos == end || bytes[pos - 1] == '\r'))
            ++pos;

        const QByteArray trimmed = TrimBlanks(line.raw);
        if (const auto name = HeaderName(trimmed)) {
            Section section;
            section.foldedName = Folded(*name);
            section.header = std::move(line);
            // Where a section stands twice, the first one counts.
            if (!doc.sectionIndex.contains(section.foldedName))
                doc.sectionIndex.insert(section.foldedName,
                                        static_cast<qsizetype>(doc.sections.size()));
            doc.sections.push_back(std::move(section));
            current = &doc.sections.back();
            continue;
        }
        QString foldedKey;
        const qsizetype equals = line.raw.indexOf('=');
        if (equals >= 0 && !trimmed.startsWith(';')) {
            line.valueStart = equals + 1;
            foldedKey = Folded(FromAnsi(TrimBlanks(QByteArrayView(line.raw).first(equals))));
        }
        if (current == nullptr)
            doc.preamble.push_back(std::move(line));
        else
            current->AddBodyLine(std::move(line), foldedKey);
    }
    return doc;
}

QByteArray Serialize(const Document& doc) {
    QByteArray bytes;
    const auto append = [&bytes](const Line& line) {
        bytes.append(line.raw);
        bytes.append("\r\n", 2);
    };
    for (const Line& line : doc.preamble)
        append(line);
    for (const Section& section : doc.sections) {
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

std::optional<int> ParseInteger(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    if (i == n)
        return std::nullopt;

    int base = 10;
    bool negative = false;
    if (text[i] == u'$' || text[i] == u'x' || text[i] == u'X') {
        base = 16;
        ++i;
    } else if (text[i] == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return std::nullopt;

    std::uint64_t magnitude = 0;
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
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
    bool inBatch = false;
    bool batchChanged = false;

    // Brings the kept copy up to the file's current content. Inside a batch the kept copy is
    // the truth until it is committed.
    const Document& Current() {
        if (inBatch)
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
        doc = Parse(bytes);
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
        if (inBatch) {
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
        const QByteArray bytes = Serialize(doc);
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
        Section* found = doc.Find(section);
        if (found != nullptr)
            return *found;
        Section added;
        added.foldedName = Folded(section);
        added.header.raw = "[" + ToAnsi(OnOneLine(section)) + "]";
        doc.sectionIndex.insert(added.foldedName, static_cast<qsizetype>(doc.sections.size()));
        doc.sections.push_back(std::move(added));
        return doc.sections.back();
    }

    void Write(const QString& section, const QString& key, const QString& value) {
        Current();
        Section& target = SectionForWrite(section);
        const QByteArray encoded = ToAnsi(OnOneLine(value));
        const QString foldedKey = Folded(key);
        if (const auto it = target.keys.constFind(foldedKey); it != target.keys.cend()) {
            Line& line = target.body[static_cast<size_t>(*it)];
            line.raw = line.raw.left(line.valueStart) + encoded;
        } else {
            const QByteArray name = ToAnsi(OnOneLine(key));
            Line line{name + "=" + encoded, name.size() + 1};
            // After the section's last key, so comments and blank lines that close the
            // section stay below it.
            auto insertAt = target.body.begin();
            for (auto it2 = target.body.begin(); it2 != target.body.end(); ++it2)
                if (it2->IsKey())
                    insertAt = it2 + 1;
            const auto index = static_cast<qsizetype>(insertAt - target.body.begin());
            target.body.insert(insertAt, std::move(line));
            target.keys.insert(foldedKey, index);
        }
        Store();
    }

    void Erase(const QString& section) {
        Current();
        const QString folded = Folded(section);
        if (!doc.sectionIndex.remove(folded))
            return;
        for (Section& each : doc.sections)
            if (each.foldedName == folded)
                each.erased = true;
        Store();
    }
};

IniStore::IniStore(const QString& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->nativePath = QFile::encodeName(path);
    impl_->fullPath = QFileInfo(path).absoluteFilePath();
}

IniStore::~IniStore() = default;

const QString& IniStore::Path() const {
    return impl_->path;
}

namespace {

QString ValueOf(const Line& line) {
    const QByteArrayView value = QByteArrayView(line.raw).sliced(line.valueStart);
    return FromAnsi(value.first(std::min(value.size(), kMaxValueLength)).toByteArray());
}

} // namespace

QString IniStore::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const Line* line = impl_->Current().FindKey(section, key);
    return line == nullptr ? defaultValue.left(kMaxValueLength) : ValueOf(*line);
}

int IniStore::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const Line* line = impl_->Current().FindKey(section, key);
    return line == nullptr ? defaultValue : ParseInteger(ValueOf(*line)).value_or(defaultValue);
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

int IniStore::SectionCount() const {
    return static_cast<int>(impl_->Current().sectionIndex.size());
}

int IniStore::KeyCount(const QString& section) const {
    const Section* found = impl_->Current().Find(section);
    return found == nullptr ? 0 : static_cast<int>(found->keys.size());
}

IniStore::Batch::Batch(IniStore& store) : store_(store) {
    store_.impl_->Current();
    store_.impl_->inBatch = true;
    store_.impl_->batchChanged = false;
}

IniStore::Batch::~Batch() {
    if (!open_)
        return;
    store_.impl_->inBatch = false;
    store_.impl_->Forget();
}

void IniStore::Batch::Commit() {
    Impl& impl = *store_.impl_;
    open_ = false;
    impl.inBatch = false;
    if (impl.batchChanged)
        impl.WriteFile();
}
