/*
 * Feeds small catalogue files, built in memory, to the checks and compares the findings word for
 * word with expected lines. Each case goes through IniOutline into CheckCatalogue, FindHidden or
 * FindUnpublishable, and FormatProblem turns the findings into text. The first answers for broken
 * rules, the second for entries outside a count or the global tag list, the third for what keeps a
 * file from being published. Expected line numbers count from one within the case's own bytes, so
 * adding a line to a case shifts the numbers behind it.
 */
#include "cataloguecheck.h"

#include "storedtext.h"

#include <gtest/gtest.h>

namespace {

QStringList Problems(const QByteArray& bytes) {
    QStringList lines;
    // The outline is a temporary that may be gone before the loop body runs, so a finding cannot
    // point into it and still be formatted here.
    for (const CatalogueProblem& problem : CheckCatalogue(IniOutline(bytes)))
        lines.append(FormatProblem(problem));
    return lines;
}

QStringList Hidden(const QByteArray& bytes) {
    QStringList lines;
    for (const CatalogueProblem& entry : FindHidden(IniOutline(bytes)))
        lines.append(FormatProblem(entry));
    return lines;
}

constexpr const char* kClean =
    "[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=редкое\n"
    "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=2\ntag0=оружие\ntag1=редкое\n"
    "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=0\ntag0=старый\n";

} // namespace

// The cases that expect an empty list pin what is not a broken rule, such as an item above the
// count or a tag the global list lacks; FindHidden reports those instead.
TEST(CatalogueCheck, ReportsEveryBrokenRuleWithItsLine) {
    struct Case {
        const char* name;
        // Characters such as ✓ do not exist in Windows-1251, so the cases that use them are stored
        // as UTF-16LE. The UTF-8 cases, with and without the EF BB BF mark, must give the same
        // single finding.
        QByteArray bytes;
        // In the empty tag case tagsqnt=3 covers tag0 to tag2, so the empty tag1 is reported,
        // while the empty tag3 above the count and the item's own empty tag0 are not.
        QStringList problems;
    };
    // Missing numbers next to each other fold into one range, and separate gaps get a line each:
    // tagsqnt=4 with tag0 and tag2 names tag1 and tag3 apart, tagsqnt=3 with only tag0 gives
    // tag1–tag2. Items run from 1 to the count, tags from 0 to the count less one. The num value
    // is compared as text, so 01 does not match section 1. A missing num takes the line of its
    // section header.
    const Case cases[] = {
        {"a catalogue as the programs write it", StoredAnsi(kClean), {}},
        {"an empty file", "", {}},
        {"counts with a blank or a tab behind them, as a hand edit leaves them",
         StoredAnsi("[global]\nqnt=1 \ntagsqnt=1\t\n[tags]\ntag0=оружие\n"
                    "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=\t1 \ntag0=оружие\n"),
         {}},
        {"a gap below the count",
         StoredAnsi("[global]\nqnt=3\n[item1]\nnum=1\n[item3]\nnum=3\n"),
         {"строка 2: [global] qnt: число предметов 3, но нет раздела item2"}},
        {"a count far beyond the sections is one line",
         StoredAnsi("[global]\nqnt=1000000000\n[item1]\nnum=1\n"),
         {"строка 2: [global] qnt: число предметов 1000000000, но нет разделов "
          "item2–item1000000000"}},
        {"a section beyond the count is hidden, not broken",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\n[item2]\nnum=2\n"),
         {}},
        {"no count at all", StoredAnsi("[item1]\nnum=1\n"), {"[global] qnt: нет числа предметов"}},
        {"a count below zero",
         StoredAnsi("[global]\nqnt=-1\n"),
         {"строка 2: [global] qnt: число предметов -1 меньше нуля"}},
        {"a count that is not a number",
         StoredAnsi("[global]\nqnt=два\n"),
         {"строка 2: [global] qnt: число предметов «два» не число"}},
        {"num differing and missing",
         StoredAnsi("[global]\nqnt=2\n[item1]\nnum=01\n[item2]\nname=x\n"),
         {"строка 4: [item1] num: номер «01» не совпадает с номером раздела 1",
          "строка 5: [item2] num: нет номера предмета (должен быть 2)"}},
        {"an item's tag count beyond its keys",
         StoredAnsi(
             "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nnum=1\ntagsqnt=4\ntag0=a\n"
             "tag2=a\n"),
         {"строка 8: [item1] tagsqnt: число тегов 4, но в [item1] нет ключа tag1",
          "строка 8: [item1] tagsqnt: число тегов 4, но в [item1] нет ключа tag3"}},
        {"the global tag count beyond its keys",
         StoredAnsi("[global]\nqnt=0\ntagsqnt=3\n[tags]\ntag0=a\n"),
         {"строка 3: [global] tagsqnt: число тегов 3, но в [tags] нет ключей tag1–tag2"}},
        {"tags without a global count",
         StoredAnsi("[global]\nqnt=0\n[tags]\ntag0=a\n"),
         {"строка 4: [global] tagsqnt: нет числа тегов, а теги в [tags] есть"}},
        {"an item tag count that is negative",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\ntagsqnt=-1\n"),
         {"строка 5: [item1] tagsqnt: число тегов -1 меньше нуля"}},
        {"an item tag missing from the global list is hidden, not broken",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=Броня\n[item1]\nnum=1\ntagsqnt=2\n"
                    "tag0=Броня\ntag1=броня\n"),
         {}},
        {"a global tag beyond the global count does not count, and is hidden",
         StoredAnsi(
             "[global]\nqnt=1\ntagsqnt=0\n[tags]\ntag0=a\n[item1]\nnum=1\ntagsqnt=1\ntag0=a\n"),
         {}},
        {"an empty tag in the global list, as an empty tag line registers it",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=3\n[tags]\ntag0=a\ntag1=\ntag2=b\ntag3=\n"
                    "[item1]\nnum=1\ntagsqnt=1\ntag0=\n"),
         {"строка 6: [tags] tag1: пустой тег, в отборе он пустая строка"}},
        {"a section standing twice",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\n[Item1]\nnum=7\n"),
         {"строка 5: [Item1]: раздел повторяется, читается только первый (строка 3)"}},
        {"a key standing twice",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=a\nNAME=b\n"),
         {"строка 6: [item1] NAME: ключ повторяется, читается только первый (строка 5)"}},
        {"a file in UTF-16LE behind its mark", StoredUtf16(kClean), {}},
        {"the other rules in a UTF-16LE file",
         StoredUtf16("[global]\nqnt=3\n[item1]\nnum=1\nname=Меч ✓\n[item3]\nnum=3\ntagsqnt=1\n"
                     "tag0=знак ✓\n"),
         {"строка 2: [global] qnt: число предметов 3, но нет раздела item2"}},
        {"a file re-saved as UTF-8 with its mark",
         QByteArray("\xEF\xBB\xBF[global]\r\nqnt=0\r\n"),
         {"файл сохранён в UTF-8, а каталог читается в Windows-1251"}},
        {"a file re-saved as UTF-8",
         QByteArray("[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=") +
             QStringLiteral("Меч").toUtf8() + "\r\n",
         {"файл сохранён в UTF-8, а каталог читается в Windows-1251"}},
    };
    // EXPECT_EQ lets the remaining cases run after a failure, and the name tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(Problems(c.bytes), c.problems) << c.name;
}

// The single hidden line proves the value read for item1: a count taken as 0 would list tag0 as
// well, and one taken as 2 would list nothing.
TEST(CatalogueCheck, CountsAreReadAsTheStoreReadsThem) {
    // A hand edit leaves blanks and tabs after a count; the programs read past them.
    const char* text = "[global]\nqnt=2 \ntagsqnt=2\t\n[tags]\ntag0=Оружие\ntag1=Броня\n"
                       "[item1]\nnum=1\nname=Меч\nqnt=1\ntagsqnt=1 \ntag0=Оружие\ntag1=Броня\n"
                       "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt= 1\t \ntag0=Броня\n";
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"Windows-1251", StoredAnsi(text)},
        {"UTF-16LE", StoredUtf16(text)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Problems(c.bytes), QStringList()) << c.name;
        // «Броня» is registered in the global list, so the item's own count is the sole reason for
        // this line.
        EXPECT_EQ(Hidden(c.bytes), QStringList{"строка 13: [item1] tag1: скрыт тег «Броня»: за "
                                               "пределами числа тегов 1"})
            << c.name;
    }
}

// A count below zero is a broken rule and is then taken as 0, so the entries under it are hidden
// as well and the case expects lines in both lists.
TEST(CatalogueCheck, ReportsWhatNoWindowListsWithWhatItHolds) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList problems;
        // An absent name or quantity shows as «0», and the tags part is dropped when there are
        // none, as the bare [item7] shows.
        QStringList hidden;
    };
    // Tag positions start at 0, so a count of 2147483647 ends at tag2147483646 and the key
    // tag2147483647 is already beyond it; one more would overflow a 32-bit int. Tags are compared
    // exactly: case matters, and so do blanks around the value. A global tag outside the global
    // count does not register: with tagsqnt=0 the tag itself is hidden, and an item using it gets
    // a line saying the list lacks it.
    const Case cases[] = {
        {"a catalogue as the programs write it, but for a tag left over above its count",
         StoredAnsi(kClean),
         {},
         {"строка 19: [item2] tag0: скрыт тег «старый»: за пределами числа тегов 0"}},
        {"sections above a count lower than the sections present",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=A\n[item2]\nnum=2\nname=B\nqnt=5\n"
                    "tagsqnt=1\ntag0=x\n[item7]\n"),
         {},
         {"строка 6: [item2]: скрыт предмет «B», количество «5», теги «x»: за пределами числа "
          "предметов 1",
          "строка 12: [item7]: скрыт предмет «0», количество «0»: за пределами числа предметов 1"}},
        {"every section when the count is below zero",
         StoredAnsi("[global]\nqnt=-3\n[item1]\nname=A\nqnt=1\n"),
         {"строка 2: [global] qnt: число предметов -3 меньше нуля"},
         {"строка 3: [item1]: скрыт предмет «A», количество «1»: за пределами числа предметов 0"}},
        {"every tag of a list whose count is below zero",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=-1\n[tags]\ntag0=a\ntag1=b\n"
                    "[item1]\nnum=1\ntagsqnt=-1\ntag0=a\n"),
         {"строка 3: [global] tagsqnt: число тегов -1 меньше нуля",
          "строка 9: [item1] tagsqnt: число тегов -1 меньше нуля"},
         {"строка 5: [tags] tag0: скрыт тег «a»: за пределами числа тегов 0",
          "строка 6: [tags] tag1: скрыт тег «b»: за пределами числа тегов 0",
          "строка 10: [item1] tag0: скрыт тег «a»: за пределами числа тегов 0"}},
        {"a tag key at the largest position",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\ntagsqnt=2147483647\ntag2147483647=x\n"),
         {"строка 5: [item1] tagsqnt: число тегов 2147483647, но в [item1] нет ключей "
          "tag0–tag2147483646"},
         {"строка 6: [item1] tag2147483647: скрыт тег «x»: за пределами числа тегов 2147483647"}},
        {"a tag with blanks at its ends is not taken for a new tag",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=оружие\n"
                    "[item1]\nnum=1\ntagsqnt=1\ntag0 = оружие \n"),
         {},
         {"строка 9: [item1] tag0: тега « оружие » с пробелами по краям нет в общем списке [tags]; "
          "repair его не добавляет"}},
        {"an item tag missing from the global list, compared exactly",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=Броня\n[item1]\nnum=1\ntagsqnt=2\n"
                    "tag0=Броня\ntag1=броня\n"),
         {},
         {"строка 10: [item1] tag1: тега «броня» нет в общем списке [tags]"}},
        {"a global tag beyond the global count does not count",
         StoredAnsi(
             "[global]\nqnt=1\ntagsqnt=0\n[tags]\ntag0=a\n[item1]\nnum=1\ntagsqnt=1\ntag0=a\n"),
         {},
         {"строка 5: [tags] tag0: скрыт тег «a»: за пределами числа тегов 0",
          "строка 9: [item1] tag0: тега «a» нет в общем списке [tags]"}},
        {"an item tag in a UTF-16LE file",
         StoredUtf16("[global]\nqnt=3\n[item1]\nnum=1\nname=Меч ✓\n[item3]\nnum=3\ntagsqnt=1\n"
                     "tag0=знак ✓\n"),
         {"строка 2: [global] qnt: число предметов 3, но нет раздела item2"},
         {"строка 9: [item3] tag0: тега «знак ✓» нет в общем списке [tags]"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Problems(c.bytes), c.problems) << c.name;
        EXPECT_EQ(Hidden(c.bytes), c.hidden) << c.name;
    }
}

// A gap, a wrong num and a repeated section break rules but yield nothing here, since they hide no
// entry. A count that is no number yields two kinds of line: one for the count, and one for an
// entry it hides by being taken as 0.
TEST(CatalogueCheck, NamesWhatMembersWouldMissOfAFileToPublish) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList findings;
    };
    // A [global] section with qnt=0 passes as an empty catalogue, while a file with neither
    // [global] nor an item section is reported as no catalogue. CheckCatalogue finds nothing wrong
    // with an empty file, so its silence is not enough to publish one.
    const Case cases[] = {
        {"a catalogue as the programs write it, its left-over tag aside",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=оружие\n"
                    "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"),
         {}},
        {"rules broken without hiding anything: a gap, a wrong num, a second section",
         StoredAnsi("[global]\nqnt=3\n[item1]\nnum=7\n[item3]\nnum=3\n[item1]\nnum=1\n"),
         {}},
        {"an empty catalogue of the programs", StoredAnsi("[global]\nqnt=0\n"), {}},
        {"an empty file", "", {"это не каталог: нет ни раздела [global], ни разделов предметов"}},
        {"some other INI file",
         StoredAnsi("[Desktop Entry]\nName=Меч\n"),
         {"это не каталог: нет ни раздела [global], ни разделов предметов"}},
        {"a catalogue re-saved as UTF-8 with its mark",
         "\xEF\xBB\xBF[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=\xD0\x9C\xD0\xB5\xD1\x87\r\n",
         {"файл сохранён в UTF-8, а каталог читается в Windows-1251"}},
        {"an item count that is no number",
         StoredAnsi("[global]\nqnt=два\n[item1]\nnum=1\nname=Меч\n"),
         {"строка 2: [global] qnt: число предметов «два» не число",
          "строка 3: [item1]: скрыт предмет «Меч», количество «0»: за пределами числа предметов "
          "0"}},
        {"a tag count that is no number",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\ntagsqnt=x\ntag0=a\n"),
         {"строка 5: [item1] tagsqnt: число тегов «x» не число",
          "строка 6: [item1] tag0: скрыт тег «a»: за пределами числа тегов 0"}},
        {"an item above the count",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\n[item2]\nnum=2\nname=B\n"),
         {"строка 5: [item2]: скрыт предмет «B», количество «0»: за пределами числа предметов "
          "1"}},
    };
    for (const Case& c : cases) {
        QStringList findings;
        for (const CatalogueProblem& finding : FindUnpublishable(IniOutline(c.bytes)))
            findings.append(FormatProblem(finding));
        EXPECT_EQ(findings, c.findings) << c.name;
    }
}

// Second copies are found as the file is walked and go between the other findings by line:
// a finding of a second copy and one of the first copy's lines keep their order.
TEST(CatalogueCheck, PutsSecondCopiesAmongTheOtherFindingsByLine) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList problems;
    };
    const Case cases[] = {
        {"lines of \"[\": one section with an empty name, then its copies",
         "[global]\r\nqnt=0\r\n[\r\n[\r\n[\r\n",
         {"строка 4: раздел повторяется, читается только первый (строка 3)",
          "строка 5: раздел повторяется, читается только первый (строка 3)"}},
        {"one item section repeated",
         "[global]\r\nqnt=1\r\n[item1]\r\nname=x\r\n[item1]\r\nname=y\r\n[ITEM1]\r\n",
         {"строка 3: [item1] num: нет номера предмета (должен быть 1)",
          "строка 5: [item1]: раздел повторяется, читается только первый (строка 3)",
          "строка 7: [ITEM1]: раздел повторяется, читается только первый (строка 3)"}},
        {"a repeated key after the count it repeats",
         "[global]\r\nqnt=1\r\nqnt=2\r\n",
         {"строка 2: [global] qnt: число предметов 1, но нет раздела item1",
          "строка 3: [global] qnt: ключ повторяется, читается только первый (строка 2)"}},
        {"distinct tiny sections, one of them again in capitals",
         "[global]\r\nqnt=3\r\n[a]\r\n[b]\r\n[A]\r\n",
         {"строка 2: [global] qnt: число предметов 3, но нет разделов item1–item3",
          "строка 5: [A]: раздел повторяется, читается только первый (строка 3)"}},
        {"a key repeated many times finds its first line each time",
         "[global]\r\nqnt=0\r\n[x]\r\nk=1\r\nK=2\r\nj=3\r\nk=4\r\n",
         {"строка 5: [x] K: ключ повторяется, читается только первый (строка 4)",
          "строка 7: [x] k: ключ повторяется, читается только первый (строка 4)"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Problems(c.bytes), c.problems) << c.name;
        QStringList streamed;
        // The callback form leaves no list to sort afterwards, so findings of second copies must
        // already arrive in their place by line.
        CheckCatalogue(IniOutline(c.bytes), [&](const CatalogueProblem& problem) {
            streamed.append(FormatProblem(problem));
        });
        EXPECT_EQ(streamed, c.problems) << c.name << ": the findings given one at a time";
    }
}
