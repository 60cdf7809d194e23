/*
 * Runs saves and a deletion on hand-written catalogues whose tag counts and tag keys disagree:
 * gaps in the numbering, or a count at the largest int with a single key present. Each test writes
 * the file directly, edits it through the store and reads the outcome back.
 */
#include "ansicodec.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "operationerror.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class CatalogueBoundsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");
    IniStore store{path};

    // Writes past the store, which stays open meanwhile, so the tests also depend on it noticing a
    // file changed behind its back.
    void SetFileText(const QString& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ToAnsi(QString(text).replace(u'\n', QStringLiteral("\r\n"))));
    }
    QByteArray FileBytes() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(CatalogueBoundsTest, TagRegistrationComparesUpToTheHighestTagPresent) {
    struct Case {
        const char* name;
        const char* tagLine;
        int tagCount;
        QStringList entries;
    };
    // Entry 0 is "Все" and tag k is entry k + 1; the missing tag1 shows as "Ошибка". The new tag b
    // does not fill that gap: it becomes tag3, the old count, and the count rises to 4.
    const Case cases[] = {
        {"a tag behind a gap is found, not registered again", "c", 3, {"Все", "a", "Ошибка", "c"}},
        {"a new tag takes the next number", "b", 4, {"Все", "a", "Ошибка", "c", "b"}},
    };
    for (const Case& c : cases) {
        SetFileText("[global]\nqnt=1\ntagsqnt=3\n[tags]\ntag0=a\ntag2=c\n[item1]\nnum=1\n");
        SaveItem(store, 1, store.SectionDigest("item1"), "Меч", "1", c.tagLine);
        EXPECT_EQ(store.ReadInteger("global", "tagsqnt", 0), c.tagCount) << c.name;
        EXPECT_EQ(TagEntries(store), c.entries) << c.name;
    }
}

// Item 2 counts three tags but has only tag2. Once moved into number 1 it must list just "c",
// without entries for the two missing keys.
TEST_F(CatalogueBoundsTest, DeletionCopiesTheTagsThatCountFromTag0) {
    SetFileText("[global]\nqnt=2\n[item1]\nnum=1\nname=A\n[item2]\ntagsqnt=3\ntag2=c\n");
    DeleteItem(store, 1, store.SectionDigest("item1"));
    EXPECT_EQ(ItemTags(store, "1"), (QStringList{"c"}));
}

TEST_F(CatalogueBoundsTest, ACountAtTheLargestNumberRefusesTheSave) {
    struct Case {
        const char* name;
        const char* tagLine;
        bool refused;
    };
    const Case cases[] = {
        {"a new tag would need a number past the largest", "новое", true},
        {"a tag already known needs none", "a", false},
    };
    for (const Case& c : cases) {
        // One more tag would raise the count to 2147483648, which an int cannot hold.
        SetFileText("[global]\nqnt=1\ntagsqnt=2147483647\n[tags]\ntag0=a\n[item1]\nnum=1\n");
        const QByteArray before = FileBytes();
        if (c.refused) {
            EXPECT_THROW(SaveItem(store, 1, store.SectionDigest("item1"), "Меч", "1", c.tagLine),
                         OperationError)
                << c.name;
            EXPECT_EQ(FileBytes(), before) << c.name << ": nothing written";
        } else {
            EXPECT_EQ(SaveItem(store, 1, store.SectionDigest("item1"), "Меч", "1", c.tagLine),
                      ItemEdit::Done);
            EXPECT_EQ(ItemTags(store, "1"), QStringList{"a"}) << c.name;
        }
    }
}
