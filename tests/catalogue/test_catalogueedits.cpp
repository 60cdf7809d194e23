#include "catalogueedits.h"

#include "ansicodec.h"
#include "cataloguelisting.h"
#include "operationerror.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class CatalogueEditsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");
    IniStore store{path};

    // The file's content as text, with its CR LF line ends shown as "\n".
    QString FileText() const {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<no file>");
        return FromAnsi(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    void SetFileText(const QString& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ToAnsi(QString(text).replace(u'\n', QStringLiteral("\r\n"))));
    }
    // Adds a new item the way the editor does: an add is pending, so the counter is one above
    // the stored count.
    void AddItem(const QString& name, const QString& quantity, const QString& tagLine) {
        const int counter = store.ReadInteger("global", "qnt", 0) + 1;
        ASSERT_EQ(SaveItem(store, counter, QString(), name, quantity, tagLine), SavedAs::NewItem);
    }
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
    EXPECT_EQ(JoinTagLine({}), QString());
}

TEST_F(CatalogueEditsTest, ANewItemIsWrittenKeyByKey) {
    AddItem("Меч", "2", "оружие");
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
    EXPECT_EQ(ItemTags(store, "2"), (QStringList{"a", "b", "a", "оружие", "Оружие"}));
    AddItem("Пустой", "", "");
    EXPECT_EQ(TagEntries(store).last(), QString()) << "an empty line registers one empty tag";
    EXPECT_EQ(ItemTags(store, "3"), QStringList{""});
}

TEST_F(CatalogueEditsTest, ReSavingWithFewerTagsShrinksTheItemsList) {
    AddItem("Меч", "2", "оружие, редкое");
    EXPECT_EQ(SaveItem(store, 1, "1", "Меч", "3", "редкое"), SavedAs::ExistingItem);
    EXPECT_EQ(ItemTags(store, "1"), QStringList{"редкое"});
    EXPECT_EQ(store.ReadString("item1", "tag1", ""), QStringLiteral("редкое"))
        << "the stale key beyond the count stays in the file";
    EXPECT_TRUE(Names(1).empty()) << "no longer listed under the dropped tag";
    EXPECT_EQ(Names(2), std::vector<QString>{"Меч"});
    EXPECT_EQ(store.ReadString("item1", "qnt", ""), "3");
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "оружие", "редкое"}))
        << "the global list only grows";
}

TEST_F(CatalogueEditsTest, DeletionMovesTheLastItemIntoTheFreedNumber) {
    const auto threeItems = [this] {
        QFile::remove(path);
        AddItem("A", "1", "x, y, z");
        AddItem("B", "много", "y");
        AddItem("C", "0x1A", "z");
    };
    threeItems();
    DeleteItem(store, "1", 3);
    EXPECT_EQ(Names(0), (std::vector<QString>{"C", "B"}));
    EXPECT_EQ(store.ReadString("item1", "num", ""), "1");
    EXPECT_EQ(store.ReadString("item1", "qnt", ""), "0x1A") << "the quantity is copied as text";
    EXPECT_EQ(ItemTags(store, "1"), QStringList{"z"});
    EXPECT_EQ(store.SectionCount(), 4) << "global, tags, item1, item2";
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2);

    threeItems();
    DeleteItem(store, "1", 3);
    DeleteItem(store, "1", 2);
    EXPECT_EQ(Names(0), std::vector<QString>{"B"});
    EXPECT_EQ(store.ReadString("item1", "qnt", ""), QStringLiteral("много"))
        << "a quantity that is no number survives the move";

    DeleteItem(store, "1", 1); // the only item
    EXPECT_TRUE(Names(0).empty());
    EXPECT_EQ(store.ReadInteger("global", "qnt", -1), 0);
    EXPECT_EQ(store.KeyCount("item1"), 0);
    EXPECT_EQ(TagEntries(store).size(), 4) << "the global tag list is untouched";
}

TEST_F(CatalogueEditsTest, RefusedSavesAndDeletionsLeaveTheFileUnchanged) {
    AddItem("Меч", "2", "оружие");
    AddItem("Щит", "1", "броня");
    const QString before = FileText();
    ASSERT_EQ(::chmod(QFile::encodeName(path), 0444), 0);
    EXPECT_THROW(SaveItem(store, 3, QString(), "Лук", "1", "новое, другое"), OperationError);
    EXPECT_THROW(SaveItem(store, 2, "1", "Меч", "5", "новое"), OperationError);
    EXPECT_THROW(DeleteItem(store, "1", 2), OperationError);
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2);
    ASSERT_EQ(::chmod(QFile::encodeName(path), 0644), 0);
    EXPECT_EQ(SaveItem(store, 3, QString(), "Лук", "1", "новое"), SavedAs::NewItem)
        << "the same save succeeds once the file is writable";
}

TEST_F(CatalogueEditsTest, HostileCountsDoNotRunAway) {
    SetFileText("[global]\nqnt=1\ntagsqnt=2000000000\n[tags]\ntag0=оружие\n"
                "[item1]\nnum=1\nname=Меч\ntagsqnt=2000000000\ntag0=оружие\n");
    EXPECT_EQ(ItemTags(store, "1"), QStringList{"оружие"}) << "never past the highest key present";
    AddItem("Лук", "1", "оружие");
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2);
}
