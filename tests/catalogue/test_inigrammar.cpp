// The INI grammar every reader shares: numbers, name folding in both stored encodings, and the
// guess of a file's encoding.

#include "inigrammar.h"
#include "ininumber.h"
#include "linescanner.h"
#include "namefolding.h"
#include "textencoding.h"

#include <QString>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace {

// Gives the char16_t form that the UTF-16 overloads take. The cast relies on QString holding
// 16-bit units, and the size is passed on so that no terminator has to be searched for.
std::u16string Utf16(const char* utf8) {
    const QString text = QString::fromUtf8(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<size_t>(text.size()));
}

} // namespace

// Runs each text through the byte and the UTF-16 overload, so that the two cannot drift apart.
// Blanks and tabs are dropped at both ends; anything else left over makes the whole text no
// number, with no partial result.
TEST(IniNumber, ReadsAsTheStoreReadsInBytesAndInUtf16) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<int> expected;
    };
    // Hex is base 16 after 0x, x or $: 0x1A is 1 * 16 + 10 = 26. It fills the 32 bits as a
    // pattern, so 0xFFFFFFFF gives -1, whereas a decimal must lie within int and 2147483648 is
    // refused. The smallest int is written as a subtraction because the literal 2147483648 does
    // not fit an int.
    const Case cases[] = {
        {"plain decimal", "12", 12},
        {"trailing blank, as a hand edit leaves it", "1 ", 1},
        {"trailing tab", "1\t", 1},
        {"blanks and tabs at both ends", " \t7\t ", 7},
        {"plus sign", "+5", 5},
        {"minus sign", "-1", -1},
        {"hex after 0x", "0x1A", 26},
        {"hex after 0X, upper-case digits", "0XFF", 255},
        {"hex with dollar prefix", "$10", 16},
        {"hex after a lone x", "x1f", 31},
        {"hex after a lone X", "X1F", 31},
        {"hex with blanks around it", " $ff\t", 255},
        {"hex is a 32-bit pattern", "0xFFFFFFFF", -1},
        {"hex beyond 32 bits", "0x100000000", std::nullopt},
        {"largest int", "2147483647", 2147483647},
        {"beyond the largest int", "2147483648", std::nullopt},
        {"smallest int", "-2147483648", -2147483647 - 1},
        {"below the smallest int", "-2147483649", std::nullopt},
        {"far beyond 64 bits", "99999999999999999999999", std::nullopt},
        {"text after the digits", "12abc", std::nullopt},
        {"a blank inside", "1 2", std::nullopt},
        {"empty", "", std::nullopt},
        {"blanks only", " \t ", std::nullopt},
        {"sign only", "-", std::nullopt},
        {"prefix only", "0x", std::nullopt},
        {"sign before hex", "-0x1", std::nullopt},
        {"a decimal point", "1.5", std::nullopt},
        {"a line break is no blank", "1\r", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IniNumber::Read(std::string_view(c.text)), c.expected) << c.name << " (bytes)";
        // The view points into a temporary string, which lives until the end of this full
        // expression; storing the view in a variable first would leave it dangling.
        EXPECT_EQ(IniNumber::Read(std::u16string_view(Utf16(c.text))), c.expected)
            << c.name << " (UTF-16)";
    }
}

// Covers the QString overload with the same rules. FFFFFFFF without a prefix is taken as decimal
// and refused, while xFFFFFFFF is hex and gives -1.
TEST(IniNumber, ReadsAValueTextAsTheStoreDoes) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"26", true, 26},
        {" \t42", true, 42},
        {"0x1A", true, 26},
        {"$ff", true, 255},
        {"FFFFFFFF", false, 0},
        {"xFFFFFFFF", true, -1},
        {"-5", true, -5},
        {"2147483648", false, 0},
        {"12abc", false, 0},
        {"", false, 0},
        {"-2147483648", true, -2147483647 - 1},
        {"3 ", true, 3},
        {"3\t", true, 3},
        {" \t7\t ", true, 7},
        {"3 4", false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<int> value = IniNumber::Read(QString::fromLatin1(c.text));
        EXPECT_EQ(value.has_value(), c.ok) << c.text;
        // The expected value is 0 in the refused rows only to fill the field, so it is compared
        // just where a number is due.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// A read gives the first 2047 characters of a value: what stands after them never spoils the
// number, what stands within them does.
TEST(IniNumber, ReadsOnlyWhatAReadGivesOfTheValue) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<int> expected;
    };
    // The cut falls after index 2046. In the first row 1 + 2046 characters fill the 2047 kept, and
    // junk is gone; in the second, 1 + 2045 leave the j as the last one kept, which spoils the
    // number. In the third, a kept 8 would have made a blank inside the number. In the fourth,
    // only blanks remain, so nothing is read.
    const Case cases[] = {
        {"text just past the cut", "7" + std::string(2046, ' ') + "junk", 7},
        {"text at the last character kept", "7" + std::string(2045, ' ') + "junk", std::nullopt},
        {"digits past the cut", "7" + std::string(2046, ' ') + "8", 7},
        {"blanks only up to the cut", std::string(2047, ' ') + "7", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IniNumber::Read(std::string_view(c.text)), c.expected) << c.name << " (bytes)";
        EXPECT_EQ(IniNumber::Read(std::u16string_view(Utf16(c.text.c_str()))), c.expected)
            << c.name << " (UTF-16)";
        EXPECT_EQ(IniNumber::Read(QString::fromStdString(c.text)), c.expected)
            << c.name << " (QString)";
    }
}

// Stricter than reading a value: no sign and no leading zero. Each number therefore has one
// spelling, and item01 cannot stand for the same entry as item1.
TEST(IniNumber, ReadsTheNumberOfANumberedName) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"first item", "item1", 1},
        {"zero", "item0", 0},
        {"largest int", "item2147483647", 2147483647},
        {"beyond the largest int", "item2147483648", std::nullopt},
        {"leading zero", "item01", std::nullopt},
        {"no digits", "item", std::nullopt},
        {"a sign", "item+1", std::nullopt},
        {"another prefix", "tag1", std::nullopt},
        {"text after the digits", "item1a", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IniNumber::After(c.text, "item"), c.expected) << c.name;
}

// A capital is folded only if the file's encoding can hold it: Ä stays as it is for Windows-1251
// and becomes ä for UTF-16LE. Two names may thus match in one kind of file and differ in the
// other.
TEST(NameFolding, FoldsAsTheStoreMatchesInBothEncodings) {
    struct Case {
        const char* name;
        const char* given;       // UTF-8 here
        const char* ansiFolded;  // the decoded fold in a Windows-1251 file
        const char* utf16Folded; // in a UTF-16LE file
    };
    const Case cases[] = {
        {"ASCII", "ItEm1", "item1", "item1"},
        {"Cyrillic capitals", "ЖЁЯ", "жёя", "жёя"},
        {"Ukrainian letters of the code page", "ЇІЄҐ", "їієґ", "їієґ"},
        {"Latin-1 capitals are not in the code page", "ÄÖ", "ÄÖ", "äö"},
        {"Greek capitals are not in the code page", "ΣΩ", "ΣΩ", "σω"},
        {"sharp s has no one-letter fold and stays", "ß", "ß", "ß"},
        {"signs stay", "№5", "№5", "№5"},
    };
    for (const Case& c : cases) {
        const QString given = QString::fromUtf8(c.given);
        // The second argument chooses the fold: false for a Windows-1251 file, true for a UTF-16LE
        // one.
        EXPECT_EQ(NameFolding::Fold(given, false), QString::fromUtf8(c.ansiFolded)) << c.name;
        EXPECT_EQ(NameFolding::Fold(given, true), QString::fromUtf8(c.utf16Folded)) << c.name;
        // The store's folding of held bytes: Windows-1251 bytes, and UTF-8 for a UTF-16LE file.
        const std::string ansi = NameFolding::FoldedName(given, HeldEncoding::Ansi);
        std::string expectedAnsi;
        // The table is in UTF-8, so the expected fold is first encoded as Windows-1251 to be
        // comparable with the held bytes. AppendEncoded adds to the string, which therefore starts
        // empty in each round.
        AppendEncoded(QString::fromUtf8(c.ansiFolded), HeldEncoding::Ansi, expectedAnsi);
        EXPECT_EQ(ansi, expectedAnsi) << c.name << " (held Windows-1251)";
        EXPECT_EQ(NameFolding::FoldedName(given, HeldEncoding::Utf8), std::string(c.utf16Folded))
            << c.name << " (held UTF-8)";
    }
}

// Blanks and tabs at the ends go, and a CR LF inside becomes one blank, not two, so a name can
// never spread over two lines. NameBytes trims the same way but keeps the case.
TEST(NameFolding, LookupNamesAreTrimmedAndKeptOnOneLine) {
    EXPECT_EQ(NameFolding::FoldedName(u" \tItem1 ", HeldEncoding::Ansi), "item1");
    EXPECT_EQ(NameFolding::FoldedName(u"a\r\nB", HeldEncoding::Utf8), "a b");
    EXPECT_EQ(NameFolding::NameBytes(u" Item1\t", HeldEncoding::Ansi), "Item1");
}

TEST(TextEncoding, DetectsHowAFileIsEncoded) {
    struct Case {
        const char* name;
        QByteArray bytes;
        TextEncoding expected;
    };
    // Being well-formed UTF-8 is not enough: C6 B9 is a valid pair, yet also reads as two
    // Windows-1251 characters, and stays Windows-1251 even three times over. One Cyrillic letter
    // in UTF-8 settles it, a single sign does not, four different signs do. Some literals are
    // split before a 5 because a hex escape would take that digit in. The UTF-16 row gives its
    // length, 8, because it contains zero bytes.
    const Case cases[] = {
        {"ASCII only", "[item1]\r\nname=Sword\r\n", TextEncoding::Windows1251},
        {"empty", "", TextEncoding::Windows1251},
        {"Windows-1251 lower-case Cyrillic", "name=\xEC\xE5\xF7\r\n", TextEncoding::Windows1251},
        {"Windows-1251 \"Ж№5\" is well-formed UTF-8 by chance",
         "name=\xC6\xB9"
         "5\r\n",
         TextEncoding::Windows1251},
        {"Windows-1251 capitals before signs, three times", "a=\xC6\xB9 \xC6\xB9 \xC6\xB9\r\n",
         TextEncoding::Windows1251},
        {"UTF-8 Cyrillic word", "name=\xD0\x9C\xD0\xB5\xD1\x87\r\n", TextEncoding::Utf8},
        {"UTF-8 one Cyrillic letter", "name=\xD0\xAF\r\n", TextEncoding::Utf8},
        {"UTF-8 with four signs", "a=\xE2\x84\x96\xE2\x82\xAC\xC2\xA9\xC2\xAE\r\n",
         TextEncoding::Utf8},
        {"UTF-8 with one sign only",
         "a=\xE2\x84\x96"
         "5\r\n",
         TextEncoding::Windows1251},
        {"a broken UTF-8 sequence", "a=\xD0\x9C\xD0\r\n", TextEncoding::Windows1251},
        {"UTF-8 mark", "\xEF\xBB\xBF[a]\r\n", TextEncoding::Utf8WithBom},
        {"UTF-16LE mark", QByteArray("\xFF\xFE[\0a\0]\0", 8), TextEncoding::Utf16LE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectEncoding(c.bytes), c.expected) << c.name;
}

// A line ends at its first CR or LF wherever it stands in the line, whatever bytes stand
// around it: Windows-1251 letters share their low bits with CR and LF (0x8A, 0x8D) and must
// not end a line, nor must the control characters beside them.
TEST(IniGrammarLines, ALineEndsAtItsFirstCrOrLf) {
    // 0x8A and 0x8D are LF and CR with the top bit set, and 0x0B and 0x0C lie between the two. A
    // search that tests several bytes at once with masks could mistake these for a line end.
    const char fillers[] = {'x', '\xCA', '\x8A', '\x8D', '\x0B', '\x0C', '\t', '\x00', '\xFF'};
    for (const char filler : fillers) {
        for (const char end : {'\r', '\n'}) {
            for (std::size_t start = 0; start < 3; ++start) {
                // Moves the line end through offsets up to 39, so that it meets every position
                // within an 8-byte or 16-byte group, from each of three starts.
                for (std::size_t at = start; at < 40; ++at) {
                    std::string text(45, filler);
                    text[at] = end;
                    text[at + 2] = end == '\r' ? '\n' : '\r'; // a later end of the other kind
                    // The result is an index into the whole text, not a distance from start.
                    EXPECT_EQ(IniGrammar::LineEnd(std::string_view(text), start), at)
                        << int(filler) << " " << int(end) << " " << start << " " << at;
                }
                const std::string none(45, filler); // no end: the line runs to the text's end
                EXPECT_EQ(IniGrammar::LineEnd(std::string_view(none), start), none.size());
            }
        }
    }
}

namespace {

using ScannedLine = std::tuple<std::size_t, std::size_t, std::size_t>; // start, end, first "="
// Marks a line without an equals sign. It is the scanner's own value, so the expected lines
// compare directly with what the scanner yields.
constexpr std::size_t kNoEquals = LineScanner::kNone;

// Collects the scanner's lines until Next returns false. The positions are offsets into the text,
// and end is that of the line-end character, which is not part of the line.
std::vector<ScannedLine> Scanned(std::string_view text) {
    std::vector<ScannedLine> lines;
    LineScanner scanner(text);
    for (LineScanner::Line line; scanner.Next(line);)
        lines.emplace_back(line.start, line.end, line.equals);
    return lines;
}

// The lines of a text as the grammar's description cuts them, a byte at a time.
std::vector<ScannedLine> CutByteByByte(std::string_view text) {
    std::vector<ScannedLine> lines;
    std::size_t pos = 0;
    // Each pass moves pos forward, over the line's characters, its line end or both, so the loop
    // ends. A text that finishes with a line end stops here without adding an empty line.
    while (pos < text.size()) {
        std::size_t end = pos;
        std::size_t equals = kNoEquals;
        for (; end < text.size() && text[end] != '\r' && text[end] != '\n'; ++end)
            if (text[end] == '=' && equals == kNoEquals)
                equals = end;
        lines.emplace_back(pos, end, equals);
        pos = end;
        // The order of these two checks makes CR LF one line end. For LF CR the first check fails
        // and the second takes the LF; the CR is then met by the next pass as an empty line of its
        // own.
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return lines;
}

} // namespace

// The scanner cuts lines where the grammar does (CR LF, LF and CR each end one, LF CR is two)
// and finds each line's first "=", across its 64-byte blocks and at the text's end.
TEST(IniGrammarLines, TheScannerCutsLinesAndFindsTheirEqualsAsTheGrammarDoes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<ScannedLine> lines;
    };
    // The 70 letters put the equals sign at index 70, beyond the first 64-byte block, and the
    // line's end at 72. The following line then starts at 73 with its own equals sign.
    const std::string longKey = std::string(70, 'k') + "=v";
    // Each entry is start, end and first equals sign. In the second row a=1 covers 0 to 3 with the
    // sign at 1, CR LF takes 3 and 4, and b starts at 5. In the last row 63 blanks and an x fill
    // block one, so the sign at 64 is the first byte of the next.
    const Case cases[] = {
        {"empty", "", {}},
        {"CR LF, LF, CR",
         "a=1\r\nb\nc=\rd",
         {{0, 3, 1}, {5, 6, kNoEquals}, {7, 9, 8}, {10, 11, kNoEquals}}},
        {"LF CR is two line ends", "x\n\ry=", {{0, 1, kNoEquals}, {2, 2, kNoEquals}, {3, 5, 4}}},
        {"a line end last adds no line", "a\r\n", {{0, 1, kNoEquals}}},
        {"an \"=\" after the line end is the next line's",
         "ab\n=c",
         {{0, 2, kNoEquals}, {3, 5, 3}}},
        {"a line across blocks", longKey + "\n=", {{0, 72, 70}, {73, 74, 73}}},
        {"an \"=\" in the next block", std::string(63, ' ') + "x=\n", {{0, 65, 64}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scanned(c.text), c.lines) << c.name;

    // Texts of every length around the blocks' edges, of bytes that end lines, of "=" and of
    // Windows-1251 letters whose low bits are CR's and LF's.
    const char bytes[] = {'a', '=', '\r', '\n', '\x8D', '\x8A', ' ', '['};
    // The fixed seed repeats the same number sequence on each run, so a failing round can be met
    // again.
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 299, from an empty text to one that reaches into a fifth block.
        std::string text(random() % 300, ' ');
        // Ranges from 2 to 7. The index below runs from 0 up to and including this number, so 2
        // gives texts of a, the equals sign and CR only, and 7 uses all eight bytes without
        // passing the array's end.
        const int kinds = 2 + static_cast<int>(random() % 6);
        for (char& c : text)
            c = bytes[random() % static_cast<unsigned>(kinds) + (kinds < 8 ? random() % 2 : 0)];
        // The plain byte-by-byte cut serves as the reference, so any disagreement in a start, an
        // end or an equals sign shows up.
        EXPECT_EQ(Scanned(text), CutByteByByte(text)) << "round " << round;
    }
}
