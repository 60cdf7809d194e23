/*
 * Checks which filter entries and item rows are read from a catalogue, by writing ini text into a
 * temporary directory and opening an IniStore on it. Some tests compare TagEntries and ListItems
 * with results written out by hand. Others hand the same bytes to ReferenceCatalogue and require
 * both readers to agree under every filter entry, and also check that CatalogueIndex gives the
 * same lists turned around by item. The last test edits through one store and compares it after
 * each edit with a store newly opened on the same path. In the filter, entry 0 is "Все" and entry
 * n stands for key tag(n-1) of [tags], so a gap in the keys must not shift the later entries.
 */
#include "cataloguelisting.h"

#include "ansicodec.h"
#include "catalogueedits.h"
#include "catalogueindex.h"
#include "referencecatalogue.h"
#include "storedtext.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// A store on a temporary catalogue holding the given UTF-8 text (stored as Windows-1251).
class Catalogue {
public:
    explicit Catalogue(const QString& text) {
        QFile file(dir_.filePath("itembase.ini"));
        if (file.open(QIODevice::WriteOnly))
            file.write(ToAnsi(text));
        store_ = std::make_unique<IniStore>(dir_.filePath("itembase.ini"));
    }
    const IniStore& Store() const { return *store_; }

private:
    // Declared before the store because members are destroyed in reverse order: the store goes
    // first, and only then does QTemporaryDir delete the directory the store's file lies in.
    QTemporaryDir dir_;
    std::unique_ptr<IniStore> store_;
};

// The row order is kept, so a comparison with a list of numbers checks the order of the rows as
// well as which ones are there.
std::vector<QString> Numbers(const std::vector<ItemRow>& rows) {
    std::vector<QString> numbers;
    for (const ItemRow& row : rows)
        numbers.push_back(row.number);
    return numbers;
}

// Each item tests one rule of matching. For "оружие" only items 1 and 4 count: item 2 has the text
// under tag0 but a tagsqnt of 0, and item 3 spells it with a capital letter. Item 4 carries it at
// position 1, so looking at tag0 alone would miss it. Nobody carries "забытое", and item 3's
// quantity is a word, to show that it comes through as text.
const char* const kFourItems = R"([global]
qnt=4
tagsqnt=3
[tags]
tag0=оружие
tag1=редкое
tag2=забытое
[item1]
num=1
name=Меч
qnt=2
tagsqnt=2
tag0=оружие
tag1=редкое
[item2]
num=2
name=Щит
qnt=1
tagsqnt=0
tag0=оружие
[item3]
num=3
name=Кинжал
qnt=много
tagsqnt=1
tag0=Оружие
[item4]
num=4
name=Лук
qnt=3
tagsqnt=2
tag0=редкое
tag1=оружие
)";

// The entries and the rows under every entry of the filter are what the reference reader
// makes of the same text, stored in Windows-1251 and in UTF-16LE; and each row's digest is
// its section's.
void ExpectListingsAsReferenceReads(const std::string& caseName, const QString& text) {
    for (const QByteArray& bytes : {StoredAnsi(text), StoredUtf16(text)}) {
        // The bytes FF FE at the start are the UTF-16LE byte order mark, so a failure message
        // tells which of the two encodings was being read.
        const std::string name = caseName + (bytes.startsWith("\xFF\xFE") ? " (UTF-16LE)" : "");
        QTemporaryDir dir;
        QFile file(dir.filePath("itembase.ini"));
        // A failed ASSERT returns from this helper only, so the calling test goes on with its next
        // case.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // QFile buffers what is written, so it has to be closed before the store opens the same
        // path; otherwise the end of the text might not be on disk yet.
        file.close();
        const IniStore store(file.fileName());
        const ReferenceCatalogue reference(bytes);
        const QStringList entries = reference.TagEntries();
        EXPECT_EQ(TagEntries(store), entries) << name;
        // The range goes one step past the list at both ends: -1 means nothing selected, and
        // entries.size() is the first index with no entry. With the entries "Все" and "a" the loop
        // runs over -1, 0, 1 and 2.
        for (int entry = -1; entry <= entries.size(); ++entry) {
            std::vector<ReferenceCatalogue::Row> rows;
            for (const ItemRow& row : ListItems(store, entry)) {
                rows.push_back({row.name, row.quantity, row.number, row.itemNo});
                // The reference's row has no digest to compare, so the digest is checked against
                // the store's own answer for the section the row names.
                EXPECT_EQ(row.digest, store.SectionDigest(ItemSection(row.itemNo)))
                    << name << ", item " << row.itemNo;
            }
            EXPECT_EQ(rows, reference.Listing(entry)) << name << ", entry " << entry;
        }
        // Every entry's listing turned around: for each item, the entries that list it.
        std::map<int, std::vector<std::uint32_t>> expected;
        // Starts at 1 because entry 0 lists items whatever their tags. Entries are visited in
        // rising order, so each item's vector comes out sorted, and an item listed under no tag
        // entry gets no key in the map.
        for (int entry = 1; entry < entries.size(); ++entry)
            for (const ReferenceCatalogue::Row& row : reference.Listing(entry))
                expected[row.itemNo].push_back(static_cast<std::uint32_t>(entry));
        const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store);
        // An ASSERT, not an EXPECT, because the pointer is dereferenced below.
        ASSERT_TRUE(index) << name;
        const CatalogueIndex::EntriesByPosition lists =
            index->EntriesOfPositions(static_cast<int>(entries.size()));
        // The array of starts holds one offset more than there are listed positions, so that
        // start[p + 1] can be read for the last position too. The loop below relies on this size.
        ASSERT_EQ(lists.start.size(), std::size_t{index->ListedCount()} + 1) << name;
        std::map<int, std::vector<std::uint32_t>> made;
        // Position p owns the entries from start[p] up to, but not including, start[p + 1]. With
        // starts 0, 2, 2, 3, position 0 has two entries, position 1 none and position 2 one. Empty
        // ranges are skipped because the expected map has no key for such items, and an empty
        // vector under a key would make the maps differ.
        for (std::uint32_t p = 0; p < index->ListedCount(); ++p)
            if (lists.start[p] < lists.start[p + 1])
                made[index->Listed(p).itemNo].assign(
                    lists.entries.begin() + static_cast<std::ptrdiff_t>(lists.start[p]),
                    lists.entries.begin() + static_cast<std::ptrdiff_t>(lists.start[p + 1]));
        EXPECT_EQ(made, expected) << name;
    }
}

// Items whose values lie more than 64 KiB of lines below their header, between items whose
// values lie just below theirs.
std::string FarValues() {
    // The block ends up at 70,004 bytes (1,892 lines of 37), which is more than the 65,536 that an
    // offset of two bytes can span. Item 1 has its name near the header and the rest behind one
    // block; item 2 has its name behind one block and the rest behind three; item 3 has only its
    // quantity far away.
    std::string lines;
    while (lines.size() < 70'000)
        lines += "; a comment line that no reader sees\n";
    return "[global]\nqnt=3\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nname=A\n" + lines +
           "qnt=1\ntagsqnt=1\ntag0=a\n[item2]\n" + lines + "name=B\n" + lines + lines +
           "qnt=2\nnum=2\ntagsqnt=1\ntag0=a\n[item3]\nnum=3\nname=C\n" + lines + "qnt=3\n";
}

// More tag texts than two bytes number: item1 carries 70,000 of them (the even ones), and the
// items after it carry texts it carried, the first beyond two bytes among them, and new ones.
std::string ManyTagTexts() {
    // Item 1 carries "t 0", "t 2" and so on up to "t 139998"; "t 131070" is its tag65535. Odd
    // numbers are never among them: "t 5" is first carried by item 2 and "t 1" by item 3, while "t
    // 3" is in the filter but carried by no item, so its listing must be empty.
    std::string text = "[global]\nqnt=3\ntagsqnt=7\n[tags]\ntag0=t 4\ntag1=t 139998\n"
                       "tag2=t 5\ntag3=t 131070\ntag4=t 1\ntag5=t 0\ntag6=t 3\n"
                       "[item1]\nname=A\ntagsqnt=70000\n";
    for (int k = 0; k < 70'000; ++k)
        text += "tag" + std::to_string(k) + "=t " + std::to_string(2 * k) + "\n";
    return text + "[item2]\nname=B\ntagsqnt=3\ntag0=t 139998\ntag1=t 4\ntag2=t 5\n"
                  "[item3]\nname=C\ntagsqnt=2\ntag0=t 131070\ntag1=t 1\n";
}

} // namespace

// No file is ever written at the path. The filter must still offer "Все", and entry 1, which then
// lies past the end of the list, must give no rows.
TEST(CatalogueListing, AMissingCatalogueListsNothing) {
    QTemporaryDir dir;
    const IniStore store(dir.filePath("itembase.ini"));
    EXPECT_EQ(TagEntries(store), QStringList{"Все"});
    EXPECT_TRUE(ListItems(store, 0).empty());
    EXPECT_TRUE(ListItems(store, 1).empty());
}

TEST(CatalogueListing, TheFilterFollowsTheSelectedEntrysPosition) {
    const Catalogue catalogue(kFourItems);
    EXPECT_EQ(TagEntries(catalogue.Store()), (QStringList{"Все", "оружие", "редкое", "забытое"}));
    struct Case {
        const char* name;
        int selectedEntry;
        std::vector<QString> numbers;
    };
    const Case cases[] = {
        {"nothing selected lists every item", -1, {"1", "2", "3", "4"}},
        {"\"Все\" lists every item", 0, {"1", "2", "3", "4"}},
        {"a tag in any position, compared exactly, ignoring keys beyond the count", 1, {"1", "4"}},
        {"second tag", 2, {"1", "4"}},
        {"a tag nobody carries", 3, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Numbers(ListItems(catalogue.Store(), c.selectedEntry)), c.numbers) << c.name;
    // Index 2 is item 3 because entry 0 lists all four items in the order of their numbers.
    const ItemRow third = ListItems(catalogue.Store(), 0)[2];
    EXPECT_EQ((std::vector<QString>{third.name, third.quantity, third.number}),
              (std::vector<QString>{"Кинжал", "много", "3"}));
    EXPECT_EQ(third.itemNo, 3);
    EXPECT_EQ(third.digest, catalogue.Store().SectionDigest("item3"));
    // Without this second check, a digest that came out the same for every section would pass.
    EXPECT_NE(third.digest, catalogue.Store().SectionDigest("item2"));
}

// A missing tag reads differently depending on who asks. In the filter's list it shows as
// "Ошибка", as the wanted tag it reads "Заданный", and as an item's own tag below its count it
// reads "Полученный". The text gives global tag0 and the items' tags just these words, so that the
// defaults can be seen to match or not. Global tag2 lies beyond the count of 2 and makes no entry.
TEST(CatalogueListing, MissingKeysReadAsTheirDefaults) {
    const Catalogue catalogue(R"([global]
qnt=2
tagsqnt=2
[tags]
tag0=Полученный
tag2=Заданный
[item1]
tagsqnt=2
tag1=что-то
[item2]
num=2
tagsqnt=2
tag0=Заданный
)");
    EXPECT_EQ(TagEntries(catalogue.Store()), (QStringList{"Все", "Полученный", "Ошибка"}));
    const ItemRow first = ListItems(catalogue.Store(), 0)[0];
    EXPECT_EQ((std::vector<QString>{first.name, first.quantity, first.number}),
              (std::vector<QString>{"0", "0", "0"}));
    EXPECT_EQ(Numbers(ListItems(catalogue.Store(), 1)), (std::vector<QString>{"0", "2"}))
        << "item 1's missing tag0 and item 2's missing tag1 read \"Полученный\"";
    // The last argument is the number in the key, not the position in the filter: 1 means tag1 of
    // [tags], which the filter shows as entry 2.
    EXPECT_TRUE(ItemCarriesTag(catalogue.Store(), 2, 1))
        << "the missing wanted tag reads \"Заданный\" and matches item 2's tag of that text";
    EXPECT_FALSE(ItemCarriesTag(catalogue.Store(), 1, 1))
        << "two missing keys never match each other";
}

// Gaps are treated differently in the two lists. A missing item section gives no row, while a
// missing key in [tags] still gives an entry, so that "c" under tag2 stays at entry 3. A count
// above the highest number present stops there: qnt=9 with items 1 and 2 gives two rows. A count
// below it cuts the rest off, so tagsqnt=1 hides an item's tag1.
TEST(CatalogueListing, CountsStopAtTheHighestEntryPresent) {
    struct Case {
        const char* name;
        const char* text;
        QStringList entries;
        std::vector<QString> all;
        // The rows under entry 1, which stands for tag0. Where the filter holds only "Все", that
        // index is past its end and the list is empty.
        std::vector<QString> underSecondEntry;
    };
    const Case cases[] = {
        {"a hand-deleted item is no row and hides no item",
         "[global]\nqnt=3\ntagsqnt=2\n[tags]\ntag0=a\ntag1=b\n"
         "[item1]\nnum=1\ntagsqnt=1\ntag0=a\n[item3]\nnum=3\ntagsqnt=1\ntag0=a\n",
         {"Все", "a", "b"},
         {"1", "3"},
         {"1", "3"}},
        {"a missing tag1 leaves tag2 selectable",
         "[global]\nqnt=1\ntagsqnt=3\n[tags]\ntag0=a\ntag2=c\n"
         "[item1]\nnum=1\ntagsqnt=3\ntag0=a\ntag2=c\n",
         {"Все", "a", "Ошибка", "c"},
         {"1"},
         {"1"}},
        {"counts beyond the highest entry stop there",
         "[global]\nqnt=9\ntagsqnt=9\n[tags]\ntag0=a\ntag1=b\n"
         "[item1]\nnum=1\ntagsqnt=9\ntag1=a\n[item2]\nnum=2\ntagsqnt=0\ntag0=a\n",
         {"Все", "a", "b"},
         {"1", "2"},
         {"1"}},
        {"entries above the stored counts are not listed",
         "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=a\ntag1=b\n"
         "[item1]\nnum=1\ntagsqnt=1\ntag0=b\ntag1=a\n[item2]\nnum=2\ntagsqnt=1\ntag0=a\n",
         {"Все", "a"},
         {"1"},
         {}},
        {"numbers with leading zeros are other names",
         "[global]\nqnt=2\n[item01]\nnum=1\n[item02]\nnum=2\n",
         {"Все"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        const Catalogue catalogue(QString::fromUtf8(c.text));
        EXPECT_EQ(TagEntries(catalogue.Store()), c.entries) << c.name;
        EXPECT_EQ(Numbers(ListItems(catalogue.Store(), 0)), c.all) << c.name;
        EXPECT_EQ(Numbers(ListItems(catalogue.Store(), 1)), c.underSecondEntry) << c.name;
    }
}

TEST(CatalogueListing, HostileCountsAreBoundedByWhatTheFileHolds) {
    struct Case {
        const char* name;
        const char* text;
        // Includes "Все", so a single tag makes 2.
        size_t entries;
        size_t rows;
    };
    const Case cases[] = {
        {"huge counts over one item",
         "[global]\nqnt=2000000000\ntagsqnt=2000000000\n[tags]\ntag0=a\n"
         "[item1]\nnum=1\ntagsqnt=2000000000\ntag0=a\n",
         2, 1},
        // Gaps in the global list show as entries, but a few bytes must not ask for billions.
        {"huge numbers present",
         "[global]\nqnt=2000000000\ntagsqnt=2000000000\n[tags]\ntag1999999999=a\n"
         "[item2000000000]\ntagsqnt=2000000000\ntag1999999999=a\n",
         1 + 65536, 1},
    };
    for (const Case& c : cases) {
        const Catalogue catalogue(QString::fromUtf8(c.text));
        EXPECT_EQ(TagEntries(catalogue.Store()).size(), c.entries) << c.name;
        EXPECT_EQ(ListItems(catalogue.Store(), 0).size(), c.rows) << c.name;
        // Only an upper bound, since this test is about how much is produced; which items match a
        // tag is left to the other tests.
        EXPECT_LE(ListItems(catalogue.Store(), 1).size(), c.rows) << c.name;
    }
}

// Rows come in order of item number, not in file order: [item50] stands before [item1], yet the
// rows are 1, 50. In the case with tag2147483647, the largest value of a 32-bit int, the item's
// tag0 is missing below its count, so it reads "Полученный" and matches the global tag. In the
// last case only item 2 has such a gap (tag1): item 1 has both its tags, and item 3's count of 0
// means that none is looked at.
TEST(CatalogueListing, VisitsThePresentItemSectionsUpToTheCount) {
    struct Case {
        const char* name;
        const char* text;
        QStringList entries;
        std::vector<QString> all;
        std::vector<QString> underFirstEntry;
    };
    const Case cases[] = {
        {"a count far above the file's lines still reaches its last section",
         "[global]\nqnt=50\n[item50]\nnum=50\nname=B\n[item1]\nnum=1\nname=A\n",
         {"Все"},
         {"1", "50"},
         {}},
        {"a section above the count is not listed",
         "[global]\nqnt=1\n[item1]\nnum=1\n[item2]\nnum=2\nname=B\nqnt=5\n",
         {"Все"},
         {"1"},
         {}},
        {"a count below zero lists nothing", "[global]\nqnt=-1\n[item1]\nnum=1\n", {"Все"}, {}, {}},
        {"counts with blanks and tabs after them",
         "[global]\nqnt=2 \t\ntagsqnt=1\t\n[tags]\ntag0=a\n[item1]\nnum=1\ntagsqnt=1 \ntag0=a\n"
         "[item2]\nnum=2\n",
         {"Все", "a"},
         {"1", "2"},
         {"1"}},
        {"a tag key at the largest position",
         "[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=Полученный\ntag2147483647=x\n"
         "[item1]\nnum=1\ntagsqnt=2147483647\ntag2147483647=x\n",
         {"Все", "Полученный"},
         {"1"},
         {"1"}},
        {"a section and a key cut short at the end of the file",
         "[item3\ntag2147483647=",
         {"Все"},
         {},
         {}},
        {"a missing tag below the item's count matches a global \"Полученный\"",
         "[global]\nqnt=3\ntagsqnt=1\n[tags]\ntag0=Полученный\n"
         "[item1]\nnum=1\ntagsqnt=2\ntag0=a\ntag1=b\n[item2]\nnum=2\ntagsqnt=3\ntag0=a\ntag2=c\n"
         "[item3]\nnum=3\ntagsqnt=0\n",
         {"Все", "Полученный"},
         {"1", "2", "3"},
         {"2"}},
    };
    for (const Case& c : cases) {
        const Catalogue catalogue(QString::fromUtf8(c.text));
        EXPECT_EQ(TagEntries(catalogue.Store()), c.entries) << c.name;
        EXPECT_EQ(Numbers(ListItems(catalogue.Store(), 0)), c.all) << c.name;
        EXPECT_EQ(Numbers(ListItems(catalogue.Store(), 1)), c.underFirstEntry) << c.name;
    }
}

// Whole catalogues of awkward shapes, in both stored encodings: the rows under every entry of
// the filter, and the entries, are what the reference reader makes of the same bytes.
// A [tags] key beyond the filter's last entry is listed under none, yet makes every entry
// up to the last one, also once a save has brought what the store knows up to the file.
TEST(CatalogueListing, ATagBeyondTheLastEntryKeepsEveryEntryBeforeIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[global]\r\nqnt=2\r\ntagsqnt=100000\r\n[tags]\r\ntag0=a\r\ntag70000=b\r\n"
               "[item1]\r\nnum=1\r\ntagsqnt=1\r\ntag0=a\r\n"
               "[item2]\r\nnum=2\r\ntagsqnt=1\r\ntag0=b\r\n");
    file.close();
    IniStore store(path);
    // Run once before and once after the save with the same expectations. Being a lambda, it
    // confines a failed ASSERT to itself, and the size check has to be one because the lines after
    // it index up to 65536.
    const auto expectEntries = [&](const std::string& when) {
        const QStringList entries = TagEntries(store);
        // The key tag70000 and the count of 100000 both exceed the limit of 65,536 tag entries,
        // and "Все" adds one. The last valid index is therefore 65536, standing for tag65535. Item
        // 2's tag "b" is known only from tag70000, so no entry lists that item.
        ASSERT_EQ(entries.size(), 1 + 65536) << when;
        EXPECT_EQ(entries[1], "a") << when;
        EXPECT_EQ(entries[2], "Ошибка") << when;
        EXPECT_EQ(entries[65536], "Ошибка") << when;
        EXPECT_EQ(Numbers(ListItems(store, 1)), (std::vector<QString>{"1"})) << when;
        EXPECT_TRUE(ListItems(store, 65536).empty()) << when;
    };
    expectEntries("as read");
    const ItemRow first = ListItems(store, 0).front();
    // The item keeps its tag "a", so entry 1 must list the same row as before; the number and
    // digest come from a listing made just before the save.
    SaveItem(store, first.itemNo, first.digest, "A", "5", "a");
    expectEntries("after a save");
}

// The cases hold only text, because ReferenceCatalogue works out the expected rows. A new shape
// needs no expected values, but the reference reader has to handle it correctly.
TEST(CatalogueListing, EveryFilterListsWhatTheReferenceReads) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"a hand-deleted section below the count",
         "[global]\nqnt=3\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nname=A\ntagsqnt=1\ntag0=a\n"
         "[item3]\nname=C\ntagsqnt=1\ntag0=a\n"},
        {"counts with blanks and tabs around them",
         "[global]\nqnt= 2\t\ntagsqnt=2 \n[tags]\ntag0=Оружие\ntag1=Броня\n"
         "[item1]\nname=Меч\ntagsqnt=1 \ntag0=Оружие\ntag1=Броня\n[item2]\nname=Щит\ntagsqnt=\t2\n"
         "tag0=x\ntag1=Броня\n"},
        {"hexadecimal counts", "[global]\nqnt=$2\ntagsqnt=0x1\n[tags]\ntag0=a\n"
                               "[item1]\nname=A\ntagsqnt=x1\ntag0=a\n[item2]\nname=B\n"},
        {"sections out of order, names in capitals and with blanks",
         "[ITEM2]\nNAME=B\n TagsQnt =1\nTAG0=a\n[ global ]\nQnt=2\ntagsqnt=1\n[Tags]\nTag0=a\n"
         "[item1]\nname=A\n"},
        {"second copies of sections and keys",
         "[global]\nqnt=1\nqnt=2\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nname=A\nname=A2\n"
         "tagsqnt=1\ntag0=b\ntag0=a\n[item1]\nname=A3\n[global]\nqnt=9\n"},
        {"a missing tag below the item's count meets a global \"Полученный\"",
         "[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=Полученный\ntag2=Заданный\n"
         "[item1]\ntagsqnt=2\ntag1=что-то\n[item2]\ntagsqnt=2\ntag0=Заданный\ntag1=Заданный\n"},
        {"a count far above the file's lines",
         "[global]\nqnt=50\n[item50]\nname=Z\n[item1]\nname=A\n[item51]\nname=beyond\n"},
        {"counts below zero", "[global]\nqnt=-1\ntagsqnt=-1\n[tags]\ntag0=a\n[item1]\nname=A\n"},
        {"an item's count below zero before its tags",
         "[global]\nqnt=2\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nname=A\ntagsqnt=-1\ntag0=a\n"
         "[item2]\nname=B\ntagsqnt=1\ntag0=a\n"},
        {"values with blanks and leading-zero names",
         "[global]\nqnt=2\ntagsqnt=1\n[tags]\ntag0= a \n[item1]\nname= A \nqnt= 1 \ntagsqnt=1\n"
         "tag0= a \n[item02]\nname=not an item\n[item2]\nname=B\ntagsqnt=1\ntag00= a \n"},
        {"an item carrying a tag twice, and tag keys out of order",
         "[global]\nqnt=3\ntagsqnt=2\n[tags]\ntag1=b\ntag0=a\n[item1]\nname=A\ntag1=a\n"
         "tagsqnt=2\ntag0=a\n[item2]\ntag2=b\ntagsqnt=3\ntag0=b\ntag1=b\n[item3]\ntagsqnt=1\n"
         "tag1=a\n"},
        {"tag keys out of order after the item's count",
         "[global]\nqnt=2\ntagsqnt=3\n[tags]\ntag0=a\ntag1=b\ntag2=c\n[item1]\nname=A\n"
         "tagsqnt=3\ntag2=c\ntag0=a\ntag2=x\ntag1=b\n[item2]\nname=B\ntagsqnt=2\ntag1=b\n"
         "TAG1=c\ntag0=a\ntag5=c\n"},
        {"item sections in no order, one above the count",
         "[item3]\nname=C\ntagsqnt=1\ntag0=a\n[item1]\nname=A\ntagsqnt=1\ntag0=a\n"
         "[item7]\nname=G\ntagsqnt=1\ntag0=a\n[global]\nqnt=4\ntagsqnt=1\n[tags]\ntag0=a\n"
         "[item2]\nname=B\ntagsqnt=1\ntag0=a\n[item0]\nname=zero\ntagsqnt=1\ntag0=a\n"},
        {"a second copy of [tags] and names in other case",
         "[global]\nqnt=2\ntagsqnt=2\n[TAGS]\nTAG0=Ж\n[tags]\ntag0=x\ntag1=ж\n[ITEM1]\nNAME=A\n"
         "TAGSQNT=1\nTAG0=Ж\n[Item2]\nNaMe=B\nTagsQnt=1\nTag0=ж\n"},
        {"comments and lines that are no keys",
         "[global]\nqnt=1\n;tagsqnt=5\n[item1]\n;name=hidden\nname\nname=A\n"},
    };
    for (const Case& c : cases)
        ExpectListingsAsReferenceReads(c.name, QString::fromUtf8(c.text));
    ExpectListingsAsReferenceReads("values far below their header",
                                   QString::fromStdString(FarValues()));
    ExpectListingsAsReferenceReads("more tag texts than two bytes number",
                                   QString::fromStdString(ManyTagTexts()));
}

// Tags are compared as reads give them: cut to 2047 characters, so two tags that differ only
// beyond that are one tag, and a Cyrillic tag in UTF-16LE is as long in characters as in
// Windows-1251.
TEST(CatalogueListing, LongTagsCompareAsReadsCutThem) {
    // Exactly as long as a read can return. The two longer tags add different endings to it, so
    // after the cut both equal it, and items 1 and 2 belong under tag0 as well as tag1. Item 3's
    // tag is one character shorter and must match neither.
    const QString cut(2047, u'ж');
    const QString longTag = cut + QStringLiteral("сверх");
    const QString otherLongTag = cut + QStringLiteral("иное");
    // The symbol takes two UTF-16 units, which makes 2,048 in all, so a cut at 2,047 falls between
    // its halves. Item 4 ends in the neighbouring symbol, which has the same first half and
    // differs only in the second, so in UTF-16LE the two tags are equal once cut.
    const QString pairCut = QString(2046, u'x') + QString::fromUtf8("\U0001F5E1");
    const QString text =
        "[global]\nqnt=5\ntagsqnt=3\n[tags]\ntag0=" + longTag + "\ntag1=" + cut +
        "\ntag2=" + pairCut + "\n[item1]\nname=A\ntagsqnt=1\ntag0=" + otherLongTag +
        "\n[item2]\nname=B\ntagsqnt=1\ntag0=" + cut +
        "\n[item3]\nname=C\ntagsqnt=1\ntag0=" + cut.left(2046) +
        "\n[item4]\nname=D\ntagsqnt=1\ntag0=" + QString(2046, u'x') +
        QString::fromUtf8("\U0001F5E2") + "\n[item5]\nname=E\ntagsqnt=1\ntag0=" + pairCut + "\n";
    ExpectListingsAsReferenceReads("long tags", text);
}

// A store that lists its catalogue, then saves into it, brings what it knows up to the file
// written (without reading the whole file again): every listing it then gives is the one a
// store reading the file afresh gives, after each kind of edit, for files of every shape and
// for a large, mapped file.
TEST(CatalogueListing, AfterEveryEditTheListingIsWhatAFreshReadingLists) {
    // Three of the texts end without a line break, so an edit that adds lines at the end of the
    // file meets an unfinished last line. Others have sections out of order, second copies of
    // sections and keys, or gaps, which an edit must leave reading the same way.
    const std::string texts[] = {
        FarValues(),
        ManyTagTexts(),
        kFourItems,
        "[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=Полученный\ntag2=Заданный\n"
        "[item1]\nname=A\ntagsqnt=2\ntag1=что-то\n[item2]\nname=B\ntagsqnt=2\ntag0=Заданный\n"
        "tag1=Заданный",
        "[item3]\nname=C\ntagsqnt=1\ntag0=a\n[item1]\nname=A\ntagsqnt=1\ntag0=a\n"
        "[item7]\nname=G\ntagsqnt=1\ntag0=a\n[global]\nqnt=4\ntagsqnt=1\n[tags]\ntag0=a\n"
        "[item2]\nname=B\ntagsqnt=1\ntag0=a\n[item0]\nname=zero\ntagsqnt=1\ntag0=a\n",
        "[global]\nqnt=1\nqnt=2\ntagsqnt=1\n[tags]\ntag0=a\n[item1]\nname=A\nname=A2\n"
        "tagsqnt=1\ntag0=b\ntag0=a\n[item1]\nname=A3\n[global]\nqnt=9\n",
        "[ITEM2]\nNAME=B\n TagsQnt =1\nTAG0=a\n[ global ]\nQnt=2\ntagsqnt=1\n[Tags]\nTag0=a\n"
        "[item1]\nname=A",
        "[global]\nqnt=1\n[item1]\nname=Один",
    };
    using Edit = std::function<void(IniStore&)>;
    // The listing is made anew on each call, so the number and digest belong to the file as the
    // earlier edits left it. The row is returned by value, since the listing it comes from is gone
    // after the call. front() and back() need at least one row, which the loop below checks before
    // each edit.
    const auto first = [](const IniStore& store) { return ListItems(store, 0).front(); };
    const auto last = [](const IniStore& store) { return ListItems(store, 0).back(); };
    // The edits run in this order on one store and one file, each starting from what the one
    // before left. A mistake in updating the store's knowledge can therefore show up in a later
    // step too.
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"an item saved with new tags",
         [&](IniStore& store) {
             const ItemRow row = first(store);
             SaveItem(store, row.itemNo, row.digest, "Новое имя", "7", "оружие, новое, a");
         }},
        {"a new item",
         [](IniStore& store) { SaveNewItem(store, "Добавленный", "1", "редкое, ещё одно"); }},
        {"the first item deleted",
         [&](IniStore& store) {
             const ItemRow row = first(store);
             DeleteItem(store, row.itemNo, row.digest);
         }},
        {"the last item saved without tags",
         [&](IniStore& store) {
             const ItemRow row = last(store);
             SaveItem(store, row.itemNo, row.digest, "Последний", "0", "");
         }},
        {"an item written by hand below the last, with a tag",
         [](IniStore& store) {
             // The count in [global] is not raised here, so whether item5 gets a row depends on
             // the count at this point. The test does not care which: it asks only that the store
             // and a fresh reading agree.
             IniStore::Batch batch(store);
             store.WriteString("item5", "name", "Пятый");
             store.WriteString("item5", "tagsqnt", "1");
             store.WriteString("item5", "tag0", "a");
             batch.Commit();
         }},
        {"the last item deleted",
         [&](IniStore& store) {
             const ItemRow row = last(store);
             DeleteItem(store, row.itemNo, row.digest);
         }},
    };
    // Comment lines put before the first section change no listing, but they push every section
    // more than 300,000 bytes into the file.
    QByteArray padding;
    while (padding.size() < 300'000)
        padding += "; a comment line that no reader sees\r\n";
    for (const bool large : {false, true}) {
        for (const std::string& text : texts) {
            QTemporaryDir dir;
            const QString path = dir.filePath("itembase.ini");
            QFile file(path);
            const QByteArray bytes =
                (large ? padding : QByteArray()) + ToAnsi(QString::fromStdString(text));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            file.close();
            IniStore store(path);
            for (const auto& [what, edit] : edits) {
                // Listing here does two jobs. It makes the store learn the catalogue before the
                // edit, so that there is something to bring up to date, and it ends the edits for
                // this text once no item is left for them to take.
                if (ListItems(store, 0).empty())
                    break;
                edit(store);
                // Opened after the edit and used for this one comparison, so it can know only what
                // the file now holds.
                const IniStore fresh(path);
                const QStringList entries = TagEntries(fresh);
                // The first 30 bytes are enough to tell the texts apart and keep the generated
                // ones, of many thousands of bytes, out of the messages.
                const std::string context =
                    text.substr(0, 30) + (large ? " (large)" : "") + ", " + what;
                EXPECT_EQ(TagEntries(store), entries) << context;
                // The entry count comes from the fresh store, and the range again takes in -1 and
                // one index past the end, where both stores must agree as well.
                for (int entry = -1; entry <= entries.size(); ++entry)
                    EXPECT_EQ(ListItems(store, entry), ListItems(fresh, entry))
                        << context << ", entry " << entry;
            }
        }
    }
}
