/*
 * Checks CSV in both directions: text goes through ParseCsv into records that carry fields and a
 * row number, and FormatCsvRecord turns fields back into text. Cell escaping is tested apart from
 * that, on single strings, with EscapedCell and UnescapedCell. The last test runs CsvReader over
 * raw bytes and takes what ParseCsv makes of the decoded text as the truth, so a mistake common to
 * both readers can show only in the written-out tables of the tests before it.
 */
#include "csv.h"
#include "csvreader.h"

#include "operationerror.h"

#include <gtest/gtest.h>

namespace {

// Leaves the row numbers out, so that a whole parse compares with one nested list.
QList<QStringList> Fields(const std::vector<CsvRecord>& records) {
    QList<QStringList> fields;
    for (const CsvRecord& record : records)
        fields.append(record.fields);
    return fields;
}

} // namespace

TEST(Csv, ReadsFieldsAsSpreadsheetsWriteThem) {
    struct Case {
        const char* name;
        const char* text;
        QList<QStringList> records;
    };
    // A line with nothing on it gives no record, while a line holding just "" gives one record of
    // one empty field: the quotes alone tell the two apart. The last record needs no line end, and
    // a line end after it starts no further record.
    const Case cases[] = {
        {"plain", "a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"comma inside quotes", "\"Щит, большой\",1,x", {{"Щит, большой", "1", "x"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",2,", {{"say \"hi\"", "2", ""}}},
        {"line break inside quotes", "\"a\r\nb\",1,t\n", {{"a\r\nb", "1", "t"}}},
        {"blanks kept", " a , b ,\" c \"", {{" a ", " b ", " c "}}},
        {"empty fields", ",,", {{"", "", ""}}},
        {"quoted empty field alone", "\"\"", {{""}}},
        {"LF and CR line ends", "a\nb\rc", {{"a"}, {"b"}, {"c"}}},
        {"blank lines left out", "a\r\n\r\nb\r\n\r\n", {{"a"}, {"b"}}},
        {"quote inside a bare field taken as it is", "a\"b,c", {{"a\"b", "c"}}},
        {"Cyrillic", "Меч,2,\"оружие, редкое\"", {{"Меч", "2", "оружие, редкое"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fields(ParseCsv(QString::fromUtf8(c.text), u',')), c.records);
    }
    EXPECT_EQ(Fields(ParseCsv(u"a;\"b;c\";d", u';')), (QList<QStringList>{{"a", "b;c", "d"}}));
}

TEST(Csv, NumbersRowsAsASpreadsheetDoes) {
    // h is row 1. The quoted field holding a CR LF is one record at row 2, though it covers two
    // lines of text. The blank line is row 3 and gives no record, so last stands at row 4, where
    // counting lines of text would give 5.
    const auto records = ParseCsv(u"h\r\n\"two\r\nlines\"\r\n\r\nlast", u',');
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].row, 2);
    EXPECT_EQ(records[2].row, 4) << "a blank row still counts";
}

TEST(Csv, RefusesBrokenQuotingNamingTheRow) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"quote left open", "a,b\r\n\"x,1,2\r\n", "строка 2: кавычка не закрыта"},
        {"text after closing quote", "\"a\"b,1", "строка 1: после закрывающей кавычки идёт текст"},
    };
    for (const Case& c : cases) {
        try {
            ParseCsv(QString::fromUtf8(c.text), u',');
            ADD_FAILURE() << c.name;
        } catch (const OperationError& error) {
            EXPECT_EQ(error.Text(), QString::fromUtf8(c.error)) << c.name;
        }
    }
}

TEST(Csv, WrittenRecordsReadBackTheSame) {
    // Between them the records hold what needs quotes under one separator or the other ("a, b"
    // under the comma, "semi;colon" under the semicolon), and quotes, line breaks, outer blanks
    // and empty fields as well.
    const QStringList records[] = {
        {"plain", "2", "a, b"},        {"with \"quotes\"", "", ""}, {" leading", "trailing ", ","},
        {"a\r\nb", "semi;colon", "x"}, {"Меч", "много", "оружие"},
    };
    for (const QChar separator : {QChar(u','), QChar(u';')})
        for (const QStringList& fields : records) {
            const QString line = FormatCsvRecord(fields, separator);
            EXPECT_TRUE(line.endsWith(QStringLiteral("\r\n")));
            const auto back = ParseCsv(line, separator);
            ASSERT_EQ(back.size(), 1u) << line.toStdString();
            EXPECT_EQ(back[0].fields, fields) << line.toStdString();
        }
    // Reading back would succeed even if each field were quoted; this pins that the quotes go just
    // round the field that needs them.
    EXPECT_EQ(FormatCsvRecord({"Щит, большой", "1", "броня"}, u','),
              QStringLiteral("\"Щит, большой\",1,броня\r\n"));
}

TEST(Csv, EscapesCellsSpreadsheetsWouldTakeForFormulasAndReadsThemBack) {
    struct Case {
        const char* name;
        const char* text;
        const char* cell; // as written to the file
    };
    // One backslash goes in front when the first character is =, +, -, @, a tab, a CR, an
    // apostrophe or a backslash; later characters do not matter. The backslash has to be escaped
    // too: the text \=x is written \\=x and loses one backslash on reading, where an unescaped \=x
    // would come back as =x.
    const Case cases[] = {
        {"a formula", "=СУММ(1;2)", "\\=СУММ(1;2)"},
        {"a plus sign", "+7", "\\+7"},
        {"a lone minus", "-", "\\-"},
        {"a negative number", "-5", "\\-5"},
        {"an at sign", "@x", "\\@x"},
        {"a leading tab", "\tt", "\\\tt"},
        {"a leading carriage return", "\rx", "\\\rx"},
        {"a backslash, the escape itself", "\\abc", "\\\\abc"},
        {"an escape's look-alike", "\\=x", "\\\\=x"},
        {"a lone backslash", "\\", "\\\\"},
        {"an apostrophe, which Gnumeric would drop", "'abc", "\\'abc"},
        {"an apostrophe before a formula", "'=x", "\\'=x"},
        {"such a character further in", "a=b+c-d@e", "a=b+c-d@e"},
        {"a number-like text is left to the column type", "007", "007"},
        {"an empty cell", "", ""},
        {"Cyrillic", "ёлка", "ёлка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(EscapedCell(text), QString::fromUtf8(c.cell));
        EXPECT_EQ(UnescapedCell(QString::fromUtf8(c.cell)), text);
    }
}

TEST(Csv, ReadsABackslashThatEscapesNothingAsItStands) {
    // A backslash is taken off only when it comes first and stands before a character that
    // escaping would have put it there for. Here a letter, nothing, a blank or a digit follows it,
    // and in a\=b it is not first.
    const char* const cells[] = {"\\abc", "\\", "a\\=b", "\\ =x", "\\007"};
    for (const char* cell : cells)
        EXPECT_EQ(UnescapedCell(QString::fromUtf8(cell)), QString::fromUtf8(cell)) << cell;
}

// A text read a piece at a time gives the records the whole text gives, wherever a piece ends:
// inside a quoted field that spans lines, between a CR and its LF, on a doubled quote.
TEST(Csv, ReadsALargeTextAPieceAtATimeAsAWhole) {
    struct Case {
        const char* name;
        QByteArray row; // repeated past a megabyte
    };
    const Case cases[] = {
        {"quoted fields across lines", "Меч,2,\"a,\r\nb\"\r\n"},
        {"doubled quotes and blank lines", "\"x \"\"y\"\"\",1,z\n\n"},
        {"lone carriage returns", "a;b,1,c\r"},
        {"long quoted field", "\"" + QByteArray(70000, 'q') + "\n\",3,t\r\n"},
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        while (bytes.size() < (qsizetype{3} << 20))
            bytes += c.row;
        const std::vector<CsvRecord> whole = ParseCsv(QString::fromUtf8(bytes), u',');
        // The reader gets the UTF-8 bytes and decodes them itself, while the whole text was
        // decoded before parsing.
        CsvReader reader(bytes, u',');
        std::vector<CsvRecord> pieces;
        // The same record is filled by each call of Next, so it is copied out before the next one;
        // false ends the loop.
        for (CsvRecord record; reader.Next(record);)
            pieces.push_back(record);
        // With unequal counts the loop below could index past the shorter list, so the test stops
        // here.
        ASSERT_EQ(pieces.size(), whole.size()) << c.name;
        for (size_t r = 0; r < whole.size(); ++r) {
            ASSERT_EQ(pieces[r].row, whole[r].row) << c.name << " record " << r;
            ASSERT_EQ(pieces[r].fields, whole[r].fields) << c.name << " record " << r;
        }
    }
}
