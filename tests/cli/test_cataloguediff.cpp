/*
 * Compares pairs of catalogue texts and checks both the list of changes and the three totals.
 * Listed stores each text in a real file and reads it back through IniStore and ListCatalogue, so
 * a case also covers what counts as listed. CompareCatalogues then works on the two listings, and
 * Rows flattens its result into short strings that can be compared in order.
 */
#include "cataloguediff.h"

#include "storedtext.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The catalogue a file holding this text lists.
ListedCatalogue Listed(const QString& text) {
    // The directory and its file are removed on return, so the listing has to be read in full by
    // then.
    QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    QFile file(path);
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // catalogue.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(StoredAnsi(text));
    // Closing flushes the buffered bytes to disk before the store opens the same path.
    file.close();
    return ListCatalogue(IniStore(path));
}

// The quantity is text, so a hand-written «много» passes through. An item without tags ends in a
// bare colon, as in 4:Кольцо:7: above an empty tag list.
QString ItemText(const ListedItem& item) {
    return QStringLiteral("%1:%2:%3:%4")
        .arg(item.itemNo)
        .arg(item.name, item.quantity, item.tags.join(u','));
}

// Added reads only the after side and Removed only the before side; Changed needs both.
QStringList Rows(const CatalogueDiff& diff) {
    QStringList rows;
    for (const CatalogueChange& change : diff.changes) {
        switch (change.kind) {
        case CatalogueChange::Kind::TagAdded:
            rows.append("tag+ " + change.tag);
            break;
        case CatalogueChange::Kind::TagRemoved:
            rows.append("tag- " + change.tag);
            break;
        case CatalogueChange::Kind::Added:
            rows.append("+ " + ItemText(*change.after));
            break;
        case CatalogueChange::Kind::Removed:
            rows.append("- " + ItemText(*change.before));
            break;
        case CatalogueChange::Kind::Changed:
            rows.append("~ " + ItemText(*change.before) + " > " + ItemText(*change.after));
            break;
        }
    }
    return rows;
}

// Cases edit copies of this text with replace, which changes every match, so a search string must
// occur once. That is why a quantity is sought together with its item's name: qnt=1 alone would
// hit several lines.
const QString kThree = "[global]\nqnt=3\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=броня\n"
                       "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
                       "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=1\ntag0=броня\n"
                       "[item3]\nnum=3\nname=Лук\nqnt=1\ntagsqnt=1\ntag0=оружие\n";

} // namespace

TEST(CatalogueDiffTest, SaysWhatChangedItemByItem) {
    struct Case {
        const char* name;
        QString before;
        QString after;
        QStringList rows;
        int added, removed, changed;
    };
    // When a deletion moves the last item into the gap, the move itself is not reported. Among
    // items of one name the quantity decides: Меч 5 moves from 3 to 1, so Меч 2 is the one
    // removed. A new name alone is a change, but name, quantity and tags all new make a removal
    // and an addition. Tag rows come first and are not in the totals.
    const Case cases[] = {
        {"nothing changed", kThree, kThree, {}, 0, 0, 0},
        {"an item added",
         kThree,
         QString(kThree).replace("qnt=3\n", "qnt=4\n") +
             "[item4]\nnum=4\nname=Кольцо\nqnt=7\ntagsqnt=0\n",
         {"+ 4:Кольцо:7:"},
         1,
         0,
         0},
        {"a deletion moves the last item into the gap: one deletion",
         kThree,
         "[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=броня\n"
         "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
         "[item2]\nnum=2\nname=Лук\nqnt=1\ntagsqnt=1\ntag0=оружие\n",
         {"- 2:Щит:1:броня"},
         0,
         1,
         0},
        {"the last item deleted",
         kThree,
         "[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=броня\n"
         "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
         "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=1\ntag0=броня\n",
         {"- 3:Лук:1:оружие"},
         0,
         1,
         0},
        {"a deletion among items of one name removes the one deleted",
         "[global]\nqnt=3\n[item1]\nname=Меч\nqnt=2\n[item2]\nname=Щит\nqnt=1\n"
         "[item3]\nname=Меч\nqnt=5\n",
         "[global]\nqnt=2\n[item1]\nname=Меч\nqnt=5\n[item2]\nname=Щит\nqnt=1\n",
         {"- 1:Меч:2:"},
         0,
         1,
         0},
        {"a rename",
         kThree,
         QString(kThree).replace("name=Щит", "name=Щит дубовый"),
         {"~ 2:Щит:1:броня > 2:Щит дубовый:1:броня"},
         0,
         0,
         1},
        {"another item in a number: name, quantity and tags all new",
         kThree,
         QString(kThree).replace("name=Щит\nqnt=1\ntagsqnt=1\ntag0=броня",
                                 "name=Кольцо\nqnt=7\ntagsqnt=1\ntag0=оружие"),
         {"- 2:Щит:1:броня", "+ 2:Кольцо:7:оружие"},
         1,
         1,
         0},
        {"a quantity changed",
         kThree,
         QString(kThree).replace("name=Лук\nqnt=1", "name=Лук\nqnt=4"),
         {"~ 3:Лук:1:оружие > 3:Лук:4:оружие"},
         0,
         0,
         1},
        {"a tag given to an item, registered in the global list",
         kThree,
         QString(kThree)
             .replace("tagsqnt=2\n[tags]", "tagsqnt=3\n[tags]")
             .replace("tag1=броня\n", "tag1=броня\ntag2=редкое\n")
             .replace("name=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие",
                      "name=Меч\nqnt=2\ntagsqnt=2\ntag0=оружие\ntag1=редкое"),
         {"tag+ редкое", "~ 1:Меч:2:оружие > 1:Меч:2:оружие,редкое"},
         0,
         0,
         1},
        {"a hand edit: a quantity in words, the count lowered, a global tag removed",
         kThree,
         QString(kThree)
             .replace("qnt=3\ntagsqnt=2", "qnt=2\ntagsqnt=1")
             .replace("name=Меч\nqnt=2", "name=Меч\nqnt=много"),
         {"tag- броня", "~ 1:Меч:2:оружие > 1:Меч:много:оружие", "- 3:Лук:1:оружие"},
         0,
         1,
         1},
    };
    for (const Case& c : cases) {
        // Both listings are temporaries that end with this statement, so the diff must not depend
        // on them when Rows reads it.
        const CatalogueDiff diff = CompareCatalogues(Listed(c.before), Listed(c.after));
        EXPECT_EQ(Rows(diff), c.rows) << c.name;
        EXPECT_EQ(diff.added, c.added) << c.name;
        EXPECT_EQ(diff.removed, c.removed) << c.name;
        EXPECT_EQ(diff.changed, c.changed) << c.name;
    }
}
