/*
 * Repairs small INI catalogues and judges the outcome from several sides. PlanRepair turns an
 * IniOutline of the bytes into a plan with the new bytes, the changes and the characters that
 * could not be encoded. Helpers write such bytes to a temporary file and list them through an
 * IniStore, or run CheckCatalogue and FindHidden over them. KeepHidden must leave what the counts
 * hide out of the listings, while Reveal must bring it in. The last tests hold two other routes,
 * changes told through a callback and WriteRepair's pieces, to the plain plan.
 */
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
    // The folder is local, so each call reads a file of its own that is gone on return. This lets
    // a test list the bytes before and after a repair without the two touching.
    QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {"<no file>"};
    file.write(bytes);
    // Closing flushes the buffered bytes to disk; the store opens the same path next and could
    // otherwise read a shorter file.
    file.close();
    const IniStore store(path);
    QStringList items;
    // Filter entry 0 is "Все", which lists items whatever their tags. An item without tags ends in
    // a bare bar, as in "B|2|".
    for (const ItemRow& row : ListItems(store, 0))
        items.append(row.name + u'|' + row.quantity + u'|' +
                     JoinTagLine(ItemTags(store, QString::number(row.itemNo))));
    return items;
}

// An empty result means that the check finds nothing wrong, which is how the tests below state
// that a repair is complete.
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
        QStringList kept;     // the items after the repair, in order
        QStringList revealed; // the same after repair --reveal
    };
    // Keys and sections beyond a count are what the two lists differ in. With tagsqnt=5 an item's
    // tag0 to tag4 count, so a, c and b are kept and close up, while tag7 appears only when
    // revealed. Likewise [item2] under qnt=1 is hidden, so nothing is listed until Reveal, though
    // the section is the only one there.
    const Case cases[] = {
        {"gaps are closed in number order",
         StoredAnsi("[global]\nqnt=5\ntagsqnt=0\n[item5]\nnum=5\nname=E\nqnt=5\ntagsqnt=0\n"
                    "[item2]\nnum=2\nname=B\nqnt=2\ntagsqnt=0\n"),
         {"B|2|", "E|5|"},
         {"B|2|", "E|5|"}},
        {"sections beyond the count stay hidden unless revealed",
         StoredAnsi(
             "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n[item9]\nnum=9\nname=I\nqnt=9\n"),
         {"A|1|"},
         {"A|1|", "I|9|"}},
        {"num is set to the section's number",
         StoredAnsi("[global]\nqnt=2\n[item1]\nnum=7\nname=A\nqnt=1\n[item2]\nname=B\nqnt=2\n"),
         {"A|1|", "B|2|"},
         {"A|1|", "B|2|"}},
        {"an item's tags below its count are kept densely",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=3\n[tags]\ntag0=a\ntag1=b\ntag2=c\n"
                    "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=5\ntag0=a\ntag2=c\ntag4=b\ntag7=old\n"),
         {"A|1|a, c, b"},
         {"A|1|a, c, b, old"}},
        {"a lost tag count reads as none, unless revealed",
         StoredAnsi(
             "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=много\ntag0=x\ntag1=y\n"),
         {"A|1|"},
         {"A|1|x, y"}},
        {"item tags missing from the global list are added when revealing",
         StoredAnsi(
             "[global]\nqnt=2\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nnum=1\nname=A\nqnt=1\n"
             "tagsqnt=2\ntag0=b\ntag1=a\n[item2]\nnum=2\nname=B\nqnt=2\ntagsqnt=1\ntag0=c\n"),
         {"A|1|b, a", "B|2|c"},
         {"A|1|b, a", "B|2|c"}},
        {"second copies of sections and keys are dropped",
         StoredAnsi(
             "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nname=shadow\nqnt=1\n[ITEM1]\nname=X\n"),
         {"A|1|"},
         {"A|1|"}},
        {"a gap in the global list takes the text the filter shows there",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=4\n[tags]\ntag0=a\ntag2=c\n"
                    "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=1\ntag0=c\n"),
         {"A|1|c"},
         {"A|1|c"}},
        {"a count with no items behind it", StoredAnsi("[global]\nqnt=2\n"), {}, {}},
        {"a count that is not a number lists nothing, unless revealed",
         StoredAnsi("[global]\nqnt=два\n[item1]\nnum=1\nname=A\nqnt=1\n"),
         {},
         {"A|1|"}},
        {"a key standing twice in a section of the keeper's own",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n[notes]\na=1\nA=2\n"),
         {"A|1|"},
         {"A|1|"}},
        {"no global section at all lists nothing, unless revealed",
         StoredAnsi("[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=1\ntag0=t\n"),
         {},
         {"A|1|t"}},
        {"a UTF-8 file is converted",
         QStringLiteral("[global]\r\nqnt=1\r\ntagsqnt=1\r\n[tags]\r\ntag0=оружие\r\n[item1]\r\n"
                        "num=1\r\nname=Меч\r\nqnt=2\r\ntagsqnt=1\r\ntag0=оружие\r\n")
             .toUtf8(),
         {"Меч|2|оружие"},
         {"Меч|2|оружие"}},
        {"a UTF-16LE file stays so, with what Windows-1251 cannot hold",
         StoredUtf16(
             "[global]\nqnt=1\n[item2]\nnum=2\nname=Меч ✓\nqnt=1\ntagsqnt=1\ntag0=знак ✓\n"),
         {},
         {"Меч ✓|1|знак ✓"}},
        {"a renumbered item keeps its foreign keys and comments",
         StoredAnsi(
             "; кладовая\n[global]\nqnt=1\n[item3]\n; лучший\nnum=3\nname=A\nqnt=1\ncolor=red\n"),
         {},
         {"A|1|"}},
    };
    for (const Case& c : cases) {
        // Both modes start from the original bytes, so the second does not build on what the first
        // repaired.
        for (const RepairMode mode : {RepairMode::KeepHidden, RepairMode::Reveal}) {
            const bool reveal = mode == RepairMode::Reveal;
            const std::string name = std::string(c.name) + (reveal ? " (--reveal)" : "");
            const RepairPlan plan = PlanRepair(IniOutline(c.bytes), mode);
            // This holds even for the case with "✓": its file is UTF-16LE and remains so, and that
            // encoding has the character.
            EXPECT_EQ(plan.unencodable, QStringList()) << name;
            // FF FE is the UTF-16LE byte order mark. A repair must neither add nor drop it, so the
            // UTF-8 case has to come out without one as well.
            EXPECT_EQ(plan.bytes.startsWith("\xFF\xFE"), c.bytes.startsWith("\xFF\xFE")) << name;
            EXPECT_EQ(Problems(plan.bytes), QStringList()) << name;
            // A plan can satisfy the check by losing items, so the listing is compared as well as
            // the problems.
            EXPECT_EQ(Items(plan.bytes), reveal ? c.revealed : c.kept) << name;
            // Planning again on the repaired bytes must find nothing to write; otherwise each run
            // would alter the file anew.
            if (plan.NeedsWriting()) {
                EXPECT_FALSE(PlanRepair(IniOutline(plan.bytes), mode).NeedsWriting())
                    << name << ": a repaired file needs no second repair";
            }
            // Hidden sections and tags are allowed to remain under KeepHidden, so this holds for
            // Reveal alone.
            if (reveal) {
                EXPECT_TRUE(FindHidden(IniOutline(plan.bytes)).empty()) << name;
            }
        }
    }
}

TEST(CatalogueRepair, ACleanCatalogueIsLeftAlone) {
    // Some of this looks like damage but breaks no rule: a quantity of 0x1A, and a tag5 that the
    // item's count of 1 does not reach. Both must come through untouched.
    const char* text = "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nnum=1\n"
                       "name=A ✓\nqnt=0x1A\ntagsqnt=1\ntag0=a\ntag5=left over\n";
    // A second mark behind the first is text to the store (a line no reader sees), and stays.
    for (const QByteArray& clean :
         {StoredAnsi(text), StoredUtf16(text),
          StoredUtf16((std::string("\xEF\xBB\xBF; \n") + text).c_str())}) {
        const RepairPlan plan = PlanRepair(IniOutline(clean));
        // These inputs have no names, so a failure shows the first 40 hex digits, that is 20
        // bytes, which is enough to tell the encodings apart.
        EXPECT_EQ(plan.changes, QStringList()) << clean.toHex().left(40).data();
        // An empty list of changes would not reveal a silent change to line ends or to the mark,
        // so the bytes are compared too.
        EXPECT_EQ(plan.bytes, clean) << clean.toHex().left(40).data();
    }
}

TEST(CatalogueRepair, ChangesOnlyWhatBreaksARule) {
    for (const auto encoded : {StoredAnsi, StoredUtf16}) {
        // The section [item3] lies above the count of 2 and is hidden. Revealed, it moves down to
        // the free number 2, and qnt=2 then already fits the two items, so the global section
        // needs no change.
        const RepairPlan plan = PlanRepair(
            IniOutline(encoded("; кладовая\n[global]\nqnt=2\n[item1]\nnum=1\nname=A\nqnt=1\n"
                               "[item3]\n; лучший\nnum=3\nname=C\nqnt=3\ncolor=red\n")),
            RepairMode::Reveal);
        // The second change names the section by its new number, as the renaming comes first.
        EXPECT_EQ(plan.changes, (QStringList{"[item3] → [item2]", "[item2] num: «3» → «2»"}));
        // The comment inside the section and the key color keep their places; just the header and
        // num differ from the input.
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
    // The plan still has bytes when something cannot be encoded: the character becomes a question
    // mark, and the rest of the name survives. The list of unencodable characters is what reports
    // the loss.
    EXPECT_EQ(Items(plan.bytes), QStringList{"Меч ? €|1|"});
}

namespace {

// What the windows show: the filter's entries, then for each entry ("Все" first) the rows
// listed under it as "name|quantity".
std::vector<QStringList> Shown(const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {{"<no file>"}};
    file.write(bytes);
    file.close();
    const IniStore store(path);
    // Element 0 holds the entries themselves, so the rows for entry n are found at n + 1 and the
    // result is one longer than the list of entries.
    std::vector<QStringList> shown{TagEntries(store)};
    // The entries are reached through front() on each pass because push_back can move the vector's
    // elements, which would leave a reference taken before the loop dangling.
    for (qsizetype entry = 0; entry < shown.front().size(); ++entry) {
        QStringList rows;
        for (const ItemRow& row : ListItems(store, static_cast<int>(entry)))
            rows.append(row.name + u'|' + row.quantity);
        shown.push_back(rows);
    }
    return shown;
}

} // namespace

TEST(CatalogueRepair, LeavesWhatTheWindowsShowAsItWas) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<QStringList> shown; // entries, then the rows under "Все" and each entry
    };
    // The missing-key cases rest on three different substitute texts. An item tag that is missing
    // below the count is matched as "Полученный", so it falls under a global tag of that name. A
    // missing global tag is shown as "Ошибка" but matched as "Заданный", so an item tagged
    // "Заданный" is listed under the entry "Ошибка". Blanks count in a tag's value, so "оружие "
    // does not match "оружие", yet a blank or tab after a count does not spoil the number.
    const Case cases[] = {
        {"a blank after an item's tag count",
         "[global]\nqnt=1\ntagsqnt=2\n[tags]\ntag0=Оружие\ntag1=Броня\n"
         "[item1]\nnum=1\nname=Меч\nqnt=1\ntagsqnt=1 \ntag0=Оружие\ntag1=Броня\n",
         {{"Все", "Оружие", "Броня"}, {"Меч|1"}, {"Меч|1"}, {}}},
        {"tabs after the global counts",
         "[global]\nqnt=2\t\ntagsqnt=1\t\n[tags]\ntag0=a\ntag1=b\n"
         "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=1\ntag0=a\n"
         "[item2]\nnum=2\nname=B\nqnt=2\ntagsqnt=1\ntag0=b\n",
         {{"Все", "a"}, {"A|1", "B|2"}, {"A|1"}}},
        {"a count lower than the item sections present",
         "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=x\n[item1]\nnum=1\nname=A\nqnt=1\n"
         "[item2]\nnum=2\nname=B\nqnt=5\ntagsqnt=1\ntag0=x\n",
         {{"Все", "x"}, {"A|1"}, {}}},
        {"gaps below the count and a section above it",
         "[global]\nqnt=4\n[item4]\nnum=4\nname=D\nqnt=4\n[item2]\nnum=2\nname=B\nqnt=2\n"
         "[item9]\nnum=9\nname=I\nqnt=9\n",
         {{"Все"}, {"B|2", "D|4"}}},
        {"an item's tag count below zero",
         "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nnum=1\nname=A\nqnt=1\n"
         "tagsqnt=-1\ntag0=a\n",
         {{"Все", "a"}, {"A|1"}, {}}},
        {"the global tag count below zero",
         "[global]\nqnt=1\ntagsqnt=-1\n[tags]\ntag0=a\n[item1]\nnum=1\nname=A\nqnt=1\n"
         "tagsqnt=1\ntag0=a\n",
         {{"Все"}, {"A|1"}}},
        {"blanks around a tag value",
         "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=оружие\n[item1]\nnum=1\nname=Меч\nqnt=1\n"
         "tagsqnt=1\ntag0 = оружие \n",
         {{"Все", "оружие"}, {"Меч|1"}, {}}},
        {"a missing item tag that matches a global \"Полученный\"",
         "[global]\nqnt=1\ntagsqnt=2\n[tags]\ntag0=Полученный\ntag1=x\n"
         "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=2\ntag1=x\n",
         {{"Все", "Полученный", "x"}, {"A|1"}, {"A|1"}, {"A|1"}}},
        {"a gap in the global list",
         "[global]\nqnt=1\ntagsqnt=3\n[tags]\ntag0=a\ntag2=c\n"
         "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=1\ntag0=c\n",
         {{"Все", "a", "Ошибка", "c"}, {"A|1"}, {}, {}, {"A|1"}}},
        {"a gap in the global list that an item's tag \"Заданный\" finds",
         "[global]\nqnt=1\ntagsqnt=3\n[tags]\ntag0=a\ntag2=c\n"
         "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=1\ntag0=Заданный\n",
         {{"Все", "a", "Ошибка", "c"}, {"A|1"}, {}, {"A|1"}, {}}},
        {"a global count that reaches no key but a hidden one",
         "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag5=x\n[item1]\nnum=1\nname=A\nqnt=1\n",
         {{"Все", "Ошибка"}, {"A|1"}, {}}},
        {"a hidden global tag and an item tag the global list lacks",
         "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=a\ntag1=b\n"
         "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=1\ntag0=b\n",
         {{"Все", "a"}, {"A|1"}, {}}},
        // In Windows-1251, "Р«Р±" is the UTF-8 of "Ыб", and "я" no UTF-8 holds.
        {"a name that reads as UTF-8, beside a second section that does not",
         "[global]\nqnt=1\n[item1]\nnum=1\nname=Р«Р±\nqnt=1\n[item1]\nname=я\n",
         {{"Все"}, {"Р«Р±|1"}}},
        {"names that read as UTF-8 throughout",
         "[global]\nqnt=2\n[item1]\nnum=1\nname=Р«Р±\nqnt=1\n[item3]\nnum=3\nname=Р«\n"
         "qnt=2\n",
         {{"Все"}, {"Р«Р±|1"}}},
        // In Windows-1251, "п»ї" is the UTF-8 mark: the programs see no header on that line,
        // a UTF-8 reader (and check) sees one.
        {"a UTF-8 mark before the global header",
         "п»ї[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n",
         {{"Все"}, {}}},
        // "и" is E8, which begins a UTF-8 sequence that the line's end cuts short.
        {"a UTF-8 mark before a global header cut short by a byte UTF-8 leaves unfinished",
         "п»ї[globalи\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n",
         {{"Все"}, {}}},
        {"a UTF-8 mark before the header of the item the renumbering would name",
         "п»ї[item1]\nname=X\n[global]\nqnt=2\n[item2]\nnum=2\nname=B\nqnt=2\n",
         {{"Все"}, {"B|2"}}},
    };
    // Repaired as the tool repairs by default, twice: check then finds nothing the first
    // repair did not leave, and nothing the first check did not find.
    const auto repaired = [](const QByteArray& bytes) {
        // The outline is told to read as the programs do, unlike in findings, which leaves the
        // reading to its default. Some cases hold Windows-1251 bytes that are also valid UTF-8;
        // taken as UTF-8, their names would change in the windows.
        return PlanRepair(IniOutline(bytes, IniOutline::Reading::AsTheProgramsRead)).bytes;
    };
    // Takes each problem's bare text, not the line that FormatProblem makes of it, so that
    // findings from before and after a repair can be matched.
    const auto findings = [](const QByteArray& bytes) {
        QStringList texts;
        for (const CatalogueProblem& problem : CheckCatalogue(IniOutline(bytes)))
            texts.append(problem.text);
        return texts;
    };
    for (const Case& c : cases) {
        for (const auto encoded : {StoredAnsi, StoredUtf16}) {
            // The case text is decoded once and then encoded each way, so one expected listing
            // serves both files.
            const QByteArray before = encoded(QString::fromUtf8(c.text));
            const std::string name =
                std::string(c.name) + (before.startsWith("\xFF\xFE") ? " (UTF-16LE)" : "");
            // The expectation is tried on the unrepaired bytes first. A later mismatch then points
            // to the repair and not to a mistaken table.
            EXPECT_EQ(Shown(before), c.shown) << name << ": before";
            const QByteArray once = repaired(before);
            EXPECT_EQ(Shown(once), c.shown) << name << ": after";
            const QByteArray twice = repaired(once);
            EXPECT_EQ(Shown(twice), c.shown) << name << ": after a second repair";
            EXPECT_EQ(twice, once) << name << ": a second repair changes nothing";
            // What remains after the repair must be a subset of what was found before it. The
            // default repair may leave a problem standing but may not bring in a new one.
            const QStringList found = findings(before);
            for (const QString& left : findings(once))
                EXPECT_TRUE(found.contains(left))
                    << name
                    << ": check finds after repair what it did not before: " << left.toStdString();
        }
    }
}

TEST(CatalogueRepair, RevealListsWhatTheCountsHid) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<QStringList> shown; // after repair --reveal
    };
    // Here the listing is meant to change. With tag0 and tag2 under a count of 2, revealing has to
    // reach tag2, so the gap at tag1 stays as the entry "Ошибка" and "c" follows it. In the first
    // case there is no global list at all, and "x" enters it from the revealed item.
    const Case cases[] = {
        {"sections above the count",
         "[global]\nqnt=1\n[item1]\nnum=1\nname=A\nqnt=1\n[item2]\nnum=2\nname=B\nqnt=5\n"
         "tagsqnt=1\ntag0=x\n",
         {{"Все", "x"}, {"A|1", "B|5"}, {"B|5"}}},
        {"tags above their counts",
         "[global]\nqnt=1\ntagsqnt=-1\n[tags]\ntag0=a\ntag1=b\n"
         "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=0\ntag0=b\n",
         {{"Все", "a", "b"}, {"A|1"}, {}, {"A|1"}}},
        {"a gap in the global list keeps its place",
         "[global]\nqnt=1\ntagsqnt=2\n[tags]\ntag0=a\ntag2=c\n"
         "[item1]\nnum=1\nname=A\nqnt=1\ntagsqnt=1\ntag0=c\n",
         {{"Все", "a", "Ошибка", "c"}, {"A|1"}, {}, {}, {"A|1"}}},
    };
    for (const Case& c : cases) {
        const RepairPlan plan =
            PlanRepair(IniOutline(StoredAnsi(QString::fromUtf8(c.text))), RepairMode::Reveal);
        // The windows' view, the check and the search for hidden parts are asked separately, since
        // a file can pass the check and still hide something.
        EXPECT_EQ(Shown(plan.bytes), c.shown) << c.name;
        EXPECT_EQ(Problems(plan.bytes), QStringList()) << c.name;
        EXPECT_EQ(FindHidden(IniOutline(plan.bytes)), std::vector<CatalogueProblem>()) << c.name;
    }
}

// Copies of one section are dropped, each said with its line, and the changes told one at a
// time are those the plan lists, with the same file.
TEST(CatalogueRepair, DropsRepeatedSectionsTellingEachChangeOnce) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList changes;
        QByteArray repaired;
    };
    const Case cases[] = {
        {"one item section repeated, then lines of \"[\"",
         "[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=x\r\nqnt=1\r\n[item1]\r\nname=y\r\n"
         "[\r\n[\r\n",
         {"строка 7: удалён повторный раздел [item1]", "строка 10: удалён повторный раздел []"},
         "[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=x\r\nqnt=1\r\n[\r\n"},
        {"a repeated key in a section kept",
         "[global]\nqnt=1\nqnt=1\n[item1]\nnum=1\nname=x\nqnt=1\n",
         {"строка 3: удалён повторный ключ [global] qnt"},
         "[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=x\r\nqnt=1\r\n"},
    };
    for (const Case& c : cases) {
        const RepairPlan plan = PlanRepair(IniOutline(c.bytes));
        EXPECT_EQ(plan.changes, c.changes) << c.name;
        EXPECT_EQ(plan.bytes, c.repaired) << c.name;
        QStringList told;
        // The same repair again, this time with a listener for the changes and the last argument
        // set. The plan then hands over each line as it arises and keeps a count in place of the
        // list.
        const RepairPlan counted = PlanRepair(
            IniOutline(c.bytes), RepairMode::KeepHidden,
            [&](const QString& change) { told.append(change); }, true);
        EXPECT_EQ(told, c.changes) << c.name;
        EXPECT_TRUE(counted.changes.isEmpty()) << c.name << ": told, not kept";
        // With the list empty, changeCount is the remaining trace of the changes in the plan, so
        // it must match the number told.
        EXPECT_EQ(counted.changeCount, c.changes.size()) << c.name;
        EXPECT_EQ(counted.bytes, c.repaired) << c.name;
    }
}

// The repaired file written as it is made holds the planned file's bytes, in either encoding
// and whatever the line ends.
TEST(CatalogueRepair, WritesThePlannedFileAPieceAtATime) {
    // The first text combines an item to renumber with repeated sections and bare "[" lines. The
    // second mixes CR, CRLF and LF, lacks num, and has a tag count of 2 with tag0 missing.
    const char* const texts[] = {
        "[global]\nqnt=3\n[item3]\nnum=3\nname=Меч\nqnt=1\n[item3]\nname=y\n[\n[\n",
        "; кладовая\r[global]\r\nqnt=1\n[item1]\nname=Щит\ntagsqnt=2\ntag1=оружие\n",
    };
    // Two texts, two encodings and two modes make eight runs.
    for (const char* text : texts)
        for (const auto encoded : {StoredAnsi, StoredUtf16})
            for (const RepairMode mode : {RepairMode::KeepHidden, RepairMode::Reveal}) {
                const QByteArray bytes = encoded(text);
                QByteArray written;
                // Pieces are joined in the order they arrive, and each is copied at once, so the
                // view need not stay valid after the call.
                WriteRepair(IniOutline(bytes), mode, [&](std::string_view piece) {
                    written.append(piece.data(), qsizetype(piece.size()));
                });
                // The plan is made from a fresh outline of the same bytes, so the two routes share
                // no state. How the output is cut into pieces is left open; just the joined bytes
                // count.
                EXPECT_EQ(written, PlanRepair(IniOutline(bytes), mode).bytes) << text;
            }
}
