#include "catalogueexchange.h"

#include "ansicodec.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "operationerror.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class CatalogueExchangeTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");
    IniStore store{path};

    QByteArray FileBytes() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
    void AddItem(const QString& name, const QString& quantity, const QString& tagLine) {
        SaveNewItem(store, name, quantity, tagLine);
    }
    static std::vector<ImportRow> Rows(const char* csv) {
        return ReadItemCsv(QByteArray(csv), u',');
    }
};

QString ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const OperationError& error) {
        return error.Text();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST_F(CatalogueExchangeTest, ExportWritesTheListingAsSpreadsheetCsv) {
    AddItem("Меч", "2", "оружие, редкое");
    AddItem("Щит, большой", "1", "");
    AddItem(" \"Лук\" ", "много", "оружие");
    EXPECT_EQ(ExportCsv(store, u','),
              QStringLiteral("\uFEFFname,quantity,tags\r\nМеч,2,\"оружие, редкое\"\r\n"
                             "\"Щит, большой\",1,\r\n\" \"\"Лук\"\" \",много,оружие\r\n")
                  .toUtf8());
    EXPECT_TRUE(ExportCsv(store, u';').contains("Меч;2;оружие, редкое\r\n"));
}

TEST_F(CatalogueExchangeTest, ReadsItemRowsAndRefusesBadFiles) {
    const auto rows = Rows("\xEF\xBB\xBFName,Quantity,Tags\r\nМеч,2,\"a, b\"\r\n\r\nЛук,,\r\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, QStringLiteral("Меч"));
    EXPECT_EQ(rows[0].tagLine, QStringLiteral("a, b"));
    EXPECT_EQ(rows[1].row, 4);
    EXPECT_EQ(Rows("name,quantity,tags").size(), 0u);

    struct Case {
        const char* name;
        QByteArray csv;
        const char* error;
    };
    const Case cases[] = {
        {"wrong header", "имя,количество,теги\r\nМеч,2,a\r\n",
         "строка 1: заголовок должен быть name,quantity,tags, а не имя,количество,теги"},
        {"missing column", "name,quantity,tags\r\nМеч,2\r\n", "строка 2: полей 2, а нужно 3"},
        {"unbalanced quote", "name,quantity,tags\r\n\"Меч,2,a\r\n", "строка 2: кавычка не закрыта"},
        {"empty file", "", "в файле CSV нет заголовка name,quantity,tags"},
        {"Windows-1251 text", ToAnsi(u"name,quantity,tags\r\nМеч,2,a\r\n"),
         "файл CSV не в кодировке UTF-8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { ReadItemCsv(c.csv, u','); }), QString::fromUtf8(c.error)) << c.name;
}

TEST_F(CatalogueExchangeTest, RefusesRowsThatCannotBeStoredAsTheyStand) {
    struct Case {
        const char* name;
        ImportRow row;
        QStringList refusals;
        TextEncoding catalogue = TextEncoding::Windows1251;
    };
    const Case cases[] = {
        {"Cyrillic and blanks are fine", {2, " Меч ", "2", "оружие, редкое"}, {}},
        {"line break in a name",
         {3, "Меч\nдлинный", "2", "a"},
         {"строка 3, поле name: перевод строки"}},
        {"character outside Windows-1251",
         {4, "Меч", "2", "✓"},
         {"строка 4, поле tags: знаки, которых нет в Windows-1251"}},
        {"a value longer than a read gives back",
         {5, QString(2048, u'x'), "1", "a"},
         {"строка 5, поле name: длиннее 2047 знаков"}},
        {"a UTF-16LE catalogue holds any character",
         {6, "Меч ✓", "2", "✓"},
         {},
         TextEncoding::Utf16LE},
        {"a line break in a UTF-16LE catalogue",
         {7, "Меч\r", "2", "a"},
         {"строка 7, поле name: перевод строки"},
         TextEncoding::Utf16LE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportRefusals({c.row}, c.catalogue), c.refusals) << c.name;
}

TEST_F(CatalogueExchangeTest, ImportAddsItemsThroughTheEditorsTagRegistration) {
    AddItem("Меч", "2", "оружие");
    ImportItems(store,
                Rows("name,quantity,tags\r\nЛук,1,\"оружие, дальнее, дальнее\"\r\n"
                     "Щит,3,броня\r\n"),
                ImportMode::Append);
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "оружие", "дальнее", "броня"}));
    EXPECT_EQ(StoredItemCount(store), 3);
    EXPECT_EQ(ItemTags(store, "2"), (QStringList{"оружие", "дальнее", "дальнее"}));
    EXPECT_EQ(store.ReadString("item3", "num", ""), "3");
    EXPECT_EQ(ListItems(store, 3).size(), 1u) << "the filter finds the imported item";
}

TEST_F(CatalogueExchangeTest, ReplaceMakesTheCatalogueExactlyTheCsvsItems) {
    for (int n = 1; n <= 4; ++n)
        AddItem(QStringLiteral("old %1").arg(n), "1", "старое, ещё");
    store.WriteString("item6", "name", "left over beyond the count");
    ImportItems(store, Rows("name,quantity,tags\r\nA,1,x\r\nB,2,y\r\n"), ImportMode::Replace);
    const auto rows = ListItems(store, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "A");
    EXPECT_EQ(ItemTags(store, "1"), QStringList{"x"});
    EXPECT_EQ(store.ReadString("item3", "name", "<gone>"), "<gone>");
    EXPECT_EQ(store.ReadString("item4", "name", "<gone>"), "<gone>");
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "старое", "ещё", "x", "y"}))
        << "the global tag list only grows";

    ImportItems(store,
                Rows("name,quantity,tags\r\nA,1,x\r\nB,2,y\r\nC,3,z\r\nD,4,w\r\nE,5,v\r\n"
                     "F,6,u\r\n"),
                ImportMode::Append);
    EXPECT_EQ(store.ReadString("item6", "name", ""), "D") << "a leftover section lends nothing";
}

TEST_F(CatalogueExchangeTest, ExportImportReplaceExportIsByteIdentical) {
    AddItem("Меч", "2", "оружие, редкое");
    AddItem(" Щит, \"большой\" ", "", ", a");
    AddItem("Лук", "много", "");
    store.WriteInteger("item3", "tagsqnt", 0); // an item with no tags at all
    const QByteArray first = ExportCsv(store, u',');
    ImportItems(store, ReadItemCsv(first, u','), ImportMode::Replace);
    EXPECT_EQ(ExportCsv(store, u','), first);
}

TEST_F(CatalogueExchangeTest, AFailedImportLeavesTheFileAsItWas) {
    AddItem("Меч", "2", "оружие");
    const QByteArray before = FileBytes();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_THROW(
        ImportItems(store, Rows("name,quantity,tags\r\nA,1,x\r\nB,2,y\r\n"), ImportMode::Append),
        OperationError);
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(StoredItemCount(store), 1);
}
