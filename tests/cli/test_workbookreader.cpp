#include "errortext.h"
#include "workbookreader.h"

#include "operationerror.h"
#include "zipparts.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

const QByteArray kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray kRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QByteArray RootRelationships(const QByteArray& workbookTarget = "xl/workbook.xml") {
    return "<?xml version=\"1.0\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" +
           kRelationships + "/officeDocument\" Target=\"" + workbookTarget + "\"/></Relationships>";
}

// A workbook's parts as spreadsheet programs lay them out: the sheet listed first in the
// workbook is sheet1.xml unless a case says otherwise.
struct Parts {
    QByteArray sheet;         // the <sheetData> content of the first sheet
    QByteArray sharedStrings; // the <si> elements, or empty for no shared strings part
    QByteArray sheets = "<sheet name=\"Предметы\" sheetId=\"1\" r:id=\"rId1\"/>";
    QByteArray sheetTarget = "worksheets/sheet1.xml";

    std::map<QString, QByteArray> Archive() const {
        QByteArray relationships =
            "<?xml version=\"1.0\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
            kRelationships + "/worksheet\" Target=\"" + sheetTarget +
            "\"/><Relationship Id=\"rId2\" Type=\"" + kRelationships +
            "/worksheet\" Target=\"worksheets/sheet2.xml\"/>";
        if (!sharedStrings.isNull())
            relationships += "<Relationship Id=\"rId3\" Type=\"" + kRelationships +
                             "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        relationships += "</Relationships>";
        std::map<QString, QByteArray> parts{
            {"_rels/.rels", RootRelationships()},
            {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + kMain +
                                    "\" xmlns:r=\"" + kRelationships + "\"><sheets>" + sheets +
                                    "</sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels", relationships},
            {"xl/worksheets/sheet1.xml", Sheet(sheet)},
            {"xl/worksheets/sheet2.xml",
             Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>второй лист</t></is></c>"
                   "</row>")},
        };
        if (!sharedStrings.isNull())
            parts["xl/sharedStrings.xml"] =
                "<?xml version=\"1.0\"?><sst xmlns=\"" + kMain + "\">" + sharedStrings + "</sst>";
        return parts;
    }
    static QByteArray Sheet(const QByteArray& data) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + kMain +
               "\"><sheetData>" + data + "</sheetData></worksheet>";
    }
};

QList<std::pair<int, QStringList>> RowsOf(const std::vector<CsvRecord>& records) {
    QList<std::pair<int, QStringList>> rows;
    for (const CsvRecord& record : records)
        rows.append({record.row, record.fields});
    return rows;
}

} // namespace

TEST(WorkbookReader, ReadsCellsAsSpreadsheetProgramsWriteThem) {
    struct Case {
        const char* name;
        QByteArray sheet;
        QByteArray sharedStrings;
        QList<std::pair<int, QStringList>> rows;
    };
    const Case cases[] = {
        {"shared strings",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>",
         "<si><t>007</t></si><si><t>Меч</t></si>",
         {{1, {"Меч", "007", ""}}}},
        {"a rich string's runs joined, its phonetic guide left out",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>",
         "<si><r><t>Щит, </t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">большой </t></r>"
         "<rPh sb=\"0\" eb=\"1\"><t>shi</t></rPh></si>",
         {{1, {"Щит, большой ", "", ""}}}},
        {"inline strings, blanks and a tab kept",
         "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">\ta b </t></is>"
         "</c><c r=\"C2\" t=\"inlineStr\"><is><t>оружие, броня</t></is></c></row>",
         {},
         {{2, {"\ta b ", "", "оружие, броня"}}}},
        {"numbers as Calc and Gnumeric write them",
         "<row r=\"1\"><c r=\"A1\"><v>7</v></c><c r=\"B1\" t=\"n\"><v>7.0</v></c>"
         "<c r=\"C1\"><v>1E+5</v></c></row>"
         "<row r=\"2\"><c r=\"A2\"><v>2147483647</v></c><c r=\"B2\"><v>-3</v></c>"
         "<c r=\"C2\"><v>0.5</v></c></row>"
         "<row r=\"3\"><c r=\"A3\"><v>1E+20</v></c><c r=\"B3\"><v>1e-7</v></c>"
         "</row>",
         {},
         {{1, {"7", "7", "100000"}},
          {2, {"2147483647", "-3", "0.5"}},
          {3, {"1e+20", "1e-07", ""}}}},
        {"cells and rows skipped by their references",
         "<row r=\"3\"><c r=\"C3\" t=\"inlineStr\"><is><t>теги</t></is></c></row>"
         "<row r=\"7\"><c r=\"B7\"><v>5</v></c></row>",
         {},
         {{3, {"", "", "теги"}}, {7, {"", "5", ""}}}},
        {"rows and cells without references follow the one before",
         "<row r=\"4\"><c r=\"B4\"><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>",
         {},
         {{4, {"", "1", "2"}}, {5, {"3", "", ""}}}},
        {"a formula's last value, not the formula",
         "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>\"=\"&amp;\"x\"</f><v>=x</v></c>"
         "<c r=\"B1\"><f>1+1</f><v>2</v></c></row>",
         {},
         {{1, {"=x", "2", ""}}}},
        {"rows without text are no rows",
         "<row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" t=\"s\"><v>0</v></c></row>"
         "<row r=\"2\" ht=\"20\"/><row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>x</t></is></c>"
         "</row>",
         "<si><t/></si>",
         {{3, {"x", "", ""}}}},
        {"the format's escapes decoded",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
         "<c r=\"C1\" t=\"s\"><v>2</v></c></row>",
         "<si><t>a_x0009_b</t></si><si><t>_x005F_x0041_</t></si><si><t>_x004_ _xZZZZ_</t></si>",
         {{1, {"a\tb", "_x0041_", "_x004_ _xZZZZ_"}}}},
        {"an empty cell beyond the columns is no value",
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"D1\" s=\"2\"/>"
         "<c r=\"E1\" t=\"inlineStr\"><is><t></t></is></c></row>",
         {},
         {{1, {"1", "", ""}}}},
        {"Booleans and errors as Calc writes them in CSV",
         "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>0</v></c>"
         "<c r=\"C1\" t=\"e\"><v>#DIV/0!</v></c></row>",
         {},
         {{1, {"TRUE", "FALSE", "#DIV/0!"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parts parts;
        parts.sheet = c.sheet;
        parts.sharedStrings = c.sharedStrings;
        EXPECT_EQ(RowsOf(ReadFirstSheet(ZipParts(parts.Archive()), 3)), c.rows);
    }
}

TEST(WorkbookReader, FindsTheFirstSheetThroughTheWorkbooksRelationships) {
    const QByteArray row =
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>первый</t></is></c></row>";
    const QList<std::pair<int, QStringList>> first{{1, {"первый", "", ""}}};

    Parts absolute;
    absolute.sheet = row;
    absolute.sheetTarget = "/xl/worksheets/sheet1.xml";
    EXPECT_EQ(RowsOf(ReadFirstSheet(ZipParts(absolute.Archive()), 3)), first)
        << "a target from the archive's root";

    Parts reordered;
    reordered.sheet = row;
    reordered.sheets = "<sheet name=\"Б\" sheetId=\"2\" r:id=\"rId2\"/>"
                       "<sheet name=\"А\" sheetId=\"1\" r:id=\"rId1\"/>";
    EXPECT_EQ(RowsOf(ReadFirstSheet(ZipParts(reordered.Archive()), 3)),
              (QList<std::pair<int, QStringList>>{{1, {"второй лист", "", ""}}}))
        << "the first sheet is the first the workbook lists";

    Parts elsewhere;
    elsewhere.sheet = row;
    std::map<QString, QByteArray> moved = elsewhere.Archive();
    moved["_rels/.rels"] = RootRelationships("book/main.xml");
    moved["book/main.xml"] = moved["xl/workbook.xml"];
    moved["book/_rels/main.xml.rels"] = moved["xl/_rels/workbook.xml.rels"];
    moved["book/worksheets/sheet1.xml"] = moved["xl/worksheets/sheet1.xml"];
    moved.erase("xl/workbook.xml");
    moved.erase("xl/_rels/workbook.xml.rels");
    moved.erase("xl/worksheets/sheet1.xml");
    EXPECT_EQ(RowsOf(ReadFirstSheet(ZipParts(moved), 3)), first)
        << "the workbook where the package's relationships put it";
}

TEST(WorkbookReader, RefusesWhatIsNoItemSheet) {
    struct Case {
        const char* name;
        std::function<QByteArray()> workbook;
        const char* error;
    };
    const auto with = [](const QByteArray& sheet, const QByteArray& sharedStrings = {}) {
        Parts parts;
        parts.sheet = sheet;
        parts.sharedStrings = sharedStrings;
        return ZipParts(parts.Archive());
    };
    const Case cases[] = {
        {"not an archive", [] { return QByteArray("name,quantity,tags\r\n"); },
         "файл не книга XLSX: это не архив ZIP"},
        {"a value beyond the third column",
         [&] {
             return with("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                         "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"E2\"><v>5</v></c></row>");
         },
         "строка 2: полей 5, а нужно 3"},
        {"a shared string that is not there",
         [&] {
             return with("<row r=\"4\"><c r=\"A4\" t=\"s\"><v>1</v></c></row>",
                         "<si><t>a</t></si>");
         },
         "книга XLSX повреждена: строка 4: нет общей строки 1"},
        {"a cell reference outside any sheet",
         [&] { return with("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"); },
         "книга XLSX повреждена: ячейка «XFE1»"},
        {"a row number outside any sheet",
         [&] { return with("<row r=\"1048577\"><c><v>1</v></c></row>"); },
         "книга XLSX повреждена: номер строки «1048577»"},
        {"broken XML", [&] { return with("<row r=\"1\"><c r=\"A1\"><v>1</c></row>"); },
         "книга XLSX повреждена: ошибка XML в части xl/worksheets/sheet1.xml, строка 1"},
        {"no sheet part",
         [] {
             Parts parts;
             std::map<QString, QByteArray> archive = parts.Archive();
             archive.erase("xl/worksheets/sheet1.xml");
             return ZipParts(archive);
         },
         "книга XLSX повреждена: нет части xl/worksheets/sheet1.xml"},
        {"no sheet listed",
         [] {
             Parts parts;
             parts.sheets = "";
             return ZipParts(parts.Archive());
         },
         "книга XLSX повреждена: в книге нет листа"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { ReadFirstSheet(c.workbook(), 3); }), QString::fromUtf8(c.error))
            << c.name;
}

TEST(WorkbookReader, StopsAtTheUnpackedLimitWhateverTheArchiveSays) {
    // A part that deflates to a few kilobytes and unpacks to far more than the limit: the
    // reader stops there, whatever the archive's directory claims.
    Parts parts;
    parts.sheet = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + QByteArray(4 << 20, 'x') +
                  "</t></is></c></row>";
    const QByteArray bomb = ZipParts(parts.Archive());
    ASSERT_LT(bomb.size(), 64 << 10);
    EXPECT_EQ(ErrorOf([&] { ReadFirstSheet(bomb, 3, std::int64_t{1} << 20); }),
              QStringLiteral("книга XLSX распаковывается больше чем в 1 МиБ; такую книгу "
                             "программа не читает"));
    EXPECT_EQ(ReadFirstSheet(bomb, 3, std::int64_t{8} << 20).front().fields.front().size(), 4 << 20)
        << "the same workbook within a larger limit";
}
