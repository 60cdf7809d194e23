#pragma once

#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>

// How numbers stand in an INI file.
namespace IniNumber {

// A value read as a whole number, the one reading every reader of the file shares: blanks and
// tabs at both ends ignored, then decimal with an optional + or - (within the signed 32-bit
// range) or hexadecimal after 0x, 0X, $, x or X (read as a 32-bit pattern, so FFFFFFFF is -1).
// Nothing when the text is empty, anything else stands there, or the number is out of range.
// Only what a read gives of the value counts: its first IniGrammar::kMaxValueLength characters
// (bytes of a Windows-1251 text, UTF-16 code units otherwise), so a number followed by blanks
// reads alike however far they run.
std::optional<int> Read(std::string_view text);
std::optional<int> Read(std::u16string_view text);
std::optional<int> Read(QStringView text);

// The number after prefix in a name, as the numbered names are written: decimal, no sign, no
// leading zero, within the signed 32-bit range. Nothing when the name is anything else. Both
// texts are compared as given (the caller folds them). Inline: the index asks it of most key
// lines of a large file.
[[gnu::always_inline]] inline std::optional<int> After(std::string_view name,
                                                       std::string_view prefix) {
    if (name.size() < prefix.size())
        return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) // not starts_with: a call to memcmp
        if (name[i] != prefix[i])
            return std::nullopt;
    // Not substr: its check of the length, already made, would stay as a call.
    const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size());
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

} // namespace IniNumber
