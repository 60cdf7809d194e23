#pragma once

#include "inigrammar.h"
#include "nametable.h"
#include "parseobserver.h"
#include "sectiontable.h"
#include "sharedtext.h"
#include "textencoding.h"

#include <QByteArray>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A section is known by where its header starts in the file's text, and a section added since
// the file was read by this bit and its number. So the text held must stay below 3 GiB: a
// larger file is taken for one that cannot be read.
inline constexpr std::uint32_t kAddedSection = 0xC0000000u;
inline constexpr qsizetype kLargestText = kAddedSection;

// The parsed file. The file's text is kept as it was read, and only the first section of each
// name is remembered, by where its header starts: a section's keys are found by walking its
// lines, and a large section gets an index of its keys. So memory stays a small multiple of
// the file's size whatever its shape. Writes replace the body of the section they change by
// an edited copy and add new sections after the file's end, until the file is written anew.
class IniDocument {
public:
    IniDocument() = default;
    // Splits text into its sections, telling observer (when given) every header and key line
    // in that same pass.
    IniDocument(SharedText text, HeldEncoding encoding, ParseObserver* observer = nullptr);

    // Tells observer the text as the constructor would; only meaningful while Pristine.
    void Tell(ParseObserver& observer) const;
    // Whether the document is still the text as read: nothing written, added or erased.
    bool Pristine() const;

    HeldEncoding TextEncoding() const { return encoding_; }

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
    size_t LineCount() const;
    // The numbers N with a key foldedPrefix+N in the section, ascending.
    std::vector<int> KeyNumbers(std::uint32_t section, std::string_view foldedPrefix) const;
    int HighestSectionNumber(std::string_view foldedPrefix) const;
    // The numbers N with a section foldedPrefix+N, ascending; kept until a section comes or goes.
    const std::vector<int>& SectionNumbers(std::string_view foldedPrefix) const;

    // Sets a value as every write sets it: in the first section of that name (added after the
    // text's end when there is none), in its first key of that name (added after the section's
    // last key when there is none). Gives whether the section was added.
    bool WriteValue(QStringView section, QStringView key, QStringView value);
    // A value's bytes as a write stores them: each line break a blank, since none can stand in
    // a value on disk.
    static std::string ValueBytes(QStringView value, HeldEncoding encoding);

    std::uint32_t AddSection(std::string_view name, std::string folded);
    void SetValue(std::uint32_t section, size_t offset, std::string_view value);
    void AddKey(std::uint32_t section, std::string_view name, std::string_view value);
    bool EraseSection(std::string_view folded);

    QByteArray Serialize() const;

    // What the writes change in the text as read: spans of it, each replaced by new bytes, in
    // the order of the text (a span of nothing at its end for the sections added). The bytes
    // point into the document and into held, valid while both are unchanged.
    struct Splice {
        size_t from = 0;
        size_t to = 0;
        std::string_view with;
    };
    struct Rewrite {
        std::vector<Splice> splices;
        std::deque<std::string> held;
        // Where each added section's header starts in the bytes appended (npos when erased).
        std::vector<size_t> addedHeaders;
        size_t size = 0;       // of the text written
        size_t appendedAt = 0; // where the sections added start in it
    };
    Rewrite Rewritten() const;
    // The text to write: spans of the text as read and the splices' bytes, in order.
    std::vector<std::string_view> Pieces(const Rewrite& rewrite) const;
    // The document becomes written, the text that Pieces(rewrite) gave, as read: nothing
    // written, added or erased. The sections keep being known without the text being split
    // again.
    void Rebase(SharedText written, const Rewrite& rewrite);
    const SharedText& Held() const { return text_; }
    // The rewrite's splices as changes from the text as read to the text written.
    static std::vector<TextSplice> Changes(const Rewrite& rewrite);

private:
    struct AddedSection {
        std::string name;
        std::string folded;
        std::string body;
        bool erased = false;
    };

    std::string_view Text() const { return text_.View(); }
    void Split(ParseObserver* observer, bool build);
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
    // The section's body to change, its key index and key end dropped (EditedBody) or kept.
    std::string& EditedBody(std::uint32_t section);
    std::string& BodyToEdit(std::uint32_t section);
    void Forget(std::uint32_t section);

    SharedText text_;
    HeldEncoding encoding_ = HeldEncoding::Ansi;
    SectionTable sections_;
    std::unordered_map<std::uint32_t, std::string> editedBodies_;
    std::vector<AddedSection> added_;
    std::vector<std::string> erasedNames_;
    std::vector<std::uint32_t> erasedHeaders_; // of the sections erased, first copies only
    bool repeats_ = false; // whether a name heads more than one section of the text
    mutable std::optional<size_t> lineCount_;
    mutable std::unordered_map<std::uint32_t, NameTable> keyIndexes_;
    // Where the next key added to a section goes, once known: after its last key.
    std::unordered_map<std::uint32_t, size_t> keyEnds_;
    mutable std::optional<std::pair<std::string, std::vector<int>>> sectionNumbers_;
};

template <class Each> size_t IniDocument::WalkLines(std::string_view body, const Each& each) const {
    for (size_t pos = 0; pos < body.size();) {
        const size_t end = IniGrammar::LineEnd(body, pos);
        if (IniGrammar::IsHeader(body.substr(pos, end - pos)))
            return pos;
        if (!each(pos, end))
            return pos;
        pos = IniGrammar::NextLine(body, end);
    }
    return body.size();
}
