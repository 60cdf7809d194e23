#include "inioutline.h"

#include "inigrammar.h"
#include "ininumber.h"
#include "namefolding.h"

#include <algorithm>
#include <string_view>

namespace {

std::u16string_view View(QStringView text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

QStringView Back(std::u16string_view text) {
    return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString FoldName(QStringView name) {
    return NameFolding::Fold(name, false);
}

IniOutline::IniOutline(const QByteArray& bytes)
    : encoding_(DetectEncoding(bytes)), text_(DecodeText(bytes, encoding_)) {
    const std::u16string_view text = View(text_);
    // Counted first, so that the lines of a large file take no more room than they need.
    size_t lineCount = 0;
    for (size_t pos = 0; pos < text.size(); ++lineCount)
        pos = IniGrammar::NextLine(text, IniGrammar::LineEnd(text, pos));
    lines_.reserve(lineCount);
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = IniGrammar::LineEnd(text, pos);
        Line line;
        line.number = static_cast<int>(lines_.size()) + 1;
        line.start = static_cast<qsizetype>(pos);
        line.length = static_cast<qsizetype>(end - pos);
        pos = IniGrammar::NextLine(text, end);

        const IniGrammar::LineShape<char16_t> shape =
            IniGrammar::ShapeOf(text.substr(static_cast<size_t>(line.start), end - line.start));
        const int index = static_cast<int>(lines_.size());
        if (shape.kind == IniGrammar::LineKind::Header) {
            line.kind = Kind::Header;
            if (!sections_.empty())
                sections_.back().endLine = index;
            Section section;
            section.name = Back(shape.name).toString();
            section.headerLine = index;
            section.firstBodyLine = index + 1;
            const auto [it, inserted] =
                sectionIndex_.try_emplace(Fold(section.name), int(sections_.size()));
            section.duplicate = !inserted;
            sections_.push_back(std::move(section));
        } else if (shape.kind == IniGrammar::LineKind::Key) {
            line.kind = Kind::Key;
            line.valueStart = static_cast<qsizetype>(shape.valueStart);
        }
        lines_.push_back(line);
    }
    if (!sections_.empty())
        sections_.back().endLine = static_cast<int>(lines_.size());
    sections_.shrink_to_fit();
}

QString IniOutline::Fold(QStringView name) const {
    return NameFolding::Fold(name, encoding_ == TextEncoding::Utf16LE);
}

QStringView IniOutline::Text(const Line& line) const {
    return QStringView(text_).sliced(line.start, line.length);
}

QStringView IniOutline::KeyName(const Line& line) const {
    return Back(IniGrammar::TrimBlanks(View(Text(line).first(line.valueStart - 1))));
}

QStringView IniOutline::Value(const Line& line) const {
    return Text(line).sliced(line.valueStart);
}

int IniOutline::FindSection(QStringView name) const {
    const auto it = sectionIndex_.find(Fold(Back(IniGrammar::TrimBlanks(View(name)))));
    return it == sectionIndex_.end() ? -1 : it->second;
}

int IniOutline::FindKey(int section, QStringView key) const {
    // No table of keys is kept: a catalogue of many small sections would hold one per item,
    // many times the file's size.
    const Section& found = sections_[static_cast<size_t>(section)];
    const QString wanted = Fold(Back(IniGrammar::TrimBlanks(View(key))));
    for (int i = found.firstBodyLine; i < found.endLine; ++i) {
        const Line& line = lines_[static_cast<size_t>(i)];
        if (line.kind == Kind::Key && Fold(KeyName(line)) == wanted)
            return i;
    }
    return -1;
}

std::vector<int> IniOutline::FirstKeyLines(int section) const {
    const Section& found = sections_[static_cast<size_t>(section)];
    std::vector<int> first(static_cast<size_t>(found.endLine - found.firstBodyLine), -1);
    std::unordered_map<QString, int> seen;
    for (int i = found.firstBodyLine; i < found.endLine; ++i) {
        const Line& line = lines_[static_cast<size_t>(i)];
        if (line.kind == Kind::Key)
            first[static_cast<size_t>(i - found.firstBodyLine)] =
                seen.try_emplace(Fold(KeyName(line)), i).first->second;
    }
    return first;
}

QString IniOutline::ValueOf(QStringView section, QStringView key) const {
    const int found = FindSection(section);
    const int line = found < 0 ? -1 : FindKey(found, key);
    return line < 0 ? QString() : Value(lines_[static_cast<size_t>(line)]).toString();
}

bool ParseStoreInteger(QStringView text, int& value) {
    const std::optional<int> number = IniNumber::Read(
        View(text.first(std::min(text.size(), qsizetype(IniGrammar::kMaxValueLength)))));
    if (number)
        value = *number;
    return number.has_value();
}
