/*
 * Runs the built command-line tool as a separate process and checks what its user meets: the exit
 * status, the text of both streams and the files left behind. A test lays out files with Put,
 * starts the tool with Run and looks at the outcome with Get, through further runs, or by reading
 * the catalogue in this process. The temporary folder is the tool's working directory, so relative
 * names and the default itembase.ini fall into it. In these tests status 0 goes with success, 1
 * with violations that check found, and 2 with a refusal.
 */
#include "ansicodec.h"
#include "cataloguecheck.h"
#include "cataloguelisting.h"
#include "fileaccess.h"
#include "storedtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

namespace {

// The user and group id the tool is given when the tests themselves run as root.
constexpr uid_t kNobody = 65534;

// An exit code of -1 stands for a run that did not end by a normal exit, such as a crash; a
// process that exits by itself has a status from 0 to 255, so the two cannot be mixed up.
struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A catalogue in order: the count matches the sections, each num matches its section, and the tags
// of both items stand in the common list, so check has nothing to say about it.
const QByteArray kCatalogue =
    StoredAnsi("[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\ntag1=броня\n"
               "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
               "[item2]\nnum=2\nname=Щит, большой\nqnt=1\ntagsqnt=1\n"
               "tag0=броня\n");
// The count is 1 but there are two item sections, so item2 is hidden. Check reports that and still
// ends with 0, and repair leaves it alone unless --reveal is given.
const QByteArray kHidden = StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=Меч\nqnt=2\n"
                                      "[item2]\nnum=2\nname=Лук\nqnt=1\n");
// Two violations: the count of 3 has no item2 to go with it, and item3 carries the number 9.
// Repair closes the gap, so item3 becomes item2 with num 2 and the count becomes 2.
const QByteArray kBroken = StoredAnsi("[global]\nqnt=3\n[item1]\nnum=1\nname=Меч\nqnt=2\n"
                                      "[item3]\nnum=9\nname=Лук\nqnt=1\n");

// The same catalogue as Notepad saves "Unicode": UTF-16LE behind its mark.
QByteArray Utf16(const QByteArray& ansi) {
    QStringEncoder encode(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE", 2) + QByteArray(encode(FromAnsi(ansi)));
}

// Holds a test's folder and the way the tool is started in it. dir is declared first because
// catalogue is made from it. tool and asNobody are read anew at each Run, so a test can change
// them before its first run.
class LovardCatalogueTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString catalogue = dir.filePath("itembase.ini");
    QString tool = QStringLiteral(TOOL_PATH);
    bool asNobody = false;

    Result Run(const QStringList& arguments, const QByteArray& input = {}) const {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        // setpriv changes the user and then starts the tool, so the child alone gives up root and
        // the test can still look at the files. The supplementary groups are cleared as well, or
        // root's groups could still open a file to the tool.
        if (asNobody)
            process.start(QStringLiteral("setpriv"),
                          QStringList{"--reuid=" + QString::number(kNobody),
                                      "--regid=" + QString::number(kNobody), "--clear-groups",
                                      tool} +
                              arguments);
        else
            process.start(tool, arguments);
        process.write(input);
        // A command that reads its input from - goes on until the input ends. Without this close
        // it would wait for more, and the wait below, which has no time limit, would never return.
        process.closeWriteChannel();
        // QProcess collects both streams while it waits, so a listing larger than a pipe holds
        // does not stall the tool.
        process.waitForFinished(-1);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }
    // Replaces the file whole, as opening it for writing empties it first. A failed ASSERT_TRUE
    // leaves this function only, not the test that called it. The bytes leave QFile's buffer when
    // file goes out of scope, so they are on disk before a later Run.
    void Put(const QString& name, const QByteArray& bytes) const {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Gives a marker for a file that cannot be opened, so that a missing file never equals an
    // empty one.
    QByteArray Get(const QString& name) const {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
};

} // namespace

TEST_F(LovardCatalogueTest, ExitStatusesAndTheTwoStreams) {
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray catalogue; // empty: no file
        int exitCode;
        const char* out; // exact stdout, or nullptr for "not checked here"
        const char* err; // exact stderr
    };
    // Results go to stdout and remarks to stderr: check prints each violation to the first and the
    // tally to the second, so a redirected report holds findings alone. The UTF-16LE cases expect
    // the same text as their Windows-1251 twins, since the tool prints UTF-8 whatever the
    // catalogue is stored in. The CSV export begins with the UTF-8 byte-order mark, while list
    // --format csv does not.
    const Case cases[] = {
        {"version", {"--version"}, {}, 0, "lovard-catalogue " PROJECT_VERSION "\n", ""},
        {"no command",
         {},
         kCatalogue,
         2,
         "",
         "lovard-catalogue: не указана команда. Справка: lovard-catalogue --help\n"},
        {"unknown command",
         {"lists"},
         kCatalogue,
         2,
         "",
         "lovard-catalogue: неизвестная команда «lists». Справка: lovard-catalogue --help\n"},
        {"unknown option",
         {"list", "--colour"},
         kCatalogue,
         2,
         "",
         "lovard-catalogue: неизвестный параметр «--colour»\n"},
        {"option missing its value",
         {"list", "--tag"},
         kCatalogue,
         2,
         "",
         "lovard-catalogue: параметру --tag нужно значение ТЕГ\n"},
        {"help of a command", {"check", "--help"}, {}, 0, nullptr, ""},
        {"list as the windows list",
         {"list"},
         kCatalogue,
         0,
         "1\tМеч\t2\tоружие\n2\tЩит, большой\t1\tброня\n",
         ""},
        {"list under a tag",
         {"list", "--tag", "броня", "--format", "csv"},
         kCatalogue,
         0,
         "name,quantity,tags\r\n\"Щит, большой\",1,броня\r\n",
         ""},
        {"list under an unknown tag",
         {"list", "--tag", "лук"},
         kCatalogue,
         2,
         "",
         "lovard-catalogue: в общем списке нет тега «лук»\n"},
        {"list as JSON",
         {"list", "--format", "json", "--tag", "оружие"},
         kCatalogue,
         0,
         "[\n  {\"number\": \"1\", \"name\": \"Меч\", \"quantity\": \"2\", \"tags\": "
         "[\"оружие\"]}\n]\n",
         ""},
        {"an unknown format",
         {"list", "--format", "xml"},
         kCatalogue,
         2,
         "",
         "lovard-catalogue: неизвестный вид вывода «xml»: text, csv или json\n"},
        {"list of a missing file",
         {"list"},
         {},
         2,
         "",
         "lovard-catalogue: itembase.ini: файл не найден\n"},
        {"list of another file",
         {"list", "other.ini"},
         kCatalogue,
         2,
         "",
         "lovard-catalogue: other.ini: файл не найден\n"},
        {"check of a clean file", {"check"}, kCatalogue, 0, "", ""},
        {"list of a UTF-16LE file as of the same in Windows-1251",
         {"list", "--format", "csv"},
         Utf16(kCatalogue),
         0,
         "name,quantity,tags\r\nМеч,2,оружие\r\n\"Щит, большой\",1,броня\r\n",
         ""},
        {"check of a clean UTF-16LE file", {"check"}, Utf16(kCatalogue), 0, "", ""},
        {"check of a broken UTF-16LE file",
         {"check"},
         Utf16(kBroken),
         1,
         "строка 2: [global] qnt: число предметов 3, но нет раздела item2\n"
         "строка 8: [item3] num: номер «9» не совпадает с номером раздела 3\n",
         "lovard-catalogue: нарушений: 2\n"},
        {"export of a UTF-16LE file as of the same in Windows-1251",
         {"export", "--csv", "-"},
         Utf16(kCatalogue),
         0,
         "\xEF\xBB\xBFname,quantity,tags\r\nМеч,2,оружие\r\n\"Щит, большой\",1,броня\r\n",
         ""},
        {"check of a broken file",
         {"check"},
         kBroken,
         1,
         "строка 2: [global] qnt: число предметов 3, но нет раздела item2\n"
         "строка 8: [item3] num: номер «9» не совпадает с номером раздела 3\n",
         "lovard-catalogue: нарушений: 2\n"},
        {"export to stdout",
         {"export", "--csv", "-"},
         kCatalogue,
         0,
         "\xEF\xBB\xBFname,quantity,tags\r\nМеч,2,оружие\r\n\"Щит, большой\",1,броня\r\n",
         ""},
        {"export without --csv",
         {"export"},
         kCatalogue,
         2,
         "",
         "lovard-catalogue: укажите, куда выгрузить: --csv ВЫХОД или --xlsx ВЫХОД или --html "
         "ВЫХОД\n"},
        {"check of a file with a section above the count",
         {"check"},
         kHidden,
         0,
         "строка 7: [item2]: скрыт предмет «Лук», количество «1»: за пределами числа предметов 1\n",
         "lovard-catalogue: скрытых записей: 1; их вернёт repair --reveal\n"},
        {"repair leaves a hidden section hidden",
         {"repair", "--dry-run"},
         kHidden,
         0,
         "",
         "lovard-catalogue: каталог в порядке, чинить нечего\n"},
        {"repair --reveal lists it again",
         {"repair", "--reveal", "--dry-run"},
         kHidden,
         0,
         "[global] qnt: «1» → «2»\n",
         "lovard-catalogue: пробный запуск: файл не изменён\n"},
        {"repair dry run",
         {"repair", "--dry-run"},
         kBroken,
         0,
         "[item3] → [item2]\n[item2] num: «9» → «2»\n[global] qnt: «3» → «2»\n",
         "lovard-catalogue: пробный запуск: файл не изменён\n"},
    };
    for (const Case& c : cases) {
        // The cases share one folder, so the catalogue of the case before must go, or a case meant
        // to have no file would find one.
        QFile::remove(catalogue);
        if (!c.catalogue.isEmpty())
            Put("itembase.ini", c.catalogue);
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        if (c.out != nullptr) {
            EXPECT_EQ(QString::fromUtf8(result.out), QString::fromUtf8(c.out)) << c.name;
        }
        EXPECT_EQ(QString::fromUtf8(result.err), QString::fromUtf8(c.err)) << c.name;
        // The repairs in this table are dry runs and the exports go to stdout, so each command
        // here has to leave the catalogue as it was.
        if (!c.catalogue.isEmpty()) {
            EXPECT_EQ(Get("itembase.ini"), c.catalogue) << c.name << ": the file is untouched";
        }
    }
}

TEST_F(LovardCatalogueTest, RefusalsLeaveTheCatalogueByteForByte) {
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray csv;
        const char* err; // exact stderr
    };
    // Messages about the input file name that file, while those about single rows name the row and
    // the field. Row 3 in the case of a character outside Windows-1251 is the second item, as the
    // header is row 1; one such row is enough to refuse the whole import, the good row before it
    // included.
    const Case cases[] = {
        {"wrong header",
         {"import", "--csv", "in.csv"},
         "имя,количество,теги\r\nЛук,1,a\r\n",
         "lovard-catalogue: in.csv: строка 1: заголовок должен быть name,quantity,tags, а не "
         "имя,количество,теги\n"},
        {"unbalanced quote",
         {"import", "--csv", "in.csv"},
         "name,quantity,tags\r\n\"Лук,1,a\r\n",
         "lovard-catalogue: in.csv: строка 2: кавычка не закрыта\n"},
        {"character outside Windows-1251",
         {"import", "--csv", "in.csv", "--replace"},
         "name,quantity,tags\r\nЛук,1,a\r\nЛук ✓,1,a\r\n",
         "lovard-catalogue: строка 3, поле name: знаки, которых нет в Windows-1251\n"
         "lovard-catalogue: каталог не изменён; --force сохранит строки с заменами\n"},
        {"line break in a field",
         {"import", "--csv", "in.csv"},
         "name,quantity,tags\r\n\"Лук\r\nдлинный\",1,a\r\n",
         "lovard-catalogue: строка 2, поле name: перевод строки\n"
         "lovard-catalogue: каталог не изменён; --force сохранит строки с заменами\n"},
        {"missing CSV",
         {"import", "--csv", "absent.csv"},
         {},
         "lovard-catalogue: absent.csv: файл не найден\n"},
        {"CSV is a directory",
         {"import", "--csv", "."},
         {},
         "lovard-catalogue: .: это папка, а не файл\n"},
        {"separator of two characters",
         {"import", "--csv", "in.csv", "--separator", ";;"},
         "name;quantity;tags\r\n",
         "lovard-catalogue: разделитель должен быть одним знаком, не кавычкой: «;;»\n"},
        {"import without a file to read",
         {"import"},
         {},
         "lovard-catalogue: укажите, откуда загрузить: --csv ВХОД или --xlsx ВХОД\n"},
        {"import from a CSV and a workbook at once",
         {"import", "--csv", "in.csv", "--xlsx", "in.csv"},
         "name,quantity,tags\r\nЛук,1,a\r\n",
         "lovard-catalogue: за один раз загружается один вид\n"},
        {"a separator for a workbook",
         {"import", "--xlsx", "in.csv", "--separator", ";"},
         "name,quantity,tags\r\nЛук,1,a\r\n",
         "lovard-catalogue: --separator бывает только у --csv\n"},
        {"a CSV given as a workbook",
         {"import", "--xlsx", "in.csv"},
         "name,quantity,tags\r\nЛук,1,a\r\n",
         "lovard-catalogue: in.csv: файл не книга XLSX: это не архив ZIP\n"},
        {"catalogue is a directory",
         {"import", "--csv", "in.csv", "sub"},
         "name,quantity,tags\r\nЛук,1,a\r\n",
         "lovard-catalogue: sub: это папка, а не файл\n"},
        {"repair of a UTF-8 file with a character it cannot convert",
         {"repair", "--from-utf8"},
         {},
         "lovard-catalogue: строка 5: «✓» (U+2713)\n"
         "lovard-catalogue: в Windows-1251 нет этих знаков; --force заменит их на «?»\n"},
        {"repair of a read-only catalogue",
         {"repair", "readonly"},
         {},
         "lovard-catalogue: itembase.ini: файл только для чтения\n"},
        {"import into a catalogue re-saved as UTF-8",
         {"import", "--csv", "in.csv"},
         "name,quantity,tags\r\nЛук,1,a\r\n",
         "lovard-catalogue: itembase.ini: файл не в Windows-1251; сначала lovard-catalogue "
         "repair --from-utf8\n"},
    };
    // Stands where the case of a catalogue that is a folder expects it.
    QDir(dir.path()).mkdir("sub");
    const QByteArray utf8 =
        QStringLiteral("[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=Лук ✓\r\n").toUtf8();
    // Taken by value, because the arguments are changed below for the read-only case.
    for (Case c : cases) {
        // The last argument readonly is a mark for this loop and never reaches the tool: it is
        // replaced by the real file name below. Each case needs at least one argument, as first
        // and last may not be called on an empty list.
        const bool readOnly = c.arguments.last() == "readonly";
        const bool utf8Catalogue =
            c.arguments.first() == "repair" || QByteArray(c.name).contains("UTF-8");
        // The read-only case is a repair too and would get the UTF-8 catalogue, so it is asked
        // about first and gets the broken one. The other repair, and the cases with UTF-8 in their
        // names, start from the UTF-8 text.
        const QByteArray before = readOnly ? kBroken : (utf8Catalogue ? utf8 : kCatalogue);
        Put("itembase.ini", before);
        if (readOnly) {
            c.arguments.last() = QStringLiteral("itembase.ini");
            // Write permission goes only after Put has written the file, and it comes back at the
            // end of the loop so that the next Put can open it.
            ASSERT_TRUE(QFile::setPermissions(catalogue, QFileDevice::ReadOwner));
        }
        Put("in.csv", c.csv);
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.name;
        EXPECT_TRUE(result.out.isEmpty()) << c.name;
        EXPECT_EQ(QString::fromUtf8(result.err), QString::fromUtf8(c.err)) << c.name;
        EXPECT_EQ(Get("itembase.ini"), before) << c.name;
        // The pattern also matches names such as itembase.ini.bak, so a copy made before the
        // refusal would be seen.
        EXPECT_EQ(QDir(dir.path()).entryList({"itembase.ini*"}, QDir::Files),
                  QStringList{"itembase.ini"})
            << c.name << ": no copy or temporary file left";
        if (readOnly)
            QFile::setPermissions(catalogue, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

TEST_F(LovardCatalogueTest, JsonListingReadsBackWhateverTheTexts) {
    // Besides the quotes, the backslash and the tab that JSON has to escape, %1 and {} are in it:
    // a listing that used the text as a format pattern would change them.
    const QString awkward = QStringLiteral("a \"b\" \\ c\td %1 {}");
    // The text is joined with + and not with arg, which would take the %1 inside it for a
    // placeholder. The second item is a bare header with no keys.
    Put("itembase.ini", ToAnsi(QStringLiteral("[global]\r\nqnt=2\r\n[item1]\r\nnum=1\r\nname=") +
                               awkward + QStringLiteral("\r\nqnt=1\r\ntagsqnt=2\r\ntag0=") +
                               awkward + QStringLiteral("\r\ntag1=\r\n[item2]\r\n")));
    const Result result = Run({"list", "--format", "json"});
    QJsonParseError error{};
    const QJsonArray items = QJsonDocument::fromJson(result.out, &error).array();
    // The items are indexed only after the parse and the size have been checked.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out.data();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]["name"].toString(), awkward);
    // tag1= is an empty tag and stays in the list as an empty string; it is not dropped.
    EXPECT_EQ(items[0]["tags"].toArray().toVariantList(), (QVariantList{awkward, QString()}));
    EXPECT_EQ(items[1]["name"].toString(), "0") << "a missing name shows as the windows show it";
    EXPECT_EQ(items[1]["tags"].toArray().size(), 0);
}

// An item whose tags run far past what the listing holds before it writes: its line comes out
// whole and in order, between its neighbours, in every format.
TEST_F(LovardCatalogueTest, AnItemOfManyTagsListsWhole) {
    // The same number stands as tagsqnt in the text below; change both together, since tags at or
    // beyond the count are not listed.
    constexpr int kTags = 30000;
    QString catalogueText = QStringLiteral(
        "[global]\r\nqnt=3\r\n[item1]\r\nnum=1\r\nname=Меч\r\nqnt=2\r\n[item2]\r\nnum=2\r\n"
        "name=Сумка\r\nqnt=1\r\ntagsqnt=30000\r\n");
    QStringList tags;
    for (int k = 0; k < kTags; ++k) {
        tags.append(QStringLiteral("тег\t%1").arg(k));
        // Both places marked %1 take the same number, so k = 7 gives tag7 with the value тег, a
        // tab and 7.
        catalogueText += QStringLiteral("tag%1=тег\t%1\r\n").arg(k);
    }
    catalogueText += QStringLiteral("[item3]\r\nnum=3\r\nname=Лук\r\nqnt=5\r\n");
    Put("itembase.ini", ToAnsi(catalogueText));
    QStringList textTags;
    QStringList jsonTags;
    for (const QString& tag : tags) {
        textTags.append(QString(tag).replace(u'\t', QStringLiteral("\\t")));
        jsonTags.append(u'"' + QString(tag).replace(u'\t', QStringLiteral("\\u0009")) + u'"');
    }
    // The CSV cell is in quotes because the tags are joined with commas. The neighbours have no
    // tags: their last column is empty in text and CSV, and [] in JSON.
    const struct {
        const char* format;
        QString out;
    } cases[] = {
        {"text", QStringLiteral("1\tМеч\t2\t\n2\tСумка\t1\t") +
                     textTags.join(QStringLiteral(", ")) + QStringLiteral("\n3\tЛук\t5\t\n")},
        {"csv", QStringLiteral("name,quantity,tags\r\nМеч,2,\r\nСумка,1,\"") +
                    tags.join(QStringLiteral(", ")) + QStringLiteral("\"\r\nЛук,5,\r\n")},
        {"json", QStringLiteral("[\n  {\"number\": \"1\", \"name\": \"Меч\", \"quantity\": \"2\", "
                                "\"tags\": []},\n  {\"number\": \"2\", \"name\": \"Сумка\", "
                                "\"quantity\": \"1\", \"tags\": [") +
                     jsonTags.join(QStringLiteral(", ")) +
                     QStringLiteral("]},\n  {\"number\": \"3\", \"name\": \"Лук\", "
                                    "\"quantity\": \"5\", \"tags\": []}\n]\n")},
    };
    for (const auto& c : cases) {
        const Result result = Run({"list", "--format", c.format});
        EXPECT_EQ(result.exitCode, 0) << c.format << ": " << result.err.data();
        // Compared inside EXPECT_TRUE, so that a failure prints the format's name and not the
        // whole texts.
        EXPECT_TRUE(result.out == c.out.toUtf8()) << c.format;
    }
}

// The catalogue can be written, and so can its folder, but not read: whatever refuses it can
// only be that.
TEST_F(LovardCatalogueTest, AnUnreadableCatalogueIsRefused) {
    Put("itembase.ini", kCatalogue);
    if (::geteuid() == 0) {
        // Root reads every file, so the tool runs as nobody, from a copy in the temporary
        // folder, which is given to nobody with the catalogue in it: the build tree may lie
        // where nobody may not enter.
        tool = dir.filePath("lovard-catalogue");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TOOL_PATH), tool));
        for (const QString& path : {dir.path(), catalogue, tool})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
        asNobody = true;
    }
    // The owner keeps all rights to the folder, so a refusal cannot come from there: files can be
    // made and replaced in it.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(catalogue, QFileDevice::WriteOwner));
    const QStringList commands[] = {
        {"list"}, {"check"}, {"repair"}, {"export", "--csv", "-"}, {"import", "--csv", "-"}};
    for (const QStringList& command : commands) {
        // The rows are offered to each command, though just import is told to read them.
        const Result result = Run(command, "name,quantity,tags\r\nЛук,1,a\r\n");
        const std::string name = command.first().toStdString();
        EXPECT_EQ(result.exitCode, 2) << name;
        EXPECT_TRUE(result.out.isEmpty()) << name;
        // Just the beginning is compared, since the reason that follows it is not pinned here; the
        // line is printed whole on a failure.
        EXPECT_TRUE(result.err.startsWith("lovard-catalogue: itembase.ini: не удаётся прочитать"))
            << name << ": " << result.err.data();
        EXPECT_EQ(result.err.count('\n'), 1) << name << ": one line, " << result.err.data();
    }
    // Reading is allowed again so that the test can look at the contents when it runs as an
    // ordinary user.
    ASSERT_TRUE(QFile::setPermissions(catalogue, QFileDevice::ReadOwner));
    EXPECT_EQ(Get("itembase.ini"), kCatalogue);
    EXPECT_EQ(QDir(dir.path()).entryList({"itembase.ini*"}, QDir::Files),
              QStringList{"itembase.ini"});
}

TEST_F(LovardCatalogueTest, RepairKeepsACopyAndLeavesACleanCatalogue) {
    // A UTF-16LE file is read right by the programs and stays UTF-16LE.
    for (const auto& [file, broken] : {std::pair{QStringLiteral("itembase.ini"), kBroken},
                                       std::pair{QStringLiteral("utf16.ini"), Utf16(kBroken)}}) {
        Put(file, broken);
        // The name .bak is already taken, so the copy has to go to .bak.1 and the older one must
        // outlive the repair.
        Put(file + ".bak", "an older copy");
        const Result result = Run({"repair", file});
        EXPECT_EQ(result.exitCode, 0) << result.err.data();
        EXPECT_EQ(Get(file + ".bak.1"), broken);
        EXPECT_EQ(Get(file + ".bak"), "an older copy");
        const QByteArray repaired = Get(file);
        // The result is checked twice: here in this process, on the bytes read back, and below by
        // running the tool's own check.
        EXPECT_TRUE(CheckCatalogue(IniOutline(repaired)).empty()) << file.toStdString();
        EXPECT_EQ(DetectEncoding(repaired), DetectEncoding(broken)) << file.toStdString();
        EXPECT_EQ(Run({"check", file}).exitCode, 0);
        // Лук, which was item3 with num 9, is now listed second. Neither item has tags, so both
        // lines end with an empty column.
        EXPECT_EQ(Run({"list", file}).out, QStringLiteral("1\tМеч\t2\t\n2\tЛук\t1\t\n").toUtf8());
    }
}

// A name whose Windows-1251 bytes also read as UTF-8 ("Р«Р±" is the UTF-8 of "Ыб") beside a
// second copy of its section holding a byte no UTF-8 holds: repair drops the copy, and neither
// it nor a second repair changes the name the windows show; check reads the file the same way
// before and after, and says what converting it would change, which only --from-utf8 does.
TEST_F(LovardCatalogueTest, RepairNeverChangesTheNamesTheWindowsShow) {
    // The name is the four bytes D0 AB D0 B1: two letters in UTF-8 and four characters in
    // Windows-1251. Both readings are possible, so a repair that guessed from the bytes could turn
    // one into the other without being asked.
    const QByteArray broken("[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=\xd0\xab\xd0\xb1\r\n"
                            "qnt=1\r\n[item1]\r\nname=\xff\r\n");
    // Opens a new store at each call, so the names come from the file as the last run left it,
    // through the listing code and not the tool's output.
    const auto shownNames = [this] {
        const IniStore store(catalogue);
        QStringList names;
        for (const ItemRow& row : ListItems(store, 0))
            names << row.name;
        return names;
    };
    const QString conversion =
        QStringLiteral("строка 5: [item1] name: в окнах «Р«Р±», после repair --from-utf8 «Ыб»\n");
    const QString utf8 =
        QStringLiteral("файл сохранён в UTF-8, а каталог читается в Windows-1251\n");
    Put("itembase.ini", broken);
    ASSERT_EQ(shownNames(), QStringList{"Р«Р±"});
    const Result before = Run({"check"});
    EXPECT_EQ(QString::fromUtf8(before.out),
              utf8 + "строка 7: [item1]: раздел повторяется, читается только первый (строка 3)\n" +
                  conversion);

    const Result first = Run({"repair"});
    EXPECT_EQ(first.exitCode, 0) << first.err.data();
    // Apart from the second section, which is gone with its two lines, the bytes are as they were:
    // the name is not converted on the way.
    EXPECT_EQ(Get("itembase.ini"), QByteArray("[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\n"
                                              "name=\xd0\xab\xd0\xb1\r\nqnt=1\r\n"));
    EXPECT_EQ(shownNames(), QStringList{"Р«Р±"});
    const Result after = Run({"check"});
    EXPECT_EQ(QString::fromUtf8(after.out), utf8 + conversion)
        << "what check found before, but the second section repair dropped";

    const QByteArray once = Get("itembase.ini");
    const Result second = Run({"repair"});
    EXPECT_EQ(second.exitCode, 0) << second.err.data();
    // An empty stdout means that repair had no change to list.
    EXPECT_TRUE(second.out.isEmpty()) << second.out.data();
    EXPECT_EQ(Get("itembase.ini"), once) << "a second repair changes nothing";
    EXPECT_EQ(shownNames(), QStringList{"Р«Р±"});

    const Result converted = Run({"repair", "--from-utf8"});
    EXPECT_EQ(converted.exitCode, 0) << converted.err.data();
    // The same letters are now stored in Windows-1251, one byte each, so they show as they were
    // meant in UTF-8 and check finds nothing more.
    EXPECT_EQ(shownNames(), QStringList{"Ыб"}) << "converted when asked";
    EXPECT_EQ(Run({"check"}).out, QByteArray());
}

// Whether a catalogue was re-saved as UTF-8 is judged from the lines a reader sees, by check
// and import alike: import refuses to write Windows-1251 rows into the files check reports so,
// and only into those.
TEST_F(LovardCatalogueTest, ImportJudgesTheEncodingAsCheckDoes) {
    const QByteArray reSaved = "файл сохранён в UTF-8, а каталог читается в Windows-1251\n";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool utf8;
    };
    // "\xd0\x9c\xd0\xb5\xd1\x87" is "Меч" in UTF-8; no UTF-8 holds the byte FF.
    const Case cases[] = {
        {"UTF-8 where readers look, a byte no UTF-8 holds in a second copy of a section",
         "[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=\xd0\x9c\xd0\xb5\xd1\x87\r\n"
         "qnt=1\r\n[item1]\r\nname=\xff\r\n",
         true},
        {"UTF-8 only in a second copy of a section",
         "[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=A\r\nqnt=1\r\n[item1]\r\n"
         "name=\xd0\x9c\xd0\xb5\xd1\x87\r\n",
         false},
    };
    Put("in.csv", "name,quantity,tags\r\nЛук,1,a\r\n");
    for (const Case& c : cases) {
        Put("itembase.ini", c.bytes);
        // Check and import run on the same bytes, so each case ties what one reports to what the
        // other refuses.
        EXPECT_EQ(Run({"check"}).out.contains(reSaved), c.utf8) << c.name;
        const Result imported = Run({"import", "--csv", "in.csv"});
        if (c.utf8) {
            EXPECT_EQ(imported.exitCode, 2) << c.name;
            EXPECT_EQ(QString::fromUtf8(imported.err),
                      QStringLiteral("lovard-catalogue: itembase.ini: файл не в Windows-1251; "
                                     "сначала lovard-catalogue repair --from-utf8\n"))
                << c.name;
            EXPECT_EQ(Get("itembase.ini"), c.bytes) << c.name;
        } else {
            EXPECT_EQ(imported.exitCode, 0) << c.name << imported.err.data();
            // An accepted import writes its row in Windows-1251, as the bytes looked for show.
            EXPECT_TRUE(Get("itembase.ini").contains(ToAnsi(u"name=Лук\r\n"))) << c.name;
        }
    }
}

TEST_F(LovardCatalogueTest, ImportThenExportRoundTripsThroughPipes) {
    // The text is already in the form export writes: the byte-order mark, CR LF line ends, quotes
    // just round the field that holds the separator, and tags joined with a comma and a blank.
    // That is why the export further down can be compared with it byte for byte.
    const QByteArray csv = "\xEF\xBB\xBFname;quantity;tags\r\n\"Меч; длинный\";2;a, b\r\n"
                           "Лук;1;\r\n";
    // The catalogue does not exist yet, so --create is needed here.
    const Result imported =
        Run({"import", "--csv", "-", "--separator", ";", "--create", "new.ini"}, csv);
    EXPECT_EQ(imported.exitCode, 0) << imported.err.data();
    EXPECT_TRUE(imported.out.isEmpty());
    const Result exported = Run({"export", "--csv", "-", "--separator", ";", "new.ini"});
    EXPECT_EQ(exported.out, csv);

    // The second round trip goes through files and --replace: if the items came back in any way
    // changed, the second export would differ from the first.
    Put("itembase.ini", kCatalogue);
    ASSERT_EQ(Run({"export", "--csv", "out.csv"}).exitCode, 0);
    const QByteArray first = Get("out.csv");
    ASSERT_EQ(Run({"import", "--csv", "out.csv", "--replace"}).exitCode, 0);
    ASSERT_EQ(Run({"export", "--csv", "again.csv"}).exitCode, 0);
    EXPECT_EQ(Get("again.csv"), first);

    // Without --force both fields would be refused. With it ✓ becomes ? and the line break inside
    // the tag becomes a blank, which gives "x y".
    const Result forced =
        Run({"import", "--csv", "-", "--force"}, "name,quantity,tags\r\nЛук ✓,1,\"x\ny\"\r\n");
    EXPECT_EQ(forced.exitCode, 0) << forced.err.data();
    EXPECT_TRUE(Run({"list"}).out.endsWith("Лук ?\t1\tx y\n"));

    // A UTF-16LE catalogue holds what Windows-1251 cannot, and stays UTF-16LE.
    Put("utf16.ini", Utf16(kCatalogue));
    // The same character needs no --force here, and both the name and the tag keep it.
    const Result unicode =
        Run({"import", "--csv", "-", "utf16.ini"}, "name,quantity,tags\r\nЛук ✓,1,знак ✓\r\n");
    EXPECT_EQ(unicode.exitCode, 0) << unicode.err.data();
    EXPECT_EQ(DetectEncoding(Get("utf16.ini")), TextEncoding::Utf16LE);
    EXPECT_TRUE(Run({"list", "utf16.ini"}).out.endsWith("3\tЛук ✓\t1\tзнак ✓\n"));
}

TEST_F(LovardCatalogueTest, WorkbookExportReplacesItsFileWholeAndImportReadsItBack) {
    Put("itembase.ini", kCatalogue);
    // Not a workbook at all, so what stands under the name afterwards has to come from the export
    // alone.
    Put("out.xlsx", "an older file");
    ASSERT_EQ(Run({"export", "--xlsx", "out.xlsx"}).exitCode, 0);
    const QByteArray workbook = Get("out.xlsx");
    // These four bytes open a ZIP archive, and an XLSX workbook is one.
    EXPECT_TRUE(workbook.startsWith("PK\x03\x04")) << "a zip archive took the older file's place";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"itembase.ini", "out.xlsx"}))
        << "no temporary file left beside it";
    // Equal bytes from two runs require that the workbook holds nothing that changes between runs,
    // such as the time of writing.
    EXPECT_EQ(Run({"export", "--xlsx", "-"}).out, workbook) << "the same to the standard output";

    const Result imported = Run({"import", "--xlsx", "out.xlsx", "--replace"});
    EXPECT_EQ(imported.exitCode, 0) << imported.err.data();
    // Replacing the items with what was exported from them gives the catalogue back byte for byte,
    // its common tag list included.
    EXPECT_EQ(Get("itembase.ini"), kCatalogue);

    const Result created = Run({"import", "--xlsx", "-", "--create", "new.ini"}, workbook);
    EXPECT_EQ(created.exitCode, 0) << created.err.data();
    EXPECT_EQ(Run({"list", "new.ini"}).out, Run({"list"}).out);
}

TEST_F(LovardCatalogueTest, TextListingKeepsFourColumnsWhateverTheValues) {
    // The name and the quantity hold a real tab, and the tags hold a backslash followed by a
    // letter. Text output writes the tab as \t and doubles a backslash, so the stored tab and the
    // stored two characters \t stay distinct: the first comes out as \t, the second as \\t.
    Put("itembase.ini", StoredAnsi("[global]\nqnt=2\ntagsqnt=1\n[tags]\ntag0=a\\tb\n"
                                   "[item1]\nnum=1\nname=Меч\tдлинный\nqnt=2\t3\ntagsqnt=2\n"
                                   "tag0=a\\tb\ntag1=C:\\new\n"
                                   "[item2]\nnum=2\nname=Лук\nqnt=1\n"));
    const Result result = Run({"list"});
    EXPECT_EQ(result.exitCode, 0) << result.err.data();
    EXPECT_EQ(QString::fromUtf8(result.out),
              QStringLiteral("1\tМеч\\tдлинный\t2\\t3\ta\\\\tb, C:\\\\new\n2\tЛук\t1\t\n"));
    // Four columns are divided by three tabs, whatever stood in the values. The last piece of the
    // split, after the final line end, is empty and is passed over.
    for (const QByteArray& line : result.out.split('\n'))
        if (!line.isEmpty()) {
            EXPECT_EQ(line.count('\t'), 3) << line.data();
        }
}

TEST_F(LovardCatalogueTest, ImportAsksForCreateBeforeMakingACatalogue) {
    const QByteArray csv = "name,quantity,tags\r\nЛук,1,\r\n";
    // A slip in the catalogue's name must not quietly make a second catalogue, so the refusal
    // names the file and the option that would allow it.
    const Result refused = Run({"import", "--csv", "-", "itembse.ini"}, csv);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(
        QString::fromUtf8(refused.err),
        QStringLiteral(
            "lovard-catalogue: itembse.ini: файл не найден; новый каталог создаёт --create\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("itembse.ini")));

    const Result created = Run({"import", "--csv", "-", "--create", "itembse.ini"}, csv);
    EXPECT_EQ(created.exitCode, 0) << created.err.data();
    EXPECT_EQ(Run({"list", "itembse.ini"}).out, QStringLiteral("1\tЛук\t1\t\n").toUtf8());
    // The same rows are imported once more; without --replace they are added after those already
    // there, so Лук is listed twice below.
    EXPECT_EQ(Run({"import", "--csv", "-", "--create", "itembse.ini"}, csv).exitCode, 0)
        << "--create takes an existing catalogue as it is";
    EXPECT_EQ(Run({"list", "itembse.ini"}).out,
              QStringLiteral("1\tЛук\t1\t\n2\tЛук\t1\t\n").toUtf8());
}

TEST_F(LovardCatalogueTest, MessagesNameTheFileOnceAndTheReasonInRussian) {
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray csv; // in.csv
        const char* message;
    };
    // With the comma given outright, the header name;quantity;tags reads as one field, and the
    // message shows it whole and suggests the semicolon. In the cases of a missing folder the
    // system's reason comes in Russian, after the path as it was typed.
    const Case cases[] = {
        {"a missing CSV", {"import", "--csv", "absent.csv"}, {}, "absent.csv: файл не найден"},
        {"a CSV written with the other separator",
         {"import", "--csv", "in.csv", "--separator", ","},
         "name;quantity;tags\r\nЛук;1;a\r\n",
         "in.csv: строка 1: заголовок должен быть name,quantity,tags, а не name;quantity;tags; "
         "похоже, разделитель «;»: добавьте --separator ';'"},
        {"an export into a missing folder",
         {"export", "--csv", "absent/out.csv"},
         {},
         "absent/out.csv: не удаётся записать: нет такого файла или папки"},
        {"a workbook into a missing folder",
         {"export", "--xlsx", "absent/out.xlsx"},
         {},
         "absent/out.xlsx: не удаётся записать: нет такого файла или папки"},
        {"a new catalogue in a missing folder",
         {"import", "--csv", "in.csv", "--create", "absent/new.ini"},
         "name,quantity,tags\r\nЛук,1,a\r\n",
         "absent/new.ini: не удаётся записать: нет такого файла или папки; каталог не создан"},
    };
    for (const Case& c : cases) {
        // Each case starts from the same catalogue and must leave it alone, even where the command
        // was aimed at another file.
        Put("itembase.ini", kCatalogue);
        Put("in.csv", c.csv);
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.name;
        EXPECT_EQ(QString::fromUtf8(result.err),
                  QStringLiteral("lovard-catalogue: ") + QString::fromUtf8(c.message) + u'\n')
            << c.name;
        EXPECT_EQ(Get("itembase.ini"), kCatalogue) << c.name;
    }
}

TEST_F(LovardCatalogueTest, ImportReadsSemicolonFilesAndSpreadsheetTags) {
    Put("itembase.ini", kCatalogue);
    struct Case {
        const char* name;
        QByteArray csv;
    };
    // No run is given --separator, so it has to come from the header or from the sep= line. The
    // cases share one catalogue and each adds a row, so their order decides the numbers 3, 4 and 5
    // in the listing below. However the blanks stood around the commas, the tags come out evenly:
    // "броня ,  оружие" is listed as "броня, оружие".
    const Case cases[] = {
        {"the header shows the separator", "name;quantity;tags\r\nЛук;1;оружие,броня\r\n"},
        {"a sep= line names it", "sep=;\r\nname;quantity;tags\r\nКопьё;3;броня ,  оружие\r\n"},
        {"an empty tags cell", "name;quantity;tags\r\nКамень;5;\r\n"},
    };
    for (const Case& c : cases) {
        const Result result = Run({"import", "--csv", "-"}, c.csv);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err.data();
    }
    EXPECT_EQ(QString::fromUtf8(Run({"list"}).out),
              QStringLiteral("1\tМеч\t2\tоружие\n2\tЩит, большой\t1\tброня\n"
                             "3\tЛук\t1\tоружие, броня\n4\tКопьё\t3\tброня, оружие\n"
                             "5\tКамень\t5\t\n"));
    // An empty cell means no tags. Taken as one empty tag it would have been entered into the
    // common list, where check would have something to say.
    EXPECT_EQ(Run({"check"}).out, QByteArray()) << "no empty tag was registered";
}

namespace {

// Whether the process waits for a lock: /proc/locks lists each waiter on a line with "->".
bool WaitsForALock(qint64 pid) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // The blanks on both sides keep the number whole, so that process 12 is not found in a line
    // about process 123.
    const QByteArray needle = " " + QByteArray::number(pid) + " ";
    for (const QByteArray& line : locks.readAll().split('\n'))
        if (line.contains("->") && line.contains(needle))
            return true;
    return false;
}

} // namespace

TEST_F(LovardCatalogueTest, ARewriteRefusesACatalogueChangedWhileItRan) {
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray catalogue;
    };
    const Case cases[] = {
        {"repair", {"repair"}, kBroken},
        {"import", {"import", "--csv", "in.csv"}, kCatalogue},
        {"import --replace", {"import", "--csv", "in.csv", "--replace"}, kCatalogue},
        {"restore", {"restore", "1"}, kCatalogue},
    };
    // A version for restore to go back to.
    ASSERT_TRUE(QDir(dir.path()).mkpath("itembase.history"));
    // restore 1 needs a saved version, so one is laid down by hand under the catalogue's history
    // folder. It is also the single file expected there at the end.
    Put("itembase.history/20260101T000000Z-000001.ini", kHidden);
    // What the manager saved meanwhile.
    const QByteArray saved = StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=Новый\nqnt=9\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are laid out anew, since the case before left the catalogue as the manager
        // saved it.
        Put("itembase.ini", c.catalogue);
        Put("in.csv", "name,quantity,tags\nЛук,1,оружие\n");
        // Holding the catalogue's lock keeps the command waiting after it has read the file,
        // at the moment it would check and replace it.
        std::optional<FileLock> lock(std::in_place, catalogue);
        ASSERT_TRUE(lock->Held());
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(tool, c.arguments);
        ASSERT_TRUE(process.waitForStarted());
        // The process is asked about until it shows up as a waiter, instead of sleeping for a set
        // time: by then it has read the catalogue and has not yet replaced it.
        while (!WaitsForALock(process.processId()) && process.state() == QProcess::Running)
            std::this_thread::yield();
        ASSERT_EQ(process.state(), QProcess::Running) << "it ended without waiting for the lock";
        // Put writes to the file directly and does not ask for the lock, so it can save while the
        // lock is held here.
        Put("itembase.ini", saved);
        // Lets the waiting command go on; it now has to notice that the file is no longer the one
        // it read.
        lock.reset();
        process.waitForFinished(-1);
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()),
                  QStringLiteral("lovard-catalogue: %1: каталог изменён другой программой, пока "
                                 "шла команда; файл не изменён, запустите команду снова\n")
                      .arg(QStringLiteral("itembase.ini")));
        // The order matters to what this proves: the save came after the command's reading and
        // before its writing, so a rewrite without a second look would have put the old items
        // back.
        EXPECT_EQ(Get("itembase.ini"), saved) << "the save made meanwhile was written away";
        EXPECT_EQ(QDir(dir.path()).entryList({"itembase.ini*"}, QDir::Files),
                  QStringList{"itembase.ini"})
            << "no copy or temporary file left";
        // Just the version laid down above may be there: a version saved before the refusal would
        // be a record of a change that never took place.
        EXPECT_EQ(QDir(dir.filePath("itembase.history")).entryList(QDir::Files),
                  QStringList{"20260101T000000Z-000001.ini"})
            << "a refused rewrite keeps no version";
    }
}

TEST_F(LovardCatalogueTest, AFifoOrAFolderAsTheCatalogueIsRefusedAtOnce) {
    struct Case {
        const char* name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"list", {"list", "at"}},
        {"check", {"check", "at"}},
        {"repair", {"repair", "at"}},
        {"export", {"export", "--csv", "-", "at"}},
    };
    // Both kinds use the same name, at, one after the other, so each has to be removed before the
    // next is made.
    for (const char* kind : {"FIFO", "folder"}) {
        const QString at = dir.filePath("at");
        const QByteArray native = QFile::encodeName(at);
        // kind is a plain C string; comparing it with a std::string compares the letters, where ==
        // between two pointers would compare addresses.
        ASSERT_EQ(kind == std::string("FIFO") ? ::mkfifo(native, 0644) : ::mkdir(native, 0755), 0);
        for (const Case& c : cases) {
            // Opening a FIFO to read waits until somebody opens it to write, and nobody does here.
            // Run has no time limit, so a tool that opened it first and asked what it was
            // afterwards would hang the test instead of failing it.
            const Result result = Run(c.arguments);
            EXPECT_EQ(result.exitCode, 2) << kind << " " << c.name;
            EXPECT_TRUE(result.out.isEmpty()) << kind << " " << c.name;
            EXPECT_EQ(QString::fromUtf8(result.err),
                      QStringLiteral("lovard-catalogue: at: ") +
                          (kind == std::string("FIFO") ? QStringLiteral("это не обычный файл")
                                                       : QStringLiteral("это папка, а не файл")) +
                          u'\n')
                << kind << " " << c.name;
        }
        // rmdir takes away the folder and refuses the FIFO, which the file removal then takes.
        ASSERT_TRUE(QDir(dir.path()).rmdir("at") || QFile::remove(at));
    }
}
