/*
 * Checks items on their way between a catalogue on disk and an XLSX workbook held in memory.
 * SaveNewItem fills the store, ExportXlsx makes the workbook's bytes, ReadItemXlsx turns such
 * bytes into import rows, and ImportItems writes rows into the store. One test looks at the export
 * alone through the sheet's XML, and one at the reading alone through a workbook assembled from
 * XML parts; the two between them send exported bytes straight back into the reader.
 */
#include "itemworkbook.h"

#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "operationerror.h"
#include "zipparts.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives each test a folder of its own and a store on a path where no file exists yet. Members are
// initialised in the order they are declared, so dir has to stand before path and path before
// store.
class ItemWorkbookTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");
    IniStore store{path};

    QByteArray FileBytes() const {
        QFile file(path);
        // The marker keeps a missing file from looking like an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
};

} // namespace

TEST_F(ItemWorkbookTest, QuantitiesAreNumbersOnlyWhenPlainWholeNumbers) {
    struct Case {
        const char* quantity;
        bool number;
    };
    // Spreadsheets keep fifteen significant digits, so 999999999999999 may be a number, while
    // 1000000000000000, with sixteen digits, stays text. 007, -0 and +7 stay text because a number
    // would come back as 7, 0 and 7.
    const Case cases[] = {
        {"0", true},
        {"7", true},
        {"2147483647", true},
        {"-5", true},
        {"999999999999999", true},
        {"1000000000000000", false},
        {"007", false},
        {"-0", false},
        {"много", false},
        {"", false},
        {"1e5", false},
        {"7.0", false},
        {"+7", false},
        {" 7", false},
        {"1 000", false},
    };
    for (const Case& c : cases)
        SaveNewItem(store, "x", QString::fromUtf8(c.quantity), "");
    const QByteArray sheet = UnzipPart(ExportXlsx(store), "xl/worksheets/sheet1.xml");
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The header takes row 1 and the items follow in the order they were saved, so case 0 is
        // in B2 and case 5 in B7.
        const QString reference = QStringLiteral("B%1").arg(i + 2);
        // The first group takes the attributes lazily, so that the slash of a cell closed at once
        // falls into the second group; a greedy group would take the slash in and leave just >.
        const QRegularExpression cell(QStringLiteral("<c r=\"%1\"([^>]*?)(/>|>)").arg(reference));
        const QRegularExpressionMatch match = cell.match(QString::fromUtf8(sheet));
        ASSERT_TRUE(match.hasMatch()) << reference.toStdString();
        // In a sheet a cell without the attribute t is a number. A cell closed at once has no
        // value at all, so an empty quantity does not count as one.
        const bool number =
            !match.captured(1).contains(QLatin1String("t=")) && match.captured(2) == u">";
        EXPECT_EQ(number, cases[i].number) << cases[i].quantity;
    }
}

TEST_F(ItemWorkbookTest, ExportThenImportReplaceKeepsTheFileByteForByte) {
    // As bare cell values, many of these would be read as numbers, dates or formulas. _x0041_ has
    // the form XLSX uses for an escaped character, so unless it is escaped itself it would come
    // back as A.
    const char* const names[] = {"007", "1/2",  "1e5",     "0012", "=СУММ(1;2)", "+7",     "-",
                                 "@x",  "a, b", "\"Лук\"", "a\tb", "ёлка Ё",     "_x0041_"};
    const char* const quantities[] = {"007", "много", "", "2147483647"};
    for (size_t i = 0; i < std::size(names); ++i)
        SaveNewItem(store, QString::fromUtf8(names[i]),
                    QString::fromUtf8(quantities[i % std::size(quantities)]),
                    i % 2 == 0 ? QStringLiteral("оружие, -редкое") : QStringLiteral("@броня"));
    SaveNewItem(store, QString(200, u'Ж'), "1", "броня");
    const QByteArray before = FileBytes();
    ImportItems(store, ReadItemXlsx(ExportXlsx(store)), ImportMode::Replace);
    // Comparing bytes covers the order of items, the counts and the encoding too, not the texts
    // alone.
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(ItemWorkbookTest, ReadsItemRowsWithTheCsvImportsRules) {
    SaveNewItem(store, "Меч", "2", "оружие, броня");
    const std::vector<ImportRow> rows = ReadItemXlsx(ExportXlsx(store));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].row, 2);
    EXPECT_EQ(rows[0].name, "Меч");
    EXPECT_EQ(rows[0].quantity, "2");
    // One cell, "оружие, броня", is split at the comma and the blank after it goes.
    EXPECT_EQ(rows[0].tags, (QStringList{"оружие", "броня"}));
}

TEST_F(ItemWorkbookTest, RefusesASheetWithoutTheHeader) {
    // Gives the error's text, or a marker when the workbook is accepted, so that each expectation
    // is one comparison.
    const auto errorOf = [](const QByteArray& workbook) {
        try {
            ReadItemXlsx(workbook);
        } catch (const OperationError& error) {
            return error.Text();
        }
        return QStringLiteral("<no error>");
    };
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray relationships =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Makes a workbook around the given rows: workbook.xml names the sheet by rId1, the
    // relationships part leads rId1 to the sheet's path, and the sheet holds the rows.
    const auto workbook = [&](const QByteArray& sheetData) {
        return ZipParts({
            {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + relationships +
                                    "\"><sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/>"
                                    "</sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
             "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                 relationships + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
            {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main + "\"><sheetData>" +
                                             sheetData + "</sheetData></worksheet>"},
        });
    };
    EXPECT_EQ(errorOf(workbook("")), "в файле XLSX нет заголовка name,quantity,tags");
    // The first row present is taken for the header even though it is row 2. Its one cell has no
    // reference, so its place makes it the first column, and the two missing cells show as nothing
    // between the commas.
    EXPECT_EQ(errorOf(workbook("<row r=\"2\"><c t=\"inlineStr\"><is><t>имя</t></is></c></row>")),
              "строка 2: заголовок должен быть name,quantity,tags, а не имя,,");
}
