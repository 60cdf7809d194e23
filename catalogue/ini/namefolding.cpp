#include "namefolding.h"

#include "ansicodec.h"
#include "inigrammar.h"

#include <algorithm>
#include <array>

namespace NameFolding {

namespace {

// In a Windows-1251 file folding is one table lookup per byte, Cyrillic included, without
// building a wide string for every line of a large file.
class AnsiTable {
public:
    AnsiTable() {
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
const AnsiTable kAnsiTable;

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

} // namespace

char FoldAnsi(char c) {
    return kAnsiTable.Fold(c);
}

void AppendFolded(std::string_view name, HeldEncoding encoding, std::string& out) {
    if (encoding == HeldEncoding::Ansi || IsAscii(name)) {
        const size_t at = out.size();
        out.append(name);
        if (encoding == HeldEncoding::Ansi)
            for (size_t i = at; i < out.size(); ++i)
                out[i] = kAnsiTable.Fold(out[i]);
        else
            for (size_t i = at; i < out.size(); ++i)
                out[i] = AsciiLower(out[i]);
        return;
    }
    // A mark at the start of a name is part of it ("\uFEFFnum" is not "num"), and a surrogate
    // without its partner stays the unit it is.
    const QString text =
        FromHeldUtf8(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
    AppendHeldUtf8(text.toCaseFolded(), out);
}

bool FoldedEquals(std::string_view name, std::string_view folded, HeldEncoding encoding) {
    if (encoding == HeldEncoding::Ansi) {
        if (name.size() != folded.size())
            return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (kAnsiTable.Fold(name[i]) != folded[i])
                return false;
        return true;
    }
    std::string mine;
    AppendFolded(name, encoding, mine);
    return mine == folded;
}

std::string NameBytes(QStringView name, HeldEncoding encoding) {
    std::string bytes;
    AppendEncoded(name, encoding, bytes);
    IniGrammar::BreaksToBlanks(bytes);
    return std::string(IniGrammar::TrimBlanks(std::string_view(bytes)));
}

std::string FoldedName(QStringView name, HeldEncoding encoding) {
    std::string bytes;
    AppendEncoded(name, encoding, bytes);
    const bool plain =
        std::none_of(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; }) &&
        (bytes.empty() ||
         (!IniGrammar::IsBlank(bytes.front()) && !IniGrammar::IsBlank(bytes.back())));
    if (plain && encoding == HeldEncoding::Ansi) {
        for (char& c : bytes)
            c = FoldAnsi(c);
        return bytes;
    }
    IniGrammar::BreaksToBlanks(bytes);
    std::string folded;
    AppendFolded(IniGrammar::TrimBlanks(std::string_view(bytes)), encoding, folded);
    return folded;
}

QString Fold(QStringView name, bool utf16) {
    if (utf16)
        return name.toString().toCaseFolded();
    QString folded;
    folded.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x80) {
            folded.append(QChar(AsciiLower(static_cast<char>(c.unicode()))));
            continue;
        }
        // A character the code page cannot hold stands as "?" in a Windows-1251 file, and "?"
        // folds to itself; a character it holds folds as its byte does.
        const QByteArray byte = ToAnsi(QStringView(&c, 1));
        folded.append(byte == "?" ? c : FromAnsi(QByteArray(1, FoldAnsi(byte[0])))[0]);
    }
    return folded;
}

} // namespace NameFolding
