#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The line grammar of an INI file, the one every reader and writer of such a file uses. Every
// character it looks at is ASCII, so the same rules serve Windows-1251 and UTF-8 bytes
// (std::string_view) and UTF-16 code units (std::u16string_view) alike.
//
// CR LF, LF and CR each end a line (LF CR is two line ends). A line whose text, blanks and tabs
// dropped at its start, begins with "[" is a header naming the text up to the first "]" (or
// the line's end), blanks and tabs around it dropped. Any other line holding "=" whose first
// character that is not a blank is not ";" is a key named by the text before the first "=",
// trimmed likewise; its value is everything after that "=", kept as it stands. Every other
// line (blank lines, comments) is no part of what a reader sees.
namespace IniGrammar {

// A value is read up to this many characters, as the Windows profile functions read it.
inline constexpr std::size_t kMaxValueLength = 2047;

template <class Char> constexpr bool IsBlank(Char c) {
    return c == Char(' ') || c == Char('\t');
}

template <class Char> std::basic_string_view<Char> TrimBlanks(std::basic_string_view<Char> text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The end of the text of the line that starts at pos: its first CR or LF, or the end.
template <class Char> std::size_t LineEnd(std::basic_string_view<Char> text, std::size_t pos) {
    if constexpr (sizeof(Char) == 1) {
        // The parse of a large file is mostly this search, over lines a dozen bytes long: eight
        // bytes are looked at in one step for a CR or an LF.
        const char* const begin = reinterpret_cast<const char*>(text.data());
        const std::size_t size = text.size();
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        // (On a big-endian machine the lowest zero found need not be the first in the text.)
        for (; std::endian::native == std::endian::little && pos + 8 <= size; pos += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, begin + pos, 8);
            const std::uint64_t lf = word ^ (kOnes * '\n');
            const std::uint64_t cr = word ^ (kOnes * '\r');
            // A zero byte of either marks a line end; the lowest one found is exact.
            const std::uint64_t ends = (((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs;
            if (ends != 0)
                return pos + static_cast<std::size_t>(std::countr_zero(ends) / 8);
        }
        while (pos < size && begin[pos] != '\r' && begin[pos] != '\n')
            ++pos;
        return pos;
    } else {
        while (pos < text.size() && text[pos] != Char('\r') && text[pos] != Char('\n'))
            ++pos;
        return pos;
    }
}

// Where the next line starts after a line's text that ends at end.
template <class Char> std::size_t NextLine(std::basic_string_view<Char> text, std::size_t end) {
    if (end < text.size() && text[end] == Char('\r'))
        ++end;
    if (end < text.size() && text[end] == Char('\n'))
        ++end;
    return end;
}

template <class Char>
std::size_t FirstNonBlank(std::basic_string_view<Char> text, std::size_t pos, std::size_t end) {
    while (pos < end && IsBlank(text[pos]))
        ++pos;
    return pos;
}

enum class LineKind { Other, Header, Key };

// What one line is, for a line's text without its line end.
template <class Char> struct LineShape {
    LineKind kind = LineKind::Other;
    std::basic_string_view<Char> name; // a header's or key's name, trimmed
    std::size_t valueStart = 0;        // keys: the offset after the first "=" in the line
};

template <class Char> bool IsHeader(std::basic_string_view<Char> line) {
    const std::size_t first = FirstNonBlank(line, 0, line.size());
    return first < line.size() && line[first] == Char('[');
}

// The name of a header line; the caller knows it is one.
template <class Char>
[[gnu::always_inline]] inline std::basic_string_view<Char>
HeaderName(std::basic_string_view<Char> line) {
    const std::size_t open = FirstNonBlank(line, 0, line.size()) + 1;
    std::size_t close = open;
    while (close < line.size() && line[close] != Char(']'))
        ++close;
    return TrimBlanks(line.substr(open, close - open));
}

// For a line whose first "=" stands at equals: whether it is a key (its first character that
// is not a blank is no ";"), and then its name. The caller has ruled out a header.
template <class Char>
bool KeyAt(std::basic_string_view<Char> line, std::size_t equals,
           std::basic_string_view<Char>* name) {
    if (line[FirstNonBlank(line, 0, line.size())] == Char(';'))
        return false;
    *name = TrimBlanks(line.substr(0, equals));
    return true;
}

// For a key line, the offset of its "=" and its name; npos for any other line that is not a
// header. The caller has ruled out a header.
template <class Char>
std::size_t KeyEquals(std::basic_string_view<Char> line, std::basic_string_view<Char>* name) {
    // Looked for a character at a time: the "=" of most lines stands a few characters in, and
    // a call to a search for it costs more than the search.
    std::size_t equals = 0;
    while (equals < line.size() && line[equals] != Char('='))
        ++equals;
    if (equals == line.size() || !KeyAt(line, equals, name))
        return std::basic_string_view<Char>::npos;
    return equals;
}

template <class Char> LineShape<Char> ShapeOf(std::basic_string_view<Char> line) {
    LineShape<Char> shape;
    if (IsHeader(line)) {
        shape.kind = LineKind::Header;
        shape.name = HeaderName(line);
        return shape;
    }
    const std::size_t equals = KeyEquals(line, &shape.name);
    if (equals != std::basic_string_view<Char>::npos) {
        shape.kind = LineKind::Key;
        shape.valueStart = equals + 1;
    }
    return shape;
}

// A line break inside a value or a name would start a new key or section on disk, so each
// (CR LF, CR or LF) becomes a blank, from offset from on.
void BreaksToBlanks(std::string& bytes, std::size_t from = 0);

} // namespace IniGrammar
