/*
 * Checks the exchange of a catalogue with CSV: export to bytes, reading rows back, the refusals
 * reported for rows, and the import in its append and replace modes. The fixture gives each test
 * its own store on a file in a temporary folder; tests fill it through AddItem or by raw keys, run
 * the exchange, then look at the store or at the file's bytes. Reading, refusing and importing are
 * separate steps: ReadItemCsv throws on a malformed file, ImportRefusals returns messages, and
 * ImportItems stores even a row that has been refused.
 */
#include "catalogueexchange.h"
#include "errortext.h"

#include "ansicodec.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "operationerror.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace {

class CatalogueExchangeTest : public ::testing::Test {
protected:
    // The order of these three matters: path is built from dir and store from path, and members
    // are initialised as declared. Destruction runs backwards, so the store is gone before the
    // folder is removed.
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");
    IniStore store{path};

    // Reads the file past the store, so a test sees what is really on disk. The marker text keeps
    // a file that cannot be opened apart from an empty one.
    QByteArray FileBytes() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
    void AddItem(const QString& name, const QString& quantity, const QString& tagLine) {
        SaveNewItem(store, name, quantity, tagLine);
    }
    // Fixes the comma as separator, so tests of the rows themselves do not depend on how a
    // separator is detected.
    static std::vector<ImportRow> Rows(const char* csv) {
        return ReadItemCsv(QByteArray(csv), u',');
    }
};

} // namespace

TEST_F(CatalogueExchangeTest, ExportWritesTheListingAsSpreadsheetCsv) {
    AddItem("Меч", "2", "оружие, редкое");
    AddItem("Щит, большой", "1", "");
    AddItem(" \"Лук\" ", "много", "оружие");
    // Each row shows one quoting rule: the separator inside a cell forces quotes, an empty tag
    // line leaves the row ending in a comma, and outer blanks or quotes force quotes with the
    // inner ones doubled. A byte-order mark comes first and rows end in CR LF.
    EXPECT_EQ(ExportCsv(store, u','),
              QStringLiteral("\uFEFFname,quantity,tags\r\nМеч,2,\"оружие, редкое\"\r\n"
                             "\"Щит, большой\",1,\r\n\" \"\"Лук\"\" \",много,оружие\r\n")
                  .toUtf8());
    // The same tag line needs no quotes here: its comma is ordinary text once the semicolon
    // separates the cells.
    EXPECT_TRUE(ExportCsv(store, u';').contains("Меч;2;оружие, редкое\r\n"));
}

TEST_F(CatalogueExchangeTest, ExportEscapesCellsSpreadsheetsWouldTakeForFormulas) {
    AddItem("=СУММ(1;2)", "-5", "@x, y");
    AddItem("\\abc", "+7", "\tb");
    AddItem("'abc", "7", "-");
    const QByteArray csv = ExportCsv(store, u',');
    // Escaping comes before quoting: "@x, y" first becomes \@x, y and is then quoted for its
    // comma, so the backslash stands inside the quotes.
    EXPECT_EQ(csv, QStringLiteral("\uFEFFname,quantity,tags\r\n\\=СУММ(1;2),\\-5,\"\\@x, y\"\r\n"
                                  "\\\\abc,\\+7,\\\tb\r\n\\'abc,7,\\-\r\n")
                       .toUtf8());
    // Reading takes one leading backslash off again: \\abc in the file gives \abc, and \-5 gives
    // -5.
    const std::vector<ImportRow> rows = ReadItemCsv(csv, u',');
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "=СУММ(1;2)");
    EXPECT_EQ(rows[0].quantity, "-5");
    EXPECT_EQ(rows[0].tags, (QStringList{"@x", "y"}));
    EXPECT_EQ(rows[1].name, "\\abc");
    EXPECT_EQ(rows[1].quantity, "+7");
    EXPECT_EQ(rows[1].tags, QStringList{"b"}) << "blanks around a tag dropped, the tab too";
    EXPECT_EQ(rows[2].name, "'abc");
    EXPECT_EQ(rows[2].tags, QStringList{"-"});
}

TEST_F(CatalogueExchangeTest, ReadsItemRowsAndRefusesBadFiles) {
    // The header is matched without regard to case and behind a byte-order mark. The blank line
    // gives no item but keeps its number: header 1, first item 2, blank 3, so the second item is
    // row 4.
    const auto rows = Rows("\xEF\xBB\xBFName,Quantity,Tags\r\nМеч,2,\"a, b\"\r\n\r\nЛук,,\r\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, QStringLiteral("Меч"));
    EXPECT_EQ(rows[0].tags, (QStringList{"a", "b"}));
    EXPECT_EQ(rows[1].row, 4);
    // A header with nothing below it is a valid file of no items, unlike the empty file among the
    // cases below.
    EXPECT_EQ(Rows("name,quantity,tags").size(), 0u);

    struct Case {
        const char* name;
        QByteArray csv;
        const char* error;
    };
    // Row numbers in the messages count from the header as 1, so the first data row is reported as
    // 2. Cyrillic letters in Windows-1251 do not form valid UTF-8, which is what gives the last
    // case away.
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
        // The default lets most cases leave the encoding out; those for UTF-16LE name it last.
        TextEncoding catalogue = TextEncoding::Windows1251;
    };
    // The encoding decides which characters fit, but a line break is refused in both, as an INI
    // value ends with its line. The length case stands just past the limit: 2048 characters
    // against 2047.
    const Case cases[] = {
        {"Cyrillic and blanks are fine", {2, " Меч ", "2", {"оружие", "редкое"}}, {}},
        {"line break in a name",
         {3, "Меч\nдлинный", "2", {"a"}},
         {"строка 3, поле name: перевод строки"}},
        {"character outside Windows-1251",
         {4, "Меч", "2", {"a", "✓"}},
         {"строка 4, поле tags: знаки, которых нет в Windows-1251"}},
        {"a value longer than a read gives back",
         {5, QString(2048, u'x'), "1", {"a"}},
         {"строка 5, поле name: длиннее 2047 знаков"}},
        {"a UTF-16LE catalogue holds any character",
         {6, "Меч ✓", "2", {"✓"}},
         {},
         TextEncoding::Utf16LE},
        {"a line break in a UTF-16LE catalogue",
         {7, "Меч\r", "2", {"a"}},
         {"строка 7, поле name: перевод строки"},
         TextEncoding::Utf16LE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportRefusals({c.row}, c.catalogue), c.refusals) << c.name;
}

TEST_F(CatalogueExchangeTest, ImportAddsItemsThroughTheEditorsTagRegistration) {
    AddItem("Меч", "2", "оружие");
    // The repeated tag is kept twice in the item but registered once in the global list. New tags
    // join that list in the order in which the rows bring them.
    ImportItems(store,
                Rows("name,quantity,tags\r\nЛук,1,\"оружие, дальнее, дальнее\"\r\n"
                     "Щит,3,броня\r\n"),
                ImportMode::Append);
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "оружие", "дальнее", "броня"}));
    EXPECT_EQ(StoredItemCount(store), 3);
    EXPECT_EQ(ItemTags(store, "2"), (QStringList{"оружие", "дальнее", "дальнее"}));
    EXPECT_EQ(store.ReadString("item3", "num", ""), "3");
    // The filter is an index into TagEntries: 0 is the entry for everything, 1 and 2 are the first
    // two tags, and 3 is "броня", which one item carries.
    EXPECT_EQ(ListItems(store, 3).size(), 1u) << "the filter finds the imported item";
}

TEST_F(CatalogueExchangeTest, ReplaceMakesTheCatalogueExactlyTheCsvsItems) {
    for (int n = 1; n <= 4; ++n)
        AddItem(QStringLiteral("old %1").arg(n), "1", "старое, ещё");
    // Written by key, this section does not raise the item count of 4, so it lies outside the
    // catalogue until an import reaches its number.
    store.WriteString("item6", "name", "left over beyond the count");
    ImportItems(store, Rows("name,quantity,tags\r\nA,1,x\r\nB,2,y\r\n"), ImportMode::Replace);
    const auto rows = ListItems(store, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "A");
    EXPECT_EQ(ItemTags(store, "1"), QStringList{"x"});
    // ReadString gives back its default when the key is absent, so the marker proves that the old
    // section was removed and not just left beyond the new count of 2.
    EXPECT_EQ(store.ReadString("item3", "name", "<gone>"), "<gone>");
    EXPECT_EQ(store.ReadString("item4", "name", "<gone>"), "<gone>");
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "старое", "ещё", "x", "y"}))
        << "the global tag list only grows";

    // Two items stand, so A to F become items 3 to 8 and D lands on number 6, where the leftover
    // section lies. Its own name must show there, not the old one.
    ImportItems(store,
                Rows("name,quantity,tags\r\nA,1,x\r\nB,2,y\r\nC,3,z\r\nD,4,w\r\nE,5,v\r\n"
                     "F,6,u\r\n"),
                ImportMode::Append);
    EXPECT_EQ(store.ReadString("item6", "name", ""), "D") << "a leftover section lends nothing";
}

TEST_F(CatalogueExchangeTest, ExportImportReplaceExportIsByteIdentical) {
    AddItem("Меч", "2", "оружие, редкое");
    // A cell's tags are trimmed and never empty, so only such tags come back as they were.
    AddItem(" Щит, \"большой\" ", "", "a, б");
    AddItem("Лук", "много", "");
    store.WriteInteger("item3", "tagsqnt", 0); // an item with no tags at all
    // Comparing whole exports catches a change in item order, quoting, blanks or an empty quantity
    // at once.
    const QByteArray first = ExportCsv(store, u',');
    ImportItems(store, ReadItemCsv(first, u','), ImportMode::Replace);
    EXPECT_EQ(ExportCsv(store, u','), first);
}

TEST_F(CatalogueExchangeTest, AFailedImportLeavesTheFileAsItWas) {
    AddItem("Меч", "2", "оружие");
    const QByteArray before = FileBytes();
    // Mode 0444 takes the write permission away but leaves the file readable, so its bytes can
    // still be compared after the failure.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_THROW(
        ImportItems(store, Rows("name,quantity,tags\r\nA,1,x\r\nB,2,y\r\n"), ImportMode::Append),
        OperationError);
    EXPECT_EQ(FileBytes(), before);
    // The count is asked of the same store that went through the failed import, so a half-done
    // edit must not show there either.
    EXPECT_EQ(StoredItemCount(store), 1);
}

TEST(CellTags, ReadsTagsAsASpreadsheetUserWritesThem) {
    struct Case {
        const char* name;
        const char* cell;
        QStringList tags;
    };
    // The cell is split at commas, each piece trimmed and empty pieces dropped: ", a,,b," splits
    // into five pieces, of which a and b remain. Trimming touches the ends alone, so a line break
    // within a tag survives for ImportRefusals to report.
    const Case cases[] = {
        {"a comma without a blank separates", "оружие,броня", {"оружие", "броня"}},
        {"blanks around each tag dropped", "броня ,  оружие", {"броня", "оружие"}},
        {"an empty cell gives no tag", "", {}},
        {"a cell of blanks and commas gives no tag", " , ,,\t", {}},
        {"empty tags skipped", ", a,,b,", {"a", "b"}},
        {"the export's own joining", "оружие, редкое", {"оружие", "редкое"}},
        {"tabs and line breaks around a tag dropped", "\tа\r\n, б", {"а", "б"}},
        {"blanks inside a tag kept", " редкое  оружие ", {"редкое  оружие"}},
        {"a line break inside a tag kept, to be refused", "x\ny", {"x\ny"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellTags(QString::fromUtf8(c.cell)), c.tags) << c.name;
}

TEST_F(CatalogueExchangeTest, TakesTheSeparatorTheFileNamesOrItsHeaderUses) {
    struct Case {
        const char* name;
        QByteArray csv;
        // No value leaves the choice to the reader, which takes a leading sep= line first and
        // otherwise looks at the header.
        std::optional<QChar> separator;
        // The tags are joined with | into the third string, so a row's cells fit one list and
        // compare in one step.
        std::vector<std::pair<int, QStringList>> rows; // row number, name, quantity, tags
        // A null pointer marks a case that must be read without error; its rows are compared
        // instead.
        const char* error = nullptr;
    };
    // A sep= line moves everything down by one: it is row 1, the header 2 and the first item 3, in
    // results and in error messages alike. A hint about the separator is given when the header
    // would match with another one, not for a header of other words.
    const Case cases[] = {
        {"a header written with semicolons",
         "name;quantity;tags\r\nМеч, длинный;2;a, b\r\n",
         std::nullopt,
         {{2, {"Меч, длинный", "2", "a|b"}}}},
        {"a header written with commas",
         "name,quantity,tags\r\nМеч;1,2,a\r\n",
         std::nullopt,
         {{2, {"Меч;1", "2", "a"}}}},
        {"a quoted header with semicolons",
         "\xEF\xBB\xBF\"Name\";\"Quantity\";\"Tags\"\r\nЛук;1;\r\n",
         std::nullopt,
         {{2, {"Лук", "1", ""}}}},
        {"a first line sep=; is skipped and still counts as a row",
         "sep=;\r\nname;quantity;tags\r\nМеч;2;a,b\r\n",
         std::nullopt,
         {{3, {"Меч", "2", "a|b"}}}},
        {"sep= behind a byte-order mark",
         "\xEF\xBB\xBFsep=;\nname;quantity;tags\nЩит;1;x\n",
         std::nullopt,
         {{3, {"Щит", "1", "x"}}}},
        {"sep= names a separator the header does not show",
         "sep=|\r\nname|quantity|tags\r\nЩит|1|x\r\n",
         std::nullopt,
         {{3, {"Щит", "1", "x"}}}},
        {"the option wins over the header", "name;quantity;tags\r\n", QChar(u';'), {}},
        {"a sep= line is skipped under the option too",
         "sep=;\r\nname;quantity;tags\r\nA;1;t\r\n",
         QChar(u';'),
         {{3, {"A", "1", "t"}}}},
        {"a wrong field count counts the sep= line",
         "sep=;\r\nname;quantity;tags\r\nМеч;2\r\n",
         std::nullopt,
         {},
         "строка 3: полей 2, а нужно 3"},
        {"a comma given for a semicolon file names the semicolon",
         "name;quantity;tags\r\nМеч;2;a\r\n",
         QChar(u','),
         {},
         "строка 1: заголовок должен быть name,quantity,tags, а не name;quantity;tags; похоже, "
         "разделитель «;»: добавьте --separator ';'"},
        {"a semicolon given for a comma file names the comma",
         "name,quantity,tags\r\nМеч,2,a\r\n",
         QChar(u';'),
         {},
         "строка 1: заголовок должен быть name;quantity;tags, а не name,quantity,tags; похоже, "
         "разделитель «,»: добавьте --separator ','"},
        {"a header of other words names no separator",
         "имя;количество;теги\r\n",
         std::nullopt,
         {},
         "строка 1: заголовок должен быть name,quantity,tags, а не имя;количество;теги"},
    };
    for (const Case& c : cases) {
        if (c.error != nullptr) {
            EXPECT_EQ(ErrorOf([&] { ReadItemCsv(c.csv, c.separator); }), QString::fromUtf8(c.error))
                << c.name;
            continue;
        }
        std::vector<std::pair<int, QStringList>> rows;
        // Catching the error here turns an unexpected refusal into a failure that names its case,
        // and the remaining cases still run.
        try {
            for (const ImportRow& row : ReadItemCsv(c.csv, c.separator))
                rows.push_back({row.row, {row.name, row.quantity, row.tags.join(u'|')}});
        } catch (const OperationError& error) {
            ADD_FAILURE() << c.name << ": " << error.Text().toStdString();
        }
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

TEST_F(CatalogueExchangeTest, RefusesATagNoTagLineCanHold) {
    // The row is built by hand because CellTags splits at commas, so no CSV cell could yield this
    // tag.
    const ImportRow row{8, "Щит", "1", {"броня", "редкое, старое"}};
    EXPECT_EQ(ImportRefusals({row}, TextEncoding::Windows1251),
              QStringList{"строка 8, поле tags: запятая в теге «редкое, старое»"});
    EXPECT_EQ(ImportRefusals({{9, "Лук", "", {}}}, TextEncoding::Windows1251), QStringList())
        << "no tag at all is no refusal";
    // ImportItems does not repeat the refusal: the row goes in, and the comma is dropped so that
    // the stored tag still reads back as one tag.
    ImportItems(store, {row}, ImportMode::Append);
    EXPECT_EQ(ItemTags(store, "1"), (QStringList{"броня", "редкое старое"}))
        << "forced, the tag is stored without its comma";
}

TEST_F(CatalogueExchangeTest, ImportRegistersTheCellsTagsAndNoEmptyOne) {
    AddItem("old 1", "1", "старое, ещё");
    for (int n = 2; n <= 4; ++n)
        AddItem(QStringLiteral("old %1").arg(n), "1", "старое");
    // Four rows replace four old items, so each new item takes a number that had tags. The third
    // and fourth cells, one empty and one of blanks and a comma, must both end with no tag.
    ImportItems(store,
                Rows("name,quantity,tags\r\nМеч,2,\"оружие,броня\"\r\nЩит,1,\"броня ,  оружие\"\r\n"
                     "Лук,3,\r\nКопьё,1,\" , \"\r\n"),
                ImportMode::Replace);
    struct Expected {
        const char* itemNo;
        QStringList tags;
    };
    const Expected expected[] = {
        {"1", {"оружие", "броня"}}, {"2", {"броня", "оружие"}}, {"3", {}}, {"4", {}}};
    for (const Expected& e : expected)
        EXPECT_EQ(ItemTags(store, e.itemNo), e.tags) << "item" << e.itemNo;
    // The replaced items' tags stay registered, and "оружие" and "броня" are added once each
    // although two rows use them in different order.
    EXPECT_EQ(TagEntries(store), (QStringList{"Все", "старое", "ещё", "оружие", "броня"}))
        << "no empty tag is registered";
    EXPECT_EQ(store.ReadString("item1", "tagsqnt", ""), "2");
    EXPECT_EQ(store.ReadString("item3", "tagsqnt", ""), "0")
        << "an item without tags says so over an old item's count";
}

// The tags' cell is written a piece at a time: its quoting and escaping still depend on the
// whole line, its first and last characters among them.
TEST_F(CatalogueExchangeTest, ExportQuotesATagLineByTheWholeOfIt) {
    struct Case {
        const char* name;
        QStringList tags;
        QChar separator;
        const char* row;
    };
    // With tags "" and "b " the joined line is ", b ". Under a comma the separator inside would
    // force quotes; under a semicolon the blank at its end must do so alone. An export that looked
    // at single tags would miss that a line starts with an empty one.
    const Case cases[] = {
        {"a quote inside", {"x\"y", "z"}, u',', "a,1,\"x\"\"y, z\"\r\n"},
        {"an empty first tag and a blank at the end", {"", "b "}, u',', "a,1,\", b \"\r\n"},
        {"a blank at the end, no separator inside", {"", "b "}, u';', "a;1;\", b \"\r\n"},
        {"a backslash first", {"\\q"}, u',', "a,1,\\\\q\r\n"},
        {"a blank first", {" lead"}, u',', "a,1,\" lead\"\r\n"},
        {"the separator inside", {"p;q"}, u';', "a;1;\"p;q\"\r\n"},
        {"no tags", {}, u',', "a,1,\r\n"},
    };
    for (const Case& c : cases) {
        // The catalogue is written as INI text because a tag line passed to AddItem could not set
        // such tags apart. Items are numbered from 1 and tags from 0.
        QString text = QStringLiteral("[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=a\r\nqnt=1\r\n"
                                      "tagsqnt=%1\r\n")
                           .arg(c.tags.size());
        for (qsizetype k = 0; k < c.tags.size(); ++k)
            text += QStringLiteral("tag%1=%2\r\n").arg(k).arg(c.tags[k]);
        QFile file(path);
        // The store already exists when the file is rewritten under it, so each export has to
        // reflect the new contents and not those of the case before.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ToAnsi(text));
        file.close();
        const QByteArray csv = ExportCsv(store, c.separator);
        // Cuts after the first CR LF, which drops the byte-order mark and the header and leaves
        // the item's row.
        const qsizetype header = csv.indexOf("\r\n") + 2;
        EXPECT_EQ(csv.mid(header), QByteArray(c.row)) << c.name;
    }
}
