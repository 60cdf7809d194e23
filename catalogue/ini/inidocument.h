#pragma once

#include "nametable.h"
#include "parseobserver.h"
#include "textencoding.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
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
    IniDocument(QByteArray text, HeldEncoding encoding, ParseObserver* observer = nullptr);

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
    size_t LineCount() const { return lineCount_; }
    // The numbers N with a key foldedPrefix+N in the section, ascending.
    std::vector<int> KeyNumbers(std::uint32_t section, std::string_view foldedPrefix) const;
    int HighestSectionNumber(std::string_view foldedPrefix) const;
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
    std::string& EditedBody(std::uint32_t section);
    void Forget(std::uint32_t section);

    QByteArray text_;
    HeldEncoding encoding_ = HeldEncoding::Ansi;
    NameTable sections_;
    std::unordered_map<std::uint32_t, std::string> editedBodies_;
    std::vector<AddedSection> added_;
    std::vector<std::string> erasedNames_;
    mutable std::unordered_map<std::uint32_t, NameTable> keyIndexes_;
    mutable std::optional<std::pair<std::string, std::vector<int>>> sectionNumbers_;
    size_t lineCount_ = 0;
};
