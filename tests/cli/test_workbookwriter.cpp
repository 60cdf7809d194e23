#include "workbookwriter.h"

#include "operationerror.h"
#include "workbookreader.h"
#include "zipparts.h"

#include <QRegularExpression>

#include <QDateTime>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The <c> element of a cell in the sheet's XML.
QString CellXml(const QByteArray& sheet, const QString& reference) {
    const QRegularExpression cell(QStringLiteral("<c r=\"%1\"[^>]*?(/>|>.*?</c>)").arg(reference));
    return cell.match(QString::fromUtf8(sheet)).captured(0);
}

} // namespace

TEST(WorkbookWriter, WritesEveryTextBackAsItStood) {
    const QStringList texts{"007",
                            "1/2",
                            "1e5",
                            "0012",
                            "=СУММ(1;2)",
                            "+7",
                            "-",
                            "@x",
                            "a, b",
                            "\"Лук\" и 'стрелы'",
                            "a\tb",
                            "\tс табуляцией",
                            " пробелы ",
                            "ёлка Ё",
                            QString(200, u'Я'),
                            "_x0041_",
                            "_x005F_",
                            "\\=x",
                            "<&>",
                            "2147483647",
                            "TRUE"};
    std::vector<std::vector<SheetCell>> rows;
    for (const QString& text : texts)
        rows.push_back({{text}});
    const std::vector<CsvRecord> read = ReadFirstSheet(WriteWorkbook("Лист", {"name"}, rows), 1);
    ASSERT_EQ(read.size(), texts.size() + 1);
    EXPECT_EQ(read[0].fields, QStringList{"name"});
    for (qsizetype i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(read[i + 1].row, i + 2);
        EXPECT_EQ(read[i + 1].fields, QStringList{texts[i]}) << texts[i].toStdString();
    }
}

// A workbook carries the date it is given, so the same catalogue always exports to the same
// bytes, however far apart in time the exports run.
TEST(WorkbookWriter, TheSameRowsAndDateGiveTheSameBytes) {
    const QDateTime created(QDate(2026, 3, 1), QTime(9, 30, 15), Qt::UTC);
    const std::vector<std::vector<SheetCell>> rows{{{"Меч"}}};
    const QByteArray first = WriteWorkbook("Лист", {"name"}, rows, created);
    QThread::sleep(1);
    EXPECT_EQ(WriteWorkbook("Лист", {"name"}, rows, created), first);
    EXPECT_TRUE(UnzipPart(first, "docProps/core.xml")
                    .contains("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2026-03-01T09:30:15Z"))
        << UnzipPart(first, "docProps/core.xml").toStdString();
}

TEST(WorkbookWriter, TypesCellsAndLaysTheSheetOut) {
    const QByteArray workbook = WriteWorkbook("Предметы", {"name", "quantity"},
                                              {{{"=СУММ(1;2)"}, {"2147483647", true}},
                                               {{"007"}, {""}},
                                               {{QString(300, u'x')}, {"-5", true}}});
    const QByteArray sheet = UnzipPart(workbook, "xl/worksheets/sheet1.xml");
    const QByteArray styles = UnzipPart(workbook, "xl/styles.xml");

    struct Case {
        const char* name;
        QString cell;
        QString expected;
    };
    const Case cases[] = {
        {"a formula's text is a string cell, with no formula", CellXml(sheet, "A2"),
         "<c r=\"A2\" s=\"1\" t=\"inlineStr\"><is><t>=СУММ(1;2)</t></is></c>"},
        {"a number is a number cell, formatted as a whole number", CellXml(sheet, "B2"),
         "<c r=\"B2\" s=\"3\"><v>2147483647</v></c>"},
        {"a negative number too", CellXml(sheet, "B4"), "<c r=\"B4\" s=\"3\"><v>-5</v></c>"},
        {"digits given as text stay a string", CellXml(sheet, "A3"),
         "<c r=\"A3\" s=\"1\" t=\"inlineStr\"><is><t>007</t></is></c>"},
        {"an empty text is a blank typed as text", CellXml(sheet, "B3"), "<c r=\"B3\" s=\"1\"/>"},
        {"the header in bold", CellXml(sheet, "A1"),
         "<c r=\"A1\" s=\"2\" t=\"inlineStr\"><is><t>name</t></is></c>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cell, c.expected) << c.name;
    EXPECT_FALSE(sheet.contains("<f>")) << "no formula anywhere";
    EXPECT_TRUE(sheet.contains("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                               "state=\"frozen\"/>"))
        << "the header row frozen";
    // Widths in the spreadsheet's unit: the widest cell and a character of room, at most 100,
    // and the text format on the columns for what the user types in later.
    EXPECT_TRUE(sheet.contains("<col min=\"1\" max=\"1\" width=\"100.7109375\" style=\"1\" "
                               "customWidth=\"1\"/>"));
    EXPECT_TRUE(sheet.contains("<col min=\"2\" max=\"2\" width=\"11.7109375\" style=\"1\" "
                               "customWidth=\"1\"/>"));
    EXPECT_TRUE(styles.contains("<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                                "borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"49\" "))
        << "style 1 is the built-in text format, @";
    EXPECT_TRUE(styles.contains("<xf numFmtId=\"1\" ")) << "style 3 the built-in whole number, 0";
    EXPECT_TRUE(UnzipPart(workbook, "xl/workbook.xml").contains("name=\"Предметы\""));
}

// Each row goes out as it is written, its texts inline in their cells rather than in a table
// of shared strings; the reader takes them back exactly, blanks at their ends included.
TEST(WorkbookWriter, WritesTextsInlineInTheirCells) {
    const QByteArray workbook =
        WriteWorkbook("Лист", {"name", "tags"},
                      {{{" Щит, большой "}, {"<&> a\tb"}}, {{"_x0041_"}, {"ёлка, \"ёж\""}}});
    const QByteArray sheet = UnzipPart(workbook, "xl/worksheets/sheet1.xml");
    EXPECT_FALSE(sheet.contains("t=\"s\"")) << "no cell refers to a shared string";
    EXPECT_EQ(CellXml(sheet, "A2"), "<c r=\"A2\" s=\"1\" t=\"inlineStr\"><is><t "
                                    "xml:space=\"preserve\"> Щит, большой </t></is></c>");
    EXPECT_EQ(CellXml(sheet, "A3"),
              "<c r=\"A3\" s=\"1\" t=\"inlineStr\"><is><t>_x005F_x0041_</t></is></c>");
    const std::vector<CsvRecord> read = ReadFirstSheet(workbook, 2);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].fields, (QStringList{"name", "tags"}));
    EXPECT_EQ(read[1].fields, (QStringList{" Щит, большой ", "<&> a\tb"}));
    EXPECT_EQ(read[2].fields, (QStringList{"_x0041_", "ёлка, \"ёж\""}));
}

TEST(WorkbookWriter, RefusesWhatNoCellHolds) {
    try {
        WriteWorkbook("Лист", {"name"}, {{{"a"}}, {{QString(32768, u'x')}}});
        ADD_FAILURE() << "no error";
    } catch (const OperationError& error) {
        EXPECT_EQ(error.Text(),
                  QStringLiteral("строка 3: текст длиннее, чем вмещает ячейка книги"));
    }
}
