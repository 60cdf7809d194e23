/*
 * Imports CSV rows into an INI catalogue in two ways, through an IniStore with ImportItems and
 * straight to the file with StreamImportItems, and holds the second to the results of the first.
 * The comparing test puts equal starting bytes at two paths, runs one import on each, then
 * compares the bytes, the progress calls and the returned file stamp. The refusing test makes the
 * streamed import fail and checks the kind of error and what is left on disk. The fixture supplies
 * the folder, the file helpers and the row source that both tests use.
 */
#include "catalogueimport.h"
#include "storedtext.h"

#include "catalogueexchange.h"
#include "fileaccess.h"
#include "operationerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace {

// GoogleTest builds a new fixture object for each test, so each test starts in an empty folder of
// its own, which QTemporaryDir deletes when the fixture goes.
class CatalogueImportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // Removing the file first makes nullopt mean "no file", while an empty QByteArray still
    // creates a file of zero bytes; the cases below need both. A failed ASSERT_TRUE returns from
    // this helper alone, so the calling test goes on after it.
    void Put(const QString& path, const std::optional<QByteArray>& bytes) const {
        QFile::remove(path);
        if (!bytes)
            return;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*bytes);
    }
    // A missing file yields a marker text rather than an empty array, so that it can't be mistaken
    // for an empty file.
    static QByteArray Get(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
    // The lambda holds its own copy of the rows and can be run repeatedly, from the first row each
    // time. Each visit gets a fresh copy of a row, because the visitor takes it by non-const
    // reference and may change it.
    static ImportRowSource Source(const std::vector<ImportRow>& rows) {
        return [rows](const std::function<void(ImportRow&)>& visit) {
            for (ImportRow row : rows)
                visit(row);
        };
    }
};

// Rows as the CSV import reads them, tags a spreadsheet cell each.
std::vector<ImportRow> Rows(const QString& csv) {
    // The comma separates the fields, so a cell that lists several tags has to stand in quotes in
    // the CSV texts below.
    return ReadItemCsv(csv.toUtf8(), u',');
}

// A catalogue of many items with long Cyrillic names, so that its text and its new items run
// to several megabytes.
QString ManyItems(int items) {
    QString text = QStringLiteral("[global]\nqnt=%1\ntagsqnt=1\n[tags]\ntag0=старое\n").arg(items);
    const QString name = QStringLiteral("Предмет с очень длинным названием, ✓ ").repeated(3);
    // Sections are numbered from 1 without gaps up to the count written in the header, so none of
    // them is hidden.
    for (int n = 1; n <= items; ++n)
        text += QStringLiteral("[item%1]\nnum=%1\nname=%2%1\nqnt=%1\ntagsqnt=1\ntag0=старое\n")
                    .arg(n)
                    .arg(name);
    return text;
}

QString ManyRows(int rows) {
    QString csv = QStringLiteral("name,quantity,tags\r\n");
    // The remainder gives 300 different numbered tags, "тег 0" to "тег 299": rows 1 and 301 both
    // carry "тег 1". Most rows of a large import therefore bring tags that an earlier row has
    // already added.
    for (int n = 1; n <= rows; ++n)
        csv += QStringLiteral("Новый предмет с длинным названием %1 ✓,%1,\"тег %2, старое\"\r\n")
                   .arg(n)
                   .arg(n % 300);
    return csv;
}

} // namespace

// The file written as it is made holds the very bytes the store's batch writes, whatever the
// shape of the catalogue it starts from.
TEST_F(CatalogueImportTest, StreamedImportWritesWhatTheStoresBatchWrites) {
    struct Case {
        const char* name;
        std::optional<QByteArray> catalogue; // none: no file yet
        QString csv;
        ImportMode mode;
    };
    // Two items with one tag each: few enough that three rows replace both and need a further
    // section, and that a single row leaves one item over.
    const QByteArray simple = StoredAnsi("[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\n"
                                         "tag1=броня\n[item1]\nnum=1\nname=Меч\nqnt=2\n"
                                         "tagsqnt=1\ntag0=оружие\n[item2]\nnum=2\nname=Щит\n"
                                         "qnt=1\ntagsqnt=1\ntag0=броня\n");
    // The first row mixes a tag that the simple catalogue has with a new one, the second leaves
    // quantity and tags empty, and the third has a quantity that is no number.
    const QString threeRows = QStringLiteral("name,quantity,tags\r\nЛук,1,\"оружие, дальнее\"\r\n"
                                             "Шлем,,\r\nКинжал,много,\"новый, оружие\"\r\n");
    // No case states its expected bytes: what the batch makes of the same input is the measure. In
    // the case of the largest item number, the count 2147483646 leaves room for exactly one more
    // item, 2147483647, the highest a 32-bit int holds.
    const Case cases[] = {
        {"a new catalogue, its first row with tags", std::nullopt, threeRows, ImportMode::Append},
        {"a new catalogue whose first rows have no tags: the tag list comes between items",
         std::nullopt, "name,quantity,tags\r\nA,1,\r\nB,2,\r\nC,3,x\r\nD,4,y\r\n",
         ImportMode::Append},
        {"a new catalogue replaced into", std::nullopt, threeRows, ImportMode::Replace},
        {"added after the items", simple, threeRows, ImportMode::Append},
        {"added after a section the count hides",
         StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=Меч\n[item5]\nname=скрыт\n"), threeRows,
         ImportMode::Append},
        {"added to a file without a final line end", simple + StoredAnsi("; последняя строка"),
         threeRows, ImportMode::Append},
        {"added to a file of comments only", StoredAnsi("; только комментарий\n"), threeRows,
         ImportMode::Append},
        {"added to an empty file", QByteArray(), threeRows, ImportMode::Append},
        {"added at the largest item number",
         StoredAnsi("[global]\nqnt=2147483646\n[item1]\nname=A\n"),
         "name,quantity,tags\r\nПоследний,1,x\r\n", ImportMode::Append},
        {"no rows added: nothing written", simple, "name,quantity,tags\r\n", ImportMode::Append},
        {"replaced by more rows than items", simple, threeRows, ImportMode::Replace},
        {"replaced by fewer rows than items", simple, "name,quantity,tags\r\nЛук,1,новый\r\n",
         ImportMode::Replace},
        {"replaced by no rows", simple, "name,quantity,tags\r\n", ImportMode::Replace},
        {"replaced where a section above the count is erased and made again at the end",
         StoredAnsi("[global]\nqnt=1\n[item1]\nname=A\n[item3]\nname=скрыт\ntag7=x\n[другое]\n"
                    "k=v\n"),
         threeRows, ImportMode::Replace},
        {"replaced with a gap among the items: the rows in place read apart",
         StoredAnsi("[global]\nqnt=4\n[item1]\nname=A\n[item3]\nname=C\n[item4]\nname=D\n"),
         "name,quantity,tags\r\n1,1,a\r\n2,2,b\r\n3,3,c\r\n4,4,d\r\n5,5,e\r\n",
         ImportMode::Replace},
        {"replaced where the items stand out of their order",
         StoredAnsi("[global]\nqnt=2\n[item2]\nname=B\n[item1]\nname=A\n"), threeRows,
         ImportMode::Replace},
        {"replaced in sections of other case, extra keys, comments and blank lines",
         StoredAnsi("[Global]\nQnt = 2\n[ITEM1]\n; заметка\nName = старое\ntag5=z\n\n"
                    "[item2]\ntagsqnt=9\ntag0=a\ntag1=b\ntag2=c\n; конец\n\n"),
         threeRows, ImportMode::Replace},
        {"replaced where an item's header is the file's last line, unended",
         StoredAnsi("[global]\nqnt=1\n") + "[item1]", threeRows, ImportMode::Replace},
        {"replaced where the global section has no lines before an item",
         StoredAnsi("[global]\n[item1]\nname=A\n[tags]\n"), threeRows, ImportMode::Replace},
        {"replaced where an item section stands twice",
         StoredAnsi("[global]\nqnt=2\n[item1]\nname=A\n[item2]\nname=B\n[item1]\nname=A2\n"
                    "[item2]\nname=B2\n"),
         "name,quantity,tags\r\nX,1,x\r\n", ImportMode::Replace},
        {"global tags hidden beyond the count move out of the new tags' way",
         StoredAnsi("[global]\nqnt=0\ntagsqnt=1\n[tags]\ntag0=a\ntag1=скрытый\ntag3=c\n"),
         "name,quantity,tags\r\nX,1,\"b, a, c, d\"\r\n", ImportMode::Append},
        {"a global tag count below zero",
         StoredAnsi("[global]\nqnt=0\ntagsqnt=-2\n[tags]\ntag0=a\n"),
         "name,quantity,tags\r\nX,1,\"a, a, b\"\r\nY,2,a\r\n", ImportMode::Replace},
        {"no global section or tag list yet", StoredAnsi("[item1]\nname=A\n"), threeRows,
         ImportMode::Replace},
        {"values with line breaks, commas in tags and characters Windows-1251 lacks", simple,
         "name,quantity,tags\r\n\"Лук\r\nдлинный\",\"1\n2\",\"a,b\"\r\nЗнак ✓,1,\"✓, с\"\r\n",
         ImportMode::Append},
        {"a UTF-16LE catalogue added to",
         StoredUtf16("[global]\nqnt=1\ntagsqnt=1\n[tags]\ntag0=знак ✓\n[item1]\nnum=1\n"
                     "name=Лук ✓\nqnt=1\ntagsqnt=1\ntag0=знак ✓\n"),
         "name,quantity,tags\r\nНовый ✓,2,\"знак ✓, ещё ✓\"\r\n", ImportMode::Append},
        {"a UTF-16LE catalogue replaced",
         StoredUtf16("[global]\nqnt=2\n[item1]\nname=Лук ✓\n[item2]\nname=x\n"),
         "name,quantity,tags\r\nНовый ✓,2,\"знак ✓, ещё ✓\"\r\n", ImportMode::Replace},
        {"a large Windows-1251 catalogue added to", StoredAnsi(ManyItems(12000)), ManyRows(9000),
         ImportMode::Append},
        {"a large UTF-16LE catalogue replaced by more rows", StoredUtf16(ManyItems(9000)),
         ManyRows(12000), ImportMode::Replace},
    };
    for (const Case& c : cases) {
        const QString batched = dir.filePath("batched.ini");
        const QString streamed = dir.filePath("streamed.ini");
        // Both files are written anew for each case, so nothing carries over from the case before.
        Put(batched, c.catalogue);
        Put(streamed, c.catalogue);
        const std::vector<ImportRow> rows = Rows(c.csv);
        std::vector<int> batchedProgress;
        std::vector<int> streamedProgress;
        {
            // The block ends the store's life before its file is read back for the comparison.
            IniStore store(batched);
            ImportItems(store, rows, c.mode, [&](int done) { batchedProgress.push_back(done); });
        }
        // The number of rows is passed separately because the source can only be walked; it has no
        // way to tell its length beforehand.
        const IniStore::Replacement replacement =
            StreamImportItems(streamed, nullptr, rows.size(), Source(rows), c.mode,
                              [&](int done) { streamedProgress.push_back(done); });
        const QByteArray expected = Get(batched);
        const QByteArray written = Get(streamed);
        // Sizes are compared first, for a short message. The contents go through EXPECT_TRUE
        // because EXPECT_EQ would print both arrays whole, which for the large cases means
        // megabytes; the first 2000 bytes of each are shown instead.
        EXPECT_EQ(written.size(), expected.size()) << c.name;
        EXPECT_TRUE(written == expected) << c.name << "\n"
                                         << written.left(2000).toStdString() << "\n--- expected\n"
                                         << expected.left(2000).toStdString();
        // The whole sequence must agree: as many calls, with the same numbers, in the same order.
        EXPECT_EQ(streamedProgress, batchedProgress) << c.name;
        // Appending no rows to an existing file is the one combination that replaces nothing, and
        // the stamp then stays Missing. An import without rows still writes if it replaces the
        // items or if there was no file yet.
        if (!c.catalogue || !rows.empty() || c.mode == ImportMode::Replace)
            EXPECT_EQ(replacement.written, StampOf(streamed)) << c.name;
        else
            EXPECT_EQ(replacement.written.state, FileStamp::State::Missing)
                << c.name << ": no replacement";
    }
}

// A refused import leaves the file exactly as it was, as the store's batch does.
TEST_F(CatalogueImportTest, ARefusedStreamedImportLeavesTheFileAsItWas) {
    const QString path = dir.filePath("itembase.ini");
    const QByteArray catalogue = StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=Меч\n");
    const QByteArray changed = StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=Другой\n");
    // Two rows, each with a tag of its own: enough to run past the highest item number from a
    // count of 2147483646, and to need new tag numbers.
    const std::vector<ImportRow> rows = Rows("name,quantity,tags\r\nЛук,1,x\r\nЩит,2,y\r\n");
    struct Case {
        const char* name;
        QByteArray catalogue;
        ImportMode mode;
        bool readOnly = false;
        bool changedMeanwhile = false;
        bool fileChanged = false; // FileChangedError rather than another OperationError
        // This differs from the starting catalogue in one case only, where it is the other
        // program's version, which the import must not overwrite.
        QByteArray left;          // the file after the refusal
    };
    // The three flags stand in the order readOnly, changedMeanwhile, fileChanged. With the item
    // count at 2147483646 the first row could still be numbered 2147483647, but the second could
    // not, and the import must then leave out both. A tag count of 2147483647 leaves no number for
    // even one new tag.
    const Case cases[] = {
        {"a read-only file", catalogue, ImportMode::Replace, true, false, false, catalogue},
        {"a file changed by another program while the rows were read", catalogue,
         ImportMode::Append, false, true, true, changed},
        {"no item number left", StoredAnsi("[global]\nqnt=2147483646\n[item1]\nname=A\n"),
         ImportMode::Append, false, false, false,
         StoredAnsi("[global]\nqnt=2147483646\n[item1]\nname=A\n")},
        {"a tag count at the largest number",
         StoredAnsi("[global]\nqnt=1\ntagsqnt=2147483647\n[item1]\nname=A\n"), ImportMode::Replace,
         false, false, false, StoredAnsi("[global]\nqnt=1\ntagsqnt=2147483647\n[item1]\nname=A\n")},
    };
    for (const Case& c : cases) {
        Put(path, c.catalogue);
        if (c.readOnly) {
            // Mode 0444 takes write permission from the file alone. The folder stays writable, and
            // POSIX lets a file in such a folder be removed or renamed over whatever its own mode.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        }
        bool changedYet = false;
        // The other program's write is played from inside the source, so it lands after the import
        // has started and before it gets its first row. The exchange returns false just once, so
        // walking the source again does not rewrite the file.
        const ImportRowSource source = [&](const std::function<void(ImportRow&)>& visit) {
            if (c.changedMeanwhile && !std::exchange(changedYet, true)) {
                QFile::remove(path);
                Put(path, changed);
            }
            for (ImportRow row : rows)
                visit(row);
        };
        // FileChangedError is caught ahead of the general OperationError so that the two refusals
        // can be told apart. An import that returns normally is recorded as a failure without
        // ending the test, so the file is still compared afterwards.
        try {
            StreamImportItems(path, nullptr, rows.size(), source, c.mode);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const FileChangedError&) {
            EXPECT_TRUE(c.fileChanged) << c.name;
        } catch (const OperationError& error) {
            EXPECT_FALSE(c.fileChanged) << c.name << ": " << error.Text().toStdString();
        }
        // Checked after whichever outcome, since the right exception alone does not show that the
        // file was spared.
        EXPECT_EQ(Get(path), c.left) << c.name;
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }
    // A folder where the file should be: no file can be written there.
    const QString folder = dir.filePath("folder.ini");
    // Asserted, because without the folder the import below would simply create a new file and the
    // expected exception would say nothing.
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_THROW(StreamImportItems(folder, nullptr, rows.size(), Source(rows), ImportMode::Replace),
                 OperationError);
    // The folder must also survive the attempt rather than be replaced by a file.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}
