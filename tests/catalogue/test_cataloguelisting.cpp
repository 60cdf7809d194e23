#include "cataloguelisting.h"

#include "ansicodec.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    QTemporaryDir dir_;
    std::unique_ptr<IniStore> store_;
};

std::vector<QString> Numbers(const std::vector<ItemRow>& rows) {
    std::vector<QString> numbers;
    for (const ItemRow& row : rows)
        numbers.push_back(row.number);
    return numbers;
}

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

} // namespace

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
    const ItemRow third = ListItems(catalogue.Store(), 0)[2];
    EXPECT_EQ((std::vector<QString>{third.name, third.quantity, third.number}),
              (std::vector<QString>{"Кинжал", "много", "3"}));
    EXPECT_EQ(third.itemNo, 3);
    EXPECT_EQ(third.digest, catalogue.Store().SectionDigest("item3"));
    EXPECT_NE(third.digest, catalogue.Store().SectionDigest("item2"));
}

TEST(CatalogueListing, MissingKeysReadAsTheirDefaults) {
    const Catalogue catalogue(R"([global]
qnt=2
tagsqnt=2
[tags]
tag0=Полученный
[item1]
tagsqnt=1
[item2]
num=2
tagsqnt=2
tag0=Заданный
)");
    EXPECT_EQ(TagEntries(catalogue.Store()), (QStringList{"Все", "Полученный"}))
        << "a count beyond the keys of [tags] is cut to them";
    const ItemRow first = ListItems(catalogue.Store(), 0)[0];
    EXPECT_EQ((std::vector<QString>{first.name, first.quantity, first.number}),
              (std::vector<QString>{"0", "0", "0"}));
    EXPECT_EQ(Numbers(ListItems(catalogue.Store(), 1)), (std::vector<QString>{"0", "2"}))
        << "a missing item tag reads \"Полученный\" and matches the stored tag of that text";
    EXPECT_TRUE(ItemCarriesTag(catalogue.Store(), 2, 1))
        << "the missing wanted tag reads \"Заданный\" and matches item 2's tag of that text";
    EXPECT_FALSE(ItemCarriesTag(catalogue.Store(), 1, 1))
        << "two missing keys never match each other";
}

TEST(CatalogueListing, HostileCountsAreBoundedByWhatTheFileHolds) {
    const Catalogue catalogue(R"([global]
qnt=2000000000
tagsqnt=2000000000
[tags]
tag0=оружие
[item1]
num=1
name=Меч
tagsqnt=2000000000
tag0=оружие
)");
    EXPECT_EQ(TagEntries(catalogue.Store()), (QStringList{"Все", "оружие"}));
    const auto all = ListItems(catalogue.Store(), 0);
    EXPECT_EQ(all.size(), 3u) << "no more items than the file has sections";
    EXPECT_EQ(Numbers(ListItems(catalogue.Store(), 1)), std::vector<QString>{"1"});
}
