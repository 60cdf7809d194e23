#include "cataloguecheck.h"

#include "storedtext.h"

#include <gtest/gtest.h>

namespace {

QStringList Problems(const QByteArray& bytes) {
    QStringList lines;
    for (const CatalogueProblem& problem : CheckCatalogue(IniOutline(bytes)))
        lines.append(FormatProblem(problem));
    return lines;
}

constexpr const char* kClean =
    "[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=редкое\n"
    "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=2\ntag0=оружие\ntag1=редкое\n"
    "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=0\ntag0=старый\n";

} // namespace

TEST(CatalogueCheck, ReportsEveryBrokenRuleWithItsLine) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList problems;
    };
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
        {"a section beyond the count",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\n[item2]\nnum=2\n"),
         {"строка 5: [item2]: раздел за пределами числа предметов 1"}},
        {"no count at all",
         StoredAnsi("[item1]\nnum=1\n"),
         {"[global] qnt: нет числа предметов",
          "строка 1: [item1]: раздел за пределами числа предметов 0"}},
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
        {"an item tag missing from the global list, compared exactly",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=Броня\n[item1]\nnum=1\ntagsqnt=2\n"
                    "tag0=Броня\ntag1=броня\n"),
         {"строка 10: [item1] tag1: тега «броня» нет в общем списке [tags]"}},
        {"a global tag beyond the global count does not count",
         StoredAnsi(
             "[global]\nqnt=1\ntagsqnt=0\n[tags]\ntag0=a\n[item1]\nnum=1\ntagsqnt=1\ntag0=a\n"),
         {"строка 9: [item1] tag0: тега «a» нет в общем списке [tags]"}},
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
         {"строка 2: [global] qnt: число предметов 3, но нет раздела item2",
          "строка 9: [item3] tag0: тега «знак ✓» нет в общем списке [tags]"}},
        {"a file re-saved as UTF-8 with its mark",
         QByteArray("\xEF\xBB\xBF[global]\r\nqnt=0\r\n"),
         {"файл сохранён в UTF-8, а каталог читается в Windows-1251"}},
        {"a file re-saved as UTF-8",
         QByteArray("[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=") +
             QStringLiteral("Меч").toUtf8() + "\r\n",
         {"файл сохранён в UTF-8, а каталог читается в Windows-1251"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Problems(c.bytes), c.problems) << c.name;
}
