#include "cataloguerepair.h"

#include "cataloguecheck.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "storedtext.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// Every listed item as "name|quantity|tag, tag", read through the store as the windows read.
QStringList Items(const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {"<no file>"};
    file.write(bytes);
    file.close();
    const IniStore store(path);
    QStringList items;
    for (const ItemRow& row : ListItems(store, 0))
        items.append(row.name + u'|' + row.quantity + u'|' +
                     JoinTagLine(ItemTags(store, QString::number(row.itemNo))));
    return items;
}

QStringList Problems(const QByteArray& bytes) {
    QStringList lines;
    for (const CatalogueProblem& problem : CheckCatalogue(IniOutline(bytes)))
        lines.append(FormatProblem(problem));
    return lines;
}

} // namespace

TEST(CatalogueRepair, MakesBrokenCataloguesCleanKeepingEveryItem) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList items; // after the repair, in order
    };
    const Case cases[] = {
        {"gaps are closed in number order",
         StoredAnsi("[global]\nqnt=5\ntagsqnt=0\n[item5]\nnum=5\nname=E\nqnt=5\ntagsqnt=0\n"
                    "[item2]\nnum=2\nname=B\nqnt=2\ntagsqnt=0\n"),
         {"B|2|", "E|5|"}},
        {"sections beyond the count become items",
         StoredAnsi(
             "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n[item9]\nnum=9\nname=I\nqnt=9\n"),
         {"A|1|", "I|9|"}},
        {"num is set to the section's number",
         StoredAnsi("[global]\nqnt=2\n[item1]\nnum=7\nname=A\nqnt=1\n[item2]\nname=B\nqnt=2\n"),
         {"A|1|", "B|2|"}},
        {"an item's tags below its count are kept densely",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=3\n[tags]\ntag0=a\ntag1=b\ntag2=c\n"
                    "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=5\ntag0=a\ntag2=c\ntag4=b\ntag7=old\n"),
         {"A|1|a, c, b"}},
        {"a lost tag count takes the run from tag0",
         StoredAnsi(
             "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=много\ntag0=x\ntag1=y\n"),
         {"A|1|x, y"}},
        {"item tags missing from the global list are added",
         StoredAnsi(
             "[global]\nqnt=2\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nnum=1\nname=A\nqnt=1\n"
             "tagsqnt=2\ntag0=b\ntag1=a\n[item2]\nnum=2\nname=B\nqnt=2\ntagsqnt=1\ntag0=c\n"),
         {"A|1|b, a", "B|2|c"}},
        {"second copies of sections and keys are dropped",
         StoredAnsi(
             "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nname=shadow\nqnt=1\n[ITEM1]\nname=X\n"),
         {"A|1|"}},
        {"a count with no items behind it", StoredAnsi("[global]\nqnt=2\n"), {}},
        {"a count that is not a number",
         StoredAnsi("[global]\nqnt=два\n[item1]\nnum=1\nname=A\nqnt=1\n"),
         {"A|1|"}},
        {"a key standing twice in a section of the keeper's own",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n[notes]\na=1\nA=2\n"),
         {"A|1|"}},
        {"no global section at all",
         StoredAnsi("[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=1\ntag0=t\n"),
         {"A|1|t"}},
        {"a UTF-8 file is converted",
         QStringLiteral("[global]\r\nqnt=1\r\ntagsqnt=1\r\n[tags]\r\ntag0=оружие\r\n[item1]\r\n"
                        "num=1\r\nname=Меч\r\nqnt=2\r\ntagsqnt=1\r\ntag0=оружие\r\n")
             .toUtf8(),
         {"Меч|2|оружие"}},
        {"a UTF-16LE file stays so, with what Windows-1251 cannot hold",
         StoredUtf16(
             "[global]\nqnt=1\n[item2]\nnum=2\nname=Меч ✓\nqnt=1\ntagsqnt=1\ntag0=знак ✓\n"),
         {"Меч ✓|1|знак ✓"}},
        {"a renumbered item keeps its foreign keys and comments",
         StoredAnsi(
             "; кладовая\n[global]\nqnt=1\n[item3]\n; лучший\nnum=3\nname=A\nqnt=1\ncolor=red\n"),
         {"A|1|"}},
    };
    for (const Case& c : cases) {
        const RepairPlan plan = PlanRepair(IniOutline(c.bytes));
        EXPECT_TRUE(plan.NeedsWriting()) << c.name;
        EXPECT_EQ(plan.unencodable, QStringList()) << c.name;
        EXPECT_EQ(plan.bytes.startsWith("\xFF\xFE"), c.bytes.startsWith("\xFF\xFE")) << c.name;
        EXPECT_EQ(Problems(plan.bytes), QStringList()) << c.name;
        EXPECT_EQ(Items(plan.bytes), c.items) << c.name;
        EXPECT_FALSE(PlanRepair(IniOutline(plan.bytes)).NeedsWriting())
            << c.name << ": a repaired file needs no second repair";
    }
}

TEST(CatalogueRepair, ACleanCatalogueIsLeftAlone) {
    const char* text = "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nnum=1\n"
                       "name=A ✓\nqnt=0x1A\ntagsqnt=1\ntag0=a\ntag5=left over\n";
    // A second mark behind the first is text to the store (a line no reader sees), and stays.
    for (const QByteArray& clean :
         {StoredAnsi(text), StoredUtf16(text),
          StoredUtf16((std::string("\xEF\xBB\xBF; \n") + text).c_str())}) {
        const RepairPlan plan = PlanRepair(IniOutline(clean));
        EXPECT_EQ(plan.changes, QStringList()) << clean.toHex().left(40).data();
        EXPECT_EQ(plan.bytes, clean) << clean.toHex().left(40).data();
    }
}

TEST(CatalogueRepair, ChangesOnlyWhatBreaksARule) {
    for (const auto encoded : {StoredAnsi, StoredUtf16}) {
        const RepairPlan plan = PlanRepair(IniOutline(
            encoded("; кладовая\n[global]\nqnt=2\n[item1]\nnum=1\nname=A\nqnt=1\n[item3]\n"
                    "; лучший\nnum=3\nname=C\nqnt=3\ncolor=red\n")));
        EXPECT_EQ(plan.changes, (QStringList{"[item3] → [item2]", "[item2] num: «3» → «2»"}));
        EXPECT_EQ(plan.bytes, encoded("; кладовая\n[global]\nqnt=2\n[item1]\nnum=1\nname=A\nqnt=1\n"
                                      "[item2]\n; лучший\nnum=2\nname=C\nqnt=3\ncolor=red\n"));
    }
}

TEST(CatalogueRepair, ListsCharactersWindows1251CannotHold) {
    const QByteArray utf8 =
        QStringLiteral("[global]\nqnt=1\n[item1]\nnum=1\nname=Меч ✓ €\nqnt=1\n").toUtf8();
    const RepairPlan plan = PlanRepair(IniOutline(utf8));
    EXPECT_EQ(plan.unencodable, QStringList{"строка 5: «✓» (U+2713)"})
        << "the euro sign is in Windows-1251";
    EXPECT_EQ(Items(plan.bytes), QStringList{"Меч ? €|1|"});
}
