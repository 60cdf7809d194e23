/*
 * Holds ReferenceCatalogue against small catalogue files whose answers were worked out by hand.
 * The first two tests are tables: a row gives a file or a value, a fresh catalogue is built from
 * it, and a failure prints the row's name. The last test asks one larger file for filter entries,
 * rows and item tags together, then tries extreme and negative counts. The catalogues share no
 * state, so a row can be added or removed alone, but a change to the larger file touches nearly
 * every expectation after it.
 */
#include "referencecatalogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The reference is the yardstick of the other tests, so it is held against answers worked
// out by hand from the file's rules. Files are raw bytes: "\xC6" is "Ж" in Windows-1251.

namespace {

// Writes the mark, then each unit low byte first, as UTF-16LE needs. Units are copied without
// conversion, so a lone surrogate gets through; a zero unit ends the text.
QByteArray Utf16(const char16_t* text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const char16_t* c = text; *c; ++c)
        bytes.append(static_cast<char>(*c & 0xFF)).append(static_cast<char>(*c >> 8));
    return bytes;
}

// The quotes keep an empty value, shown as «», apart from a key that is absent.
std::string Shown(const std::optional<QString>& value) {
    return value ? "«" + value->toStdString() + "»" : "absent";
}

} // namespace

TEST(ReferenceCatalogue, ValuesFollowTheFilesRules) {
    struct Case {
        const char* name;
        QByteArray file;
        QString section;
        QString key;
        std::optional<QString> expected;
    };
    // 2100 units, so longer than the 2047 at which a value is cut.
    const QString longValue(2100, u'я');
    // Some rows turn on where a line ends or starts. In "[s]\n\rk=v" the LF ends the header and
    // the CR ends an empty line, so k still belongs to s. Behind a UTF-8 mark the first character
    // is not "[", so that line is no header and k stands before any section. In the row of two
    // sections, b stands only under the second copy of s, which does not count.
    const Case cases[] = {
        {"plain key", "[s]\r\nk=v\r\n", "s", "k", "v"},
        {"value kept exactly, blanks and quotes", "[s]\nk= \"v\" \t\n", "s", "k", " \"v\" \t"},
        {"blanks around names dropped", " [ s ] junk\n\t k \t=v\n", "s", "k", "v"},
        {"asked name with blanks", "[s]\nk=v\n", " s ", "\tk", "v"},
        {"letter case of names ignored", "[SeC]\nKeY=v\n", "sEc", "kEy", "v"},
        {"Cyrillic names fold in Windows-1251", "[\xD0\xE0\xE7]\n\xCA\xEB\xFE\xF7=v\n", "раз",
         "КЛЮЧ", "v"},
        {"Windows-1251 text decoded", "[s]\nk=\xC6\xB9\x35\n", "s", "k", "Ж№5"},
        {"first section of a name counts", "[s]\na=1\n[S]\na=2\nb=3\n", "s", "b", std::nullopt},
        {"first key of a name counts", "[s]\nk=1\nK=2\n", "s", "k", "1"},
        {"a key before any section is in none", "k=v\n[s]\n", "s", "k", std::nullopt},
        {"a header without its bracket", "[s\nk=v\n", "s", "k", "v"},
        {"the value runs after the first equals sign", "[s]\nk==a=b\n", "s", "k", "=a=b"},
        {"a comment is no key", "[s]\n ;k=v\n", "s", "k", std::nullopt},
        {"a semicolon inside a name is a key", "[s]\nk;=v\n", "s", "k;", "v"},
        {"a line with a bracket after blanks starts a section", "[s]\n\t[t]\nk=v\n", "s", "k",
         std::nullopt},
        {"an empty value", "[s]\nk=\n", "s", "k", ""},
        {"an empty key name", "[s]\n=v\n", "s", "", "v"},
        {"CR alone ends a line", "[s]\rk=v\rx=y", "s", "k", "v"},
        {"LF CR is two line ends", "[s]\n\rk=v", "s", "k", "v"},
        {"no final line end", "[s]\nk=v", "s", "k", "v"},
        {"a missing section", "[s]\nk=v\n", "t", "k", std::nullopt},
        {"a UTF-8 mark is part of the first line", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k",
         std::nullopt},
        {"UTF-16LE behind its mark", Utf16(u"[Раз]\r\nКлюч=знак ✓\r\n"), "раз", "ключ", "знак ✓"},
        {"UTF-16LE folds beyond Windows-1251", Utf16(u"[ΣΑ]\nk=v\n"), "σα", "K", "v"},
        {"a character Windows-1251 lacks is asked as ?", "[?]\nk=v\n", "✓", "k", "v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shown(ReferenceCatalogue(c.file).Value(c.section, c.key)), Shown(c.expected))
            << c.name;
    const QString loneSurrogate = QStringLiteral("a") + QChar(0xDEFF) + QStringLiteral("b");
    // The literal is split after \xDEFF because the b would otherwise be read as one more hex
    // digit. The "\n" added behind it is a single byte, which leaves half a unit at the end of the
    // file.
    EXPECT_EQ(ReferenceCatalogue(Utf16(u"[s]\nk=a\xDEFF"
                                       u"b\n") +
                                 "\n")
                  .Value("s", "k"),
              loneSurrogate)
        << "a UTF-16 unit stands as it is, a lone surrogate too; an odd last byte is none";
    const ReferenceCatalogue cut(Utf16((u"[s]\nk=" + longValue.toStdU16String()).c_str()));
    EXPECT_EQ(cut.Value("s", "k"), longValue.left(2047));
    // The key x is not in the file, so the answer comes from the default.
    EXPECT_EQ(cut.ReadString("s", "x", longValue), longValue.left(2047))
        << "a default is cut as a value is";
}

TEST(ReferenceCatalogue, NumbersFollowTheStoresGrammar) {
    struct Case {
        const char* name;
        const char* value; // nullptr: no key
        int expected;      // the default is -7
    };
    // No row has -7 as its proper value, so -7 always means the text was refused or the key is
    // missing. 0xFFFFFFFF has all 32 bits set, which as a signed int is -1. The smallest int is
    // written as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {"decimal", "12", 12},
        {"signs", "-12", -12},
        {"plus sign", "+5", 5},
        {"blanks and tabs at both ends", " \t12\t ", 12},
        {"hex after 0x", "0x1A", 26},
        {"hex after 0X", "0X1a", 26},
        {"hex with dollar prefix", "$ff", 255},
        {"hex after a lone x", "x10", 16},
        {"hex after a lone X", "X10", 16},
        {"hex as a 32-bit pattern", "0xFFFFFFFF", -1},
        {"hex beyond 32 bits", "0x100000000", -7},
        {"largest decimal", "2147483647", 2147483647},
        {"smallest decimal", "-2147483648", -2147483647 - 1},
        {"decimal beyond 32 bits", "2147483648", -7},
        {"leading zeros", "0000000000000000042", 42},
        {"text after the digits", "12abc", -7},
        {"a blank inside", "1 2", -7},
        {"empty", "", -7},
        {"blanks only", "  ", -7},
        {"sign alone", "-", -7},
        {"prefix alone", "0x", -7},
        {"sign before hex", "-0x5", -7},
        {"two signs", "--5", -7},
        {"missing key", nullptr, -7},
    };
    for (const Case& c : cases) {
        // A null value leaves out the whole key line, while "" still writes "k=", a key that is
        // present but empty.
        const QByteArray file =
            c.value ? QByteArray("[s]\nk=") + c.value + "\n" : QByteArray("[s]\n");
        EXPECT_EQ(ReferenceCatalogue(file).ReadInteger("s", "k", -7), c.expected) << c.name;
    }
}

TEST(ReferenceCatalogue, ListingAndFilterEntries) {
    using Rows = std::vector<ReferenceCatalogue::Row>;
    // The gaps are deliberate: tags has no tag2, item1 has no tag1, item4 has no name, qnt or num,
    // and items 2 and 5 do not exist under those names.
    const QByteArray file = "[global]\nqnt=5\ntagsqnt=4\n"
                            "[tags]\ntag0=a\ntag1=\xCF\xEE\xEB\xF3\xF7\xE5\xED\xED\xFB\xE9\n"
                            "tag3=b\ntag9=c\n"
                            "[item1]\nnum=1\nname=one\nqnt=1\ntagsqnt=2\ntag0=a\ntag2=b\n"
                            "[ITEM3]\nnum=3\nname=three\ntagsqnt=3\ntag1=b\n"
                            "[item4]\ntagsqnt=1\ntag1=a\n"
                            "[item6]\nname=beyond the count\ntagsqnt=1\ntag0=a\n"
                            "[item05]\nname=leading zero\n"
                            "[item1]\nname=second copy\n";
    const ReferenceCatalogue catalogue(file);
    // The highest tag key, tag9, would allow ten tags, so tagsqnt=4 decides: tag0 to tag3, with
    // "Ошибка" for the missing tag2.
    EXPECT_EQ(catalogue.TagEntries(), (QStringList{"Все", "a", "Полученный", "Ошибка", "b"}));
    const Rows all{{"one", "1", "1", 1}, {"three", "0", "3", 3}, {"0", "0", "0", 4}};
    struct Case {
        const char* name;
        int entry;
        Rows rows;
    };
    // Entry n stands for tag n-1. Entry 1 wants "a": item1 has it at tag0, but item4 has it at
    // tag1 with a count of 1, so only item1 is listed. Entry 4 wants "b": item1 has it at tag2
    // with a count of 2, too far, while item3 has it at tag1 of 3.
    const Case cases[] = {
        {"nothing selected: present sections up to the count", -1, all},
        {"\"Все\"", 0, all},
        {"a tag below the item's count", 1, {all[0]}},
        {"missing item tags below the count meet \"Полученный\"", 2, all},
        {"a missing wanted tag reads \"Заданный\"", 3, {}},
        {"a tag beyond the item's count is not carried", 4, {all[1]}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalogue.Listing(c.entry), c.rows) << c.name;
    // tag1 is below the count but missing, and tag2 is in the file but not below the count, so
    // only position 0 remains.
    EXPECT_EQ(catalogue.TagsOf(1), (ReferenceCatalogue::ItemTags{2, {{0, "a"}}}));
    EXPECT_TRUE(catalogue.HasSection("Item05"));
    EXPECT_EQ(catalogue.SectionNames(), (QStringList{"global", "tags", "item1", "ITEM3", "item4",
                                                     "item6", "item05", "item1"}));

    // Both the count and the highest tag key allow two billion entries here, so only the upper
    // limit can give 65536.
    const ReferenceCatalogue far("[global]\ntagsqnt=2000000000\n[tags]\ntag1999999999=a\n");
    EXPECT_EQ(far.TagCount(), 65536) << "a few bytes do not ask for billions of entries";
    EXPECT_EQ(far.TagEntries(2), (QStringList{"Все", "Ошибка", "Ошибка"}));

    const ReferenceCatalogue empty(QByteArray{});
    EXPECT_EQ(empty.TagEntries(), QStringList{"Все"});
    EXPECT_TRUE(empty.Listing(0).empty());
    // tag0 and item1 are present, so it is the negative counts alone that keep them out.
    const ReferenceCatalogue negative("[global]\nqnt=-1\ntagsqnt=-1\n[tags]\ntag0=a\n[item1]\n");
    EXPECT_EQ(negative.TagEntries(), QStringList{"Все"});
    EXPECT_TRUE(negative.Listing(0).empty());
}
