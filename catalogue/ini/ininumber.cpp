/*
 * Turns the text of an INI value into a 32-bit int, or into nothing when the text is not wholly a
 * number. One template parses for both character widths; the Read overloads only pick the width,
 * the QStringView one by viewing its UTF-16 units as a u16string_view. No state is kept between
 * calls.
 */
#include "ininumber.h"

#include "inigrammar.h"

#include <cstdint>

namespace IniNumber {

namespace {

// Only ASCII takes part in a number, so bytes and UTF-16 code units are read alike.
template <class Char> std::optional<int> ReadNumber(std::basic_string_view<Char> text) {
    // The cut comes before the trim, so leading blanks use up part of the allowance and digits
    // beyond it are not seen.
    text = text.substr(0, IniGrammar::kMaxValueLength);
    // Windows drops blanks at both ends of a value before it reads a number.
    text = IniGrammar::TrimBlanks(text);
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i == n)
        return std::nullopt;

    int base = 10;
    bool negative = false;
    if (text[i] == Char('$') || text[i] == Char('x') || text[i] == Char('X')) {
        base = 16;
        ++i;
    } else if (text[i] == Char('0') && i + 1 < n &&
               (text[i + 1] == Char('x') || text[i + 1] == Char('X'))) {
        base = 16;
        // A prefix and a sign exclude each other: "-0x10" takes the sign branch, reads 0, then
        // stops at the x and gives nothing.
        i += 2;
    } else if (text[i] == Char('+') || text[i] == Char('-')) {
        negative = text[i] == Char('-');
        ++i;
    }
    if (i == n)
        return std::nullopt;

    std::uint64_t magnitude = 0;
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    for (; i < n; ++i) {
        const Char c = text[i];
        int digit = -1;
        if (c >= Char('0') && c <= Char('9'))
            digit = static_cast<int>(c - Char('0'));
        else if (base == 16 && c >= Char('a') && c <= Char('f'))
            digit = static_cast<int>(c - Char('a')) + 10;
        else if (base == 16 && c >= Char('A') && c <= Char('F'))
            digit = static_cast<int>(c - Char('A')) + 10;
        if (digit < 0)
            return std::nullopt;
        magnitude =
            magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so the next multiplication starts from at most 32 bits and
        // cannot wrap the 64-bit magnitude.
        if (magnitude > limit)
            return std::nullopt;
    }
    if (base == 16)
        return static_cast<int>(static_cast<std::uint32_t>(magnitude));
    // Negated in 64 bits because 2147483648, allowed after a minus, does not fit an int until it
    // is negative.
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<int>(negative ? -value : value);
}

} // namespace

std::optional<int> Read(std::string_view text) {
    return ReadNumber(text);
}

std::optional<int> Read(std::u16string_view text) {
    return ReadNumber(text);
}

std::optional<int> Read(QStringView text) {
    return ReadNumber(std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size())));
}

} // namespace IniNumber
