#pragma once

#include "offsetset.h"
#include "textencoding.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

// Names as the store compares them in a Windows-1251 file: each character folded to its
// lower-case form when both forms are Windows-1251 characters.
QString FoldName(QStringView name);

// The encoding the keeper's tool takes a catalogue file to be in, the one check reports: a mark
// decides, or else the lines a reader sees (see IniOutline::Reading::Guessed). Every command
// that writes into the file judges it so, and never by a guess from the whole file, which
// lines no reader sees could tip.
TextEncoding CatalogueEncoding(const QByteArray& bytes);

// The lines of an INI file with their numbers, split and classified by the store's own line
// grammar (IniGrammar), names matched by its folding (of a UTF-16LE file when the file is one).
// Unlike the store it keeps what readers never see: the second copies of sections and keys.
//
// Nothing is held per line: lines are made as they are walked in the file's text (its bytes as
// read, or a UTF-16LE file's text as UTF-16), a line's number comes from the count of line
// ends kept for every 4 KiB of text, and of the sections only the first copy of each name is
// held, as where its header starts. So a file of tiny lines or sections costs a fraction of
// its size beside its text, and texts are decoded only when asked for.
class IniOutline {
public:
    enum class Kind { Other, Header, Key };
    // One line, made when walked. Offsets count units of the text held (bytes, or UTF-16 code
    // units of a UTF-16LE file).
    struct Line {
        int number = 0; // from 1
        Kind kind = Kind::Other;
        std::uint32_t start = 0;
        std::uint32_t end = 0;  // where its text ends, before the line end
        std::uint32_t next = 0; // where the next line starts
        // A header's or key's name, trimmed.
        std::uint32_t nameStart = 0;
        std::uint32_t nameEnd = 0;
        std::uint32_t valueStart = 0; // keys: after the first "="
    };
    // A section, known by its header line.
    struct Section {
        std::uint32_t header = 0; // where the header line starts
        int headerLine = 0;       // its number
        bool operator==(const Section&) const = default;
    };

    // How the text is read. Guessed: by its mark, or else by DetectEncoding's guess made from
    // the lines a reader sees (before every header, and the first section of each name without
    // the second copies of its keys), so that dropping what no reader sees never changes how
    // the rest is read. AsTheProgramsRead: UTF-16LE behind its mark, anything else
    // Windows-1251, a UTF-8 mark being part of the first line.
    enum class Reading { Guessed, AsTheProgramsRead };

    // Throws OperationError for a text of 4 GiB or more, which no offset here can reach.
    explicit IniOutline(QByteArray bytes, Reading reading = Reading::Guessed);

    TextEncoding Encoding() const { return encoding_; }
    // The encoding a Guessed reading of the same file takes.
    TextEncoding GuessedEncoding() const;
    // Of a file behind a UTF-8 mark read as the programs read it: the folded name of the header
    // a UTF-8 reader sees on the first line, where the programs see none. A section of that
    // name written anywhere would be a second copy to that reader.
    std::optional<QString> HeaderBehindMark() const;

    // The first line, or the line after one; Past tells when the text has ended.
    Line First() const { return LineAt(0, 1); }
    Line After(const Line& line) const { return LineAt(line.next, line.number + 1); }
    bool Past(const Line& line) const { return line.start >= size_; }
    // The line starting at start, which must be where a line starts.
    Line LineAt(std::uint32_t start, int number) const;
    // The line starting at start, its number counted.
    Line LineAt(std::uint32_t start) const { return LineAt(start, LineNumberAt(start)); }

    Line Header(const Section& section) const { return LineAt(section.header, section.headerLine); }
    // Each line of the section after its header, up to the next header: each(const Line&).
    template <class Each> void ForEachBodyLine(const Section& section, const Each& each) const {
        for (Line line = After(Header(section)); !Past(line) && line.kind != Kind::Header;
             line = After(line))
            each(line);
    }
    // Each section in the file's order, second copies too: each(const Section&).
    template <class Each> void ForEachSection(const Each& each) const {
        for (Line line = First(); !Past(line); line = After(line))
            if (line.kind == Kind::Header)
                each(Section{line.start, line.number});
    }
    // Each line of the section's body with the key line that counts for its name (the first
    // of that name in the section), or nothing for a line that is no key: each(const Line&,
    // const std::optional<Line>&). Holds 4 bytes per key name of the section meanwhile.
    template <class Each>
    void ForEachBodyLineWithFirst(const Section& section, const Each& each) const {
        // Room for every key at once: a section of a million keys is not grown through copies.
        OffsetSet keys;
        std::size_t count = 0;
        ForEachBodyLine(section,
                        [&](const Line& line) { count += line.kind == Kind::Key ? 1 : 0; });
        keys.Reserve(count);
        std::optional<Line> last; // the first copy found last: repeated keys find it again
        ForEachBodyLine(section, [&](const Line& line) {
            if (line.kind != Kind::Key) {
                each(line, std::optional<Line>());
                return;
            }
            const QString folded = Fold(Name(line));
            const std::uint32_t first = keys.FindOrAdd(
                qHash(folded), line.start,
                [&](std::uint32_t start) { return Fold(Name(LineAt(start, 0))) == folded; },
                [&](std::uint32_t start) { return qHash(Fold(Name(LineAt(start, 0)))); });
            if (first == line.start)
                each(line, std::optional<Line>(line));
            else {
                if (!last || last->start != first)
                    last = LineAt(first);
                each(line, last);
            }
        });
    }

    // Where the first header starts: lines before it no reader sees.
    std::uint32_t FirstHeader() const { return firstHeader_; }
    // The length of the text, in its units.
    std::uint32_t Size() const { return size_; }

    // The line's text, without its line end; a header's or key's name; a key's value.
    QString Text(const Line& line) const { return Decode(line.start, line.end); }
    QString Name(const Line& line) const { return Decode(line.nameStart, line.nameEnd); }
    QString Value(const Line& line) const { return Decode(line.valueStart, line.end); }
    // The start of a key line, up to and with its "=".
    QString UpToValue(const Line& line) const { return Decode(line.start, line.valueStart); }
    QString SectionName(const Section& section) const { return Name(Header(section)); }

    // The section that counts for this name (the first of that name), or nothing.
    std::optional<Section> FindSection(QStringView name) const;
    // Whether the section is the first of its name, the one readers see.
    bool Counts(const Section& section) const;
    // The first section of the section's name.
    Section FirstOfName(const Section& section) const;
    // The line of the key that counts in that section (its first line of that name), or
    // nothing. Walks the section's lines: a caller visiting every key of a section takes
    // ForEachBodyLineWithFirst instead.
    std::optional<Line> FindKey(const Section& section, QStringView key) const;
    // The value of that key, or null when absent.
    QString ValueOf(QStringView section, QStringView key) const;

    // The number of the line starting at offset.
    int LineNumberAt(std::uint32_t offset) const;

private:
    void IndexSections();
    // Whether a reader sees the line (see Reading).
    bool Seen(const Line& line) const;
    template <class Char> Line Shape(std::uint32_t start, int number) const;
    QString Decode(std::uint32_t from, std::uint32_t to) const;
    QString Fold(QStringView name) const;
    std::size_t HashOfSection(std::uint32_t header) const;
    // Calls each with the text as it is held: UTF-16 units or the file's bytes.
    template <class Each> void OnText(const Each& each) const;

    TextEncoding encoding_;
    QByteArray bytes_; // the file as read; a UTF-16LE file's is let go once decoded
    const char* text_ = nullptr;
    QString utf16_; // a UTF-16LE file's text
    std::uint32_t size_ = 0;
    std::uint32_t firstHeader_ = 0;
    // Line ends before each 4 KiB of the text.
    std::vector<std::uint32_t> endsBefore_;
    OffsetSet firstSections_; // where each first copy's header starts
    mutable std::optional<std::pair<std::uint32_t, int>> lastNumbered_;
};
