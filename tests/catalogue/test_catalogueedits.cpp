/*
 * Checks the catalogue's edits on a real file in a temporary directory: splitting and joining tag
 * lines, adding, saving, opening and deleting items. Most tests build a catalogue through AddItem
 * or SetFileText, make an edit and compare the file's text or what the listing functions return.
 * An edit of an existing item needs the digest of its section as it was listed, so tests take
 * Digest just before the edit, or earlier on purpose to play a stale listing. The last test reads
 * the result back with a separate reference reader.
 */
#include "catalogueedits.h"

#include "ansicodec.h"
#include "cataloguelisting.h"
#include "operationerror.h"
#include "referencecatalogue.h"
#include "storedtext.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class CatalogueEditsTest : public ::testing::Test {
protected:
    // The order of these members matters: path is built from dir and store from path, and they are
    // destroyed in reverse, so the directory goes last.
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");
    IniStore store{path};

    // The file's content as text, with its CR LF line ends shown as "\n".
    QString FileText() const {
        QFile file(path);
        // A marker instead of an empty string, so that a missing file cannot pass for an empty one
        // in a comparison.
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<no file>");
        return FromAnsi(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    void SetFileText(const QString& text) {
        QFile file(path);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ToAnsi(QString(text).replace(u'\n', QStringLiteral("\r\n"))));
    }
    // Adds a new item the way the editor does: an add is pending, so the counter is one above
    // the stored count.
    void AddItem(const QString& name, const QString& quantity, const QString& tagLine) {
        // Holds only while no item section stands above the count. With qnt=1 and a stray [item2]
        // the add takes number 3, not 2, so tests of such files call SaveNewItem themselves.
        const int expected = store.ReadInteger("global", "qnt", 0) + 1;
        ASSERT_EQ(SaveNewItem(store, name, quantity, tagLine), expected);
    }
    // The digest of item N as a listing reads it.
    std::uint64_t Digest(int itemNo) const { return store.SectionDigest(ItemSection(itemNo)); }
    // Entry 0 lists all items and entry k + 1 those with global tag k, so Names(2) asks for tag1.
    std::vector<QString> Names(int selectedEntry) const {
        std::vector<QString> names;
        for (const ItemRow& row : ListItems(store, selectedEntry))
            names.push_back(row.name);
        return names;
    }
};

} // namespace

TEST(TagLine, SplitsAtEachCommaDroppingTheNextCharacter) {
    struct Case {
        const char* line;
        QStringList tags;
    };
    // The character after a comma goes whatever it is. In "a,b" it is the b itself, which leaves
    // an empty second tag; in "a,,b" it is the second comma, which then separates nothing. An
    // empty line still gives one tag, the empty one.
    const Case cases[] = {
        {"броня, редкое, квестовое", {"броня", "редкое", "квестовое"}},
        {"a,b", {"a", ""}},
        {"a,  b", {"a", " b"}},
        {"a,,b", {"a", "b"}},
        {", a", {"", "a"}},
        {"a,", {"a", ""}},
        {"", {""}},
        {"a, a", {"a", "a"}},
        {"оружие", {"оружие"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitTagLine(QString::fromUtf8(c.line)), c.tags) << c.line;
}

TEST(TagLine, JoinedTagsSplitBackToTheSameList) {
    const QStringList lists[] = {
        {"оружие", "редкое"}, {" с пробелом", "b"}, {"", "a"}, {"a", ""}, {"a", "a"}, {""},
    };
    for (const QStringList& tags : lists)
        EXPECT_EQ(SplitTagLine(JoinTagLine(tags)), tags) << JoinTagLine(tags).toStdString();
    // An empty list cannot make the round trip: it joins to an empty line, which splits into one
    // empty tag. So only the join is checked.
    EXPECT_EQ(JoinTagLine({}), QString());
}

TEST_F(CatalogueEditsTest, ANewItemIsWrittenKeyByKey) {
    AddItem("Меч", "2", "оружие");
    // The whole text is compared, so the order of sections and of keys within them is part of what
    // must hold.
    EXPECT_EQ(FileText(),
              QStringLiteral("[global]\nqnt=1\ntagsqnt=1\n"
                             "[tags]\ntag0=оружие\n"
                             "[item1]\ntagsqnt=1\ntag0=оружие\nnum=1\nname=Меч\nqnt=2\n"));
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "оружие"}));
}

TEST_F(CatalogueEditsTest, TagsAreRegisteredGloballyOnceInTheOrderGiven) {
    AddItem("Меч", "2", "оружие");
    AddItem("Лук", "1", "a, b, a, оружие, Оружие");
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "оружие", "a", "b", "Оружие"}))
        << "a repeated tag is registered once; a tag differing in case is another tag";
    // The item keeps its five tags as typed, the repeated "a" included; only the global list drops
    // repeats.
    EXPECT_EQ(ItemTags(store, "2"), (QStringList{"a", "b", "a", "оружие", "Оружие"}));
    AddItem("Пустой", "", "");
    EXPECT_EQ(TagEntries(store).last(), QString()) << "an empty line registers one empty tag";
    EXPECT_EQ(ItemTags(store, "3"), QStringList{""});
}

TEST_F(CatalogueEditsTest, ReSavingWithFewerTagsShrinksTheItemsList) {
    AddItem("Меч", "2", "оружие, редкое");
    // The item held tag0=оружие and tag1=редкое. The save writes редкое to tag0 and lowers the
    // count to 1, leaving tag1 in the file, so a reader that ignored the count would see the tag
    // twice.
    EXPECT_EQ(SaveItem(store, 1, Digest(1), "Меч", "3", "редкое"), ItemEdit::Done);
    EXPECT_EQ(ItemTags(store, "1"), QStringList{"редкое"});
    EXPECT_EQ(store.ReadString("item1", "tag1", ""), QStringLiteral("редкое"))
        << "the stale key beyond the count stays in the file";
    EXPECT_TRUE(Names(1).empty()) << "no longer listed under the dropped tag";
    EXPECT_EQ(Names(2), std::vector<QString>{"Меч"});
    EXPECT_EQ(store.ReadString("item1", "qnt", ""), "3");
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "оружие", "редкое"}))
        << "the global list only grows";
}

// A has more tags than C on purpose: when C takes number 1, nothing of A's longer list may show
// through.
TEST_F(CatalogueEditsTest, DeletionMovesTheLastItemIntoTheFreedNumber) {
    const auto threeItems = [this] {
        // The helper runs twice, and without the removal the second run would add to what the
        // first left.
        QFile::remove(path);
        AddItem("A", "1", "x, y, z");
        AddItem("B", "много", "y");
        AddItem("C", "0x1A", "z");
    };
    threeItems();
    EXPECT_EQ(DeleteItem(store, 1, Digest(1)), ItemEdit::Done);
    EXPECT_EQ(Names(0), (std::vector<QString>{"C", "B"}));
    // C was number 3, so num has to be rewritten for its new place while the other fields are
    // copied.
    EXPECT_EQ(store.ReadString("item1", "num", ""), "1");
    // Going through a number would turn this text into 26.
    EXPECT_EQ(store.ReadString("item1", "qnt", ""), "0x1A") << "the quantity is copied as text";
    EXPECT_EQ(ItemTags(store, "1"), QStringList{"z"});
    EXPECT_EQ(store.SectionCount(), 4) << "global, tags, item1, item2";
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2);

    threeItems();
    // The order goes from A, B, C to C, B and then to B alone. The second call reads the digest
    // again, because section 1 now holds C and the old digest would be refused.
    DeleteItem(store, 1, Digest(1));
    DeleteItem(store, 1, Digest(1));
    EXPECT_EQ(Names(0), std::vector<QString>{"B"});
    EXPECT_EQ(store.ReadString("item1", "qnt", ""), QStringLiteral("много"))
        << "a quantity that is no number survives the move";

    DeleteItem(store, 1, Digest(1)); // the only item
    EXPECT_TRUE(Names(0).empty());
    // The default of -1 tells a stored 0 from a missing key.
    EXPECT_EQ(store.ReadInteger("global", "qnt", -1), 0);
    EXPECT_EQ(store.KeyCount("item1"), 0);
    EXPECT_EQ(TagEntries(store).size(), 4) << "the global tag list is untouched";
}

TEST_F(CatalogueEditsTest, RefusedSavesAndDeletionsLeaveTheFileUnchanged) {
    AddItem("Меч", "2", "оружие");
    AddItem("Щит", "1", "броня");
    const QString before = FileText();
    // Only the file loses its write permission. The directory still takes new files, so an edit
    // that replaced the file without looking at its mode would go through.
    ASSERT_EQ(::chmod(QFile::encodeName(path), 0444), 0);
    // Both tags are new, so tags registered ahead of the refused item would show up in the
    // comparison below.
    EXPECT_THROW(SaveNewItem(store, "Лук", "1", "новое, другое"), OperationError);
    EXPECT_THROW(SaveItem(store, 1, Digest(1), "Меч", "5", "новое"), OperationError);
    EXPECT_THROW(DeleteItem(store, 1, Digest(1)), OperationError);
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2);
    ASSERT_EQ(::chmod(QFile::encodeName(path), 0644), 0);
    // Number 3 shows that the refused add did not use up a number.
    EXPECT_EQ(SaveNewItem(store, "Лук", "1", "новое"), 3)
        << "the same save succeeds once the file is writable";
}

TEST_F(CatalogueEditsTest, HostileCountsDoNotRunAway) {
    // Both tag counts claim two billion with one key present. Reading or comparing tags must stop
    // at the highest key there is, or this test would in effect not finish.
    SetFileText("[global]\nqnt=1\ntagsqnt=2000000000\n[tags]\ntag0=оружие\n"
                "[item1]\nnum=1\nname=Меч\ntagsqnt=2000000000\ntag0=оружие\n");
    EXPECT_EQ(ItemTags(store, "1"), QStringList{"оружие"}) << "never past the highest key present";
    AddItem("Лук", "1", "оружие");
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2);
}

TEST_F(CatalogueEditsTest, AnItemChangedByAnotherProgramIsNeitherOpenedSavedNorDeleted) {
    // What another program does to the file between the listing of item 2 and the action.
    struct Case {
        const char* behaviour;
        std::function<void(IniStore&)> change;
        bool refused;
    };
    // Item 2 is the target. Deleting it moves Шлем into number 2, where a save by number alone
    // would overwrite the wrong item. Lowering the count to 1 leaves the section, and so its
    // digest, as it was; that case is refused only if the count is checked as well. Rewriting the
    // same value under the key "QNT" must leave the digest unchanged.
    const Case cases[] = {
        {"untouched file", [](IniStore&) {}, false},
        {"another item rewritten", [](IniStore& other) { other.WriteString("item1", "qnt", "9"); },
         false},
        {"a new tag and a new item added",
         [](IniStore& other) { SaveNewItem(other, "Топор", "1", "новое"); }, false},
        {"the item's quantity rewritten",
         [](IniStore& other) { other.WriteString("item2", "qnt", "9"); }, true},
        {"the item's quantity written again unchanged",
         [](IniStore& other) { other.WriteString("item2", "QNT", "много"); }, false},
        {"the item deleted, the last item moved into its number",
         [](IniStore& other) { DeleteItem(other, 2, other.SectionDigest("item2")); }, true},
        {"the count lowered below the item, its section left",
         [](IniStore& other) { other.WriteInteger("global", "qnt", 1); }, true},
        {"the item's section erased", [](IniStore& other) { other.EraseSection("item2"); }, true},
    };
    // Each action returns true when it went through, so one expectation serves opening, saving and
    // deleting.
    const std::function<bool(std::uint64_t)> actions[] = {
        [this](std::uint64_t digest) { return OpenItem(store, 2, digest).has_value(); },
        [this](std::uint64_t digest) {
            return SaveItem(store, 2, digest, "Щит", "1", "броня") == ItemEdit::Done;
        },
        [this](std::uint64_t digest) { return DeleteItem(store, 2, digest) == ItemEdit::Done; },
    };
    for (const Case& c : cases) {
        for (std::size_t action = 0; action < std::size(actions); ++action) {
            // Built anew for each pair of case and action, since both the change and a successful
            // action alter the file.
            QFile::remove(path);
            AddItem("Меч", "2", "оружие");
            AddItem("Лук", "много", "оружие, редкое");
            AddItem("Шлем", "3", "");
            // Taken before the change, as a listing still on screen would hold it.
            const std::uint64_t listed = Digest(2);
            IniStore other(path);
            c.change(other);
            // Read after the other program's change: a refusal must keep that change, not bring
            // back the earlier file.
            const QString before = FileText();

            EXPECT_EQ(actions[action](listed), !c.refused) << c.behaviour << ", action " << action;
            if (c.refused) {
                EXPECT_EQ(FileText(), before) << c.behaviour << ", action " << action;
            }
        }
    }
    // Items are numbered from 1, so 0 names none and is refused whatever the digest.
    EXPECT_FALSE(OpenItem(store, 0, 0).has_value()) << "no item number";
    EXPECT_EQ(SaveItem(store, 0, 0, "Меч", "2", ""), ItemEdit::CatalogueChanged);
}

TEST_F(CatalogueEditsTest, AnItemOpensWithItsFieldsAndDigest) {
    AddItem("Меч", "2", "оружие, редкое");
    // SaveNewItem writes a name key, so the text is edited to get an item without one. The digest
    // is read after this, or OpenItem would refuse the item as changed.
    SetFileText(FileText().replace("name=Меч\n", ""));
    const std::optional<OpenedItem> item = OpenItem(store, 1, Digest(1));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->name, "0") << "a missing name reads as 0";
    EXPECT_EQ(item->quantity, "2");
    EXPECT_EQ(item->tags, (QStringList{"оружие", "редкое"}));
    EXPECT_EQ(item->digest, Digest(1));
}

TEST_F(CatalogueEditsTest, ANewItemFollowsTheItemsOnDiskAtTheMomentOfTheSave) {
    AddItem("Меч", "2", "оружие");
    IniStore other(path);
    SaveNewItem(other, "Щит", "1", "броня");
    // This store last saw one item. Number 3 shows that the save counts the items on disk again;
    // number 2 would have overwritten Щит.
    EXPECT_EQ(SaveNewItem(store, "Лук", "5", "оружие"), 3);
    EXPECT_EQ(Names(0), (std::vector<QString>{"Меч", "Щит", "Лук"}));
}

TEST_F(CatalogueEditsTest, AnAddAtAHostileCountIsRefusedOrListed) {
    SetFileText("[global]\nqnt=2147483647\n[item1]\nname=Меч\n");
    const QString before = FileText();
    const QString message =
        QStringLiteral("Unable to add an item: the catalogue already holds 2147483647 items");
    // Caught by hand rather than with EXPECT_THROW because the message is compared too.
    try {
        NextItemNo(store);
        ADD_FAILURE() << "no error";
    } catch (const OperationError& error) {
        EXPECT_EQ(error.Text(), message);
    }
    EXPECT_THROW(SaveNewItem(store, "Лук", "1", "новое"), OperationError);
    EXPECT_EQ(FileText(), before);
    SetFileText("[global]\nqnt=2147483646\n");
    EXPECT_EQ(NextItemNo(store), 2147483647) << "one below the largest count still adds";
    // A count below zero is taken as zero, so the first item gets number 1, not -4.
    SetFileText("[global]\nqnt=-5\n");
    EXPECT_EQ(SaveNewItem(store, "Лук", "1", "новое"), 1) << "a negative count lists nothing";
    EXPECT_EQ(Names(0), std::vector<QString>{"Лук"});
}

TEST_F(CatalogueEditsTest, ANewItemNeverLandsOnAnExistingSection) {
    struct Case {
        const char* name;
        const char* text;
        int number;
        std::vector<QString> names; // listed after the add
    };
    // The new number is one above the larger of the count and the highest item section: 1 and 2
    // give 3, -5 and 3 give 4, 5 and 1 give 6. The raised count also brings B and C, hidden until
    // then, into the listing, while numbers without a section list nothing.
    const Case cases[] = {
        {"a section above the count",
         "[global]\nqnt=1\n[item1]\nnum=1\nname=A\n"
         "[item2]\nnum=2\nname=B\nqnt=5\ntagsqnt=1\ntag0=x\n",
         3,
         {"A", "B", "New"}},
        {"a section far above a count below zero",
         "[global]\nqnt=-5\n[item3]\nnum=3\nname=C\n",
         4,
         {"C", "New"}},
        {"a count above every section",
         "[global]\nqnt=5\n[item1]\nnum=1\nname=A\n",
         6,
         {"A", "New"}},
    };
    for (const Case& c : cases) {
        SetFileText(c.text);
        // Asking for the number reserves nothing, so the save right after it must arrive at the
        // same one.
        EXPECT_EQ(NextItemNo(store), c.number) << c.name;
        EXPECT_EQ(SaveNewItem(store, "New", "1", "n"), c.number) << c.name;
        EXPECT_EQ(Names(0), c.names) << c.name;
    }
    SetFileText("[global]\nqnt=1\n[item1]\nnum=1\nname=A\n"
                "[item2]\nnum=2\nname=B\nqnt=5\ntagsqnt=1\ntag0=x\n");
    // Written to number 2, the new item would have mixed its keys with those of B.
    SaveNewItem(store, "New", "1", "n");
    EXPECT_EQ(store.ReadString("item2", "qnt", ""), "5") << "B keeps its quantity";
    EXPECT_EQ(ItemTags(store, "2"), QStringList{"x"}) << "B keeps its tags";
    // The count alone would allow number 2, but the highest section already has the largest int.
    SetFileText("[global]\nqnt=1\n[item2147483647]\nname=Z\n");
    EXPECT_THROW(SaveNewItem(store, "New", "1", "n"), OperationError)
        << "no number is left after the highest section";
}

// What an edit leaves is read back by the reference reader: the filter's entries, the rows
// under "Все" and under the edited tag, and every [tags] key, hidden ones included.
TEST_F(CatalogueEditsTest, AnEditLeavesTheFileMeaningWhatTheWindowsShowed) {
    struct Case {
        const char* behaviour;
        QString text;
        std::function<void(IniStore&)> edit;
        QStringList entries;                   // the filter after the edit
        QStringList rows;                      // "name quantity number" under "Все"
        std::map<QString, QString> tags;       // every [tags] key after the edit
        std::optional<QString> listedUnderTag; // a tag whose items are listed: the new item
    };
    // The inner lambda outlives this call. It copies only the pointer, which is enough because the
    // callers pass string literals.
    const auto addWith = [](const char* tagLine) {
        return [tagLine](IniStore& store) {
            SaveNewItem(store, "Новый", "1", QString::fromUtf8(tagLine));
        };
    };
    // A new tag takes the number that the count gives, with a count below zero taken as 0, and
    // keys hidden at or above it move up. With tagsqnt=1, tag0=a, tag1=b and tag2=c, adding x and
    // y writes tag1 and tag2 and moves b and c to tag3 and tag4. The count becomes 3, so b and c
    // stay out of the filter. A gap below the count is not filled: it shows as "Ошибка".
    const Case cases[] = {
        {"a deleted item's replacement without a name stays listed as 0",
         "[global]\nqnt=2\n[item1]\nnum=1\nname=A\nqnt=1\n[item2]\nnum=2\nqnt=5\n",
         [](IniStore& store) { DeleteItem(store, 1, store.SectionDigest("item1")); },
         {"Все"},
         {"0 5 1"},
         {},
         std::nullopt},
        {"an empty tag is registered where the global list has a gap",
         "[global]\nqnt=0\ntagsqnt=2\n[tags]\ntag1=a\n",
         addWith(""),
         {"Все", "Ошибка", "a", ""},
         {"Новый 1 1"},
         {{"tag1", "a"}, {"tag2", ""}},
         QString()},
        {"a new tag after a global count below zero is tag0",
         "[global]\nqnt=0\ntagsqnt=-1\n",
         addWith("a"),
         {"Все", "a"},
         {"Новый 1 1"},
         {{"tag0", "a"}},
         QStringLiteral("a")},
        {"a new tag does not write over a global tag the count hides",
         "[global]\nqnt=0\ntagsqnt=1\n[tags]\ntag0=a\ntag1=b\n",
         addWith("c"),
         {"Все", "a", "c"},
         {"Новый 1 1"},
         {{"tag0", "a"}, {"tag1", "c"}, {"tag2", "b"}},
         QStringLiteral("c")},
        {"hidden tags stay hidden as the list grows over them",
         "[global]\nqnt=0\ntagsqnt=1\n[tags]\ntag0=a\ntag1=b\ntag2=c\n",
         addWith("x, y"),
         {"Все", "a", "x", "y"},
         {"Новый 1 1"},
         {{"tag0", "a"}, {"tag1", "x"}, {"tag2", "y"}, {"tag3", "b"}, {"tag4", "c"}},
         QStringLiteral("y")},
        {"a global count below zero hides tag0, which moves out of the new tag's way",
         "[global]\nqnt=0\ntagsqnt=-3\n[tags]\ntag0=a\n",
         addWith("b"),
         {"Все", "b"},
         {"Новый 1 1"},
         {{"tag0", "b"}, {"tag1", "a"}},
         QStringLiteral("b")},
        // A vertical tab is no blank to a reader: "\vtagsqnt" is a key of its own, which the
        // global count written into [global] must not shadow.
        {"a [tags] of repeated keys and lines without \"=\" keeps every text",
         "[global]\nqnt=0\ntagsqnt22\n[tags]\ntag0=Оружие\ntagМеч\nqnt=1\n\vtagsqnt=1 \n"
         "tag0=Броня\nta\nБроня\n",
         addWith("редкое, оружие"),
         {"Все", "редкое", "оружие"},
         {"Новый 1 1"},
         {{"tag0", "редкое"},
          {"tag1", "оружие"},
          {"tag2", "Оружие"},
          {"qnt", "1"},
          {"\vtagsqnt", "1 "}},
         QStringLiteral("оружие")},
    };
    for (const Case& c : cases) {
        SetFileText(c.text);
        c.edit(store);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.behaviour;
        // The raw bytes are parsed apart from store, whose reader could share a mistake with its
        // writer.
        const ReferenceCatalogue after(file.readAll());
        EXPECT_EQ(after.TagEntries(), c.entries) << c.behaviour;
        // Each row becomes one string: "0 5 1" is name 0, quantity 5, number 1.
        QStringList rows;
        for (const ReferenceCatalogue::Row& row : after.Listing(0))
            rows << row.name + " " + row.quantity + " " + row.number;
        EXPECT_EQ(rows, c.rows) << c.behaviour;
        // KeyNames is asked without naming a section, so Value decides which keys stand in [tags].
        // The map sorts them, so their order in the file is not compared.
        std::map<QString, QString> tags;
        for (const QString& key : after.KeyNames())
            if (const std::optional<QString> value = after.Value("tags", key))
                tags[key] = *value;
        EXPECT_EQ(tags, c.tags) << c.behaviour;
        // An optional holding an empty string still counts as set, so the empty tag is looked up
        // too; only nullopt skips this part.
        if (c.listedUnderTag) {
            QStringList names;
            for (const ReferenceCatalogue::Row& row : after.ListingOfTag(*c.listedUnderTag))
                names << row.name;
            EXPECT_EQ(names, QStringList{"Новый"})
                << c.behaviour << ": the new item is found under its tag";
            const qsizetype entry = after.TagEntries().lastIndexOf(*c.listedUnderTag);
            EXPECT_GE(entry, 1) << c.behaviour << ": the tag is an entry of the filter";
            // The index is -1 for a tag that is absent and 0 for "Все", which lists all items;
            // neither may reach Listing as if it were the tag's entry.
            if (entry >= 1) {
                EXPECT_EQ(after.Listing(static_cast<int>(entry)).size(), std::size_t{1})
                    << c.behaviour << ": the tag's filter entry lists the new item";
            }
        }
    }
}
