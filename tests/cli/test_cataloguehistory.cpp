/*
 * Runs the command-line tool as a separate process in a temporary folder and checks its exit code,
 * both output streams and the bytes it leaves on disk. The constants are one catalogue in four
 * successive states: three are planted as versions 1 to 3 and the last as the current file, so the
 * expected listings and diffs follow from the steps between them. On that base the tests list,
 * compare and restore versions, and check that a rewrite first keeps the catalogue it replaces.
 * The last test leaves the fixture and works on a small mounted disk, where space really runs out.
 */
#include "smalldisk.h"
#include "storedtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// An exit code of -1 stands for a run that crashed, so it cannot be mistaken for success (0) or a
// refusal (2).
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// The expected texts below are worked out from these four states, so a changed name, quantity or
// tag here changes them too. Items are numbered from 1, tags from 0, and the counts under [global]
// must agree with the sections.
const QByteArray kFirst = StoredAnsi("[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\n"
                                     "tag1=броня\n"
                                     "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
                                     "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=1\ntag0=броня\n");
// "Лук" added.
const QByteArray kSecond = StoredAnsi("[global]\nqnt=3\ntagsqnt=2\n[tags]\ntag0=оружие\n"
                                      "tag1=броня\n"
                                      "[item1]\nnum=1\nname=Меч\nqnt=2\ntagsqnt=1\ntag0=оружие\n"
                                      "[item2]\nnum=2\nname=Щит\nqnt=1\ntagsqnt=1\ntag0=броня\n"
                                      "[item3]\nnum=3\nname=Лук\nqnt=5\ntagsqnt=1\ntag0=оружие\n");
// "Щит" deleted ("Лук" moved into its number), "Меч" now 3.
const QByteArray kThird = StoredAnsi("[global]\nqnt=2\ntagsqnt=2\n[tags]\ntag0=оружие\n"
                                     "tag1=броня\n"
                                     "[item1]\nnum=1\nname=Меч\nqnt=3\ntagsqnt=1\ntag0=оружие\n"
                                     "[item2]\nnum=2\nname=Лук\nqnt=5\ntagsqnt=1\ntag0=оружие\n");
// Now: "Лук" renamed, a tag "редкое" registered and given to it.
const QByteArray kNow = StoredAnsi("[global]\nqnt=2\ntagsqnt=3\n[tags]\ntag0=оружие\n"
                                   "tag1=броня\ntag2=редкое\n"
                                   "[item1]\nnum=1\nname=Меч\nqnt=3\ntagsqnt=1\ntag0=оружие\n"
                                   "[item2]\nnum=2\nname=Лук тисовый\nqnt=5\ntagsqnt=2\n"
                                   "tag0=оружие\ntag1=редкое\n");

class CatalogueHistoryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The history folder lies beside the catalogue and shares its base name, which is how the tool
    // finds it without being told.
    QString history = dir.filePath("itembase.history");

    // A version's name carries its time in UTC and its number: 20261203T100000Z-000003 is listed
    // as version 3 of 2026-12-03 10:00:00. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(history));
        Put("itembase.history/20261201T100000Z-000001.ini", kFirst);
        Put("itembase.history/20261202T100000Z-000002.ini", kSecond);
        Put("itembase.history/20261203T100000Z-000003.ini", kThird);
        Put("itembase.ini", kNow);
    }

    // Starts the tool in the temporary folder, so it finds itembase.ini by its default name. The
    // time zone is fixed because the expected output holds times, which must not depend on the
    // machine.
    Result Run(const QStringList& arguments) const {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TZ", "UTC");
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TOOL_PATH), arguments);
        // With its input closed, a tool that tried to read from it would meet the end at once
        // instead of waiting.
        process.closeWriteChannel();
        process.waitForFinished(-1);
        // After a crash the process has no meaningful exit code, hence the check of the exit
        // status first.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // The file is closed when Put returns, so its bytes are written out before the next run of the
    // tool reads them.
    void Put(const QString& name, const QByteArray& bytes) const {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray Get(const QString& name) const {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
    // Names begin with a time of fixed width, so sorting by name puts the oldest version first.
    // Other files in the folder, such as "off", would be listed too.
    QStringList Versions() const { return QDir(history).entryList(QDir::Files, QDir::Name); }
};

} // namespace

TEST_F(CatalogueHistoryTest, HistoryListsTheVersionsNewestFirst) {
    const Result result = Run({"history"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The columns are number, time, item count and the change from the version before. Version 3
    // lost "Щит" and changed the quantity of "Меч"; "Лук" moving from number 3 to 2 counts as no
    // change. The oldest has nothing to be compared with and shows a dash.
    EXPECT_EQ(result.out, QStringLiteral("3\t2026-12-03 10:00:00\t2\t+0 \u22121 ~1\n"
                                         "2\t2026-12-02 10:00:00\t3\t+1 \u22120 ~0\n"
                                         "1\t2026-12-01 10:00:00\t2\t—\n"));
    EXPECT_EQ(result.err, QString());
}

TEST_F(CatalogueHistoryTest, DiffShowsEachChangedItem) {
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* out;
        const char* err; // HISTORY stands for the history folder's path
    };
    // Changes go to standard output and the summary to standard error, so the output can be passed
    // on by itself. Without versions the newest one is compared with the current file. A
    // registered tag gets its own line but is left out of the three item counts, and a removed
    // item is shown under its old number.
    const Case cases[] = {
        {"the last version against the catalogue now",
         {"diff"},
         0,
         "+ тег «редкое»\n"
         "~ 2 «Лук тисовый»: имя «Лук» → «Лук тисовый»; теги оружие → оружие, редкое\n",
         "lovard-catalogue: версия 3 (2026-12-03 10:00:00) → каталог сейчас: +0 \u22120 ~1\n"},
        {"a deletion that moved the last item in, and a quantity",
         {"diff", "2", "3"},
         0,
         "~ 1 «Меч»: количество 2 → 3\n"
         "\u2212 2 «Щит»: 1; броня\n",
         "lovard-catalogue: версия 2 (2026-12-02 10:00:00) → версия 3 (2026-12-03 10:00:00): "
         "+0 \u22121 ~1\n"},
        {"an add, versions named in full, the file named last",
         {"diff", "20261201T100000Z-000001", "20261202T100000Z-000002.ini", "itembase.ini"},
         0,
         "+ 3 «Лук»: 5; оружие\n",
         "lovard-catalogue: версия 1 (2026-12-01 10:00:00) → версия 2 (2026-12-02 10:00:00): "
         "+1 \u22120 ~0\n"},
        {"the file named without versions",
         {"diff", "itembase.ini"},
         0,
         "+ тег «редкое»\n"
         "~ 2 «Лук тисовый»: имя «Лук» → «Лук тисовый»; теги оружие → оружие, редкое\n",
         "lovard-catalogue: версия 3 (2026-12-03 10:00:00) → каталог сейчас: +0 \u22120 ~1\n"},
        {"no such version",
         {"diff", "9"},
         2,
         "",
         "lovard-catalogue: нет версии «9» в HISTORY; список версий: lovard-catalogue history\n"},
        {"a file among the versions",
         {"diff", "x.ini", "itembase.ini"},
         2,
         "",
         "lovard-catalogue: не версия: «x.ini»\n"},
    };
    for (const Case& c : cases) {
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.out, QString::fromUtf8(c.out)) << c.name;
        // The tool prints the resolved path, and a temporary folder may be reached through a
        // symbolic link, so the expected text needs the canonical form as well.
        EXPECT_EQ(result.err, QString::fromUtf8(c.err).replace(
                                  "HISTORY", QFileInfo(history).canonicalFilePath()))
            << c.name;
    }
}

TEST_F(CatalogueHistoryTest, DiffAsJson) {
    const Result result = Run({"diff", "2", "3", "--format", "json"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(result.out.toUtf8()).object();
    // Builds an item as the tool writes it: the number as a JSON number, but the quantity as a
    // string, since a catalogue's quantity is free text.
    const auto item = [](int number, const char* name, const char* quantity, QStringList tags) {
        return QJsonObject{{"number", number},
                           {"name", QString::fromUtf8(name)},
                           {"quantity", quantity},
                           {"tags", QJsonArray::fromStringList(tags)}};
    };
    // An item that is gone has null as its "after", so each item change carries both keys. The
    // move of "Лук" into number 2 must not appear.
    const QJsonArray expected{
        QJsonObject{{"change", "changed"},
                    {"before", item(1, "Меч", "2", {"оружие"})},
                    {"after", item(1, "Меч", "3", {"оружие"})}},
        QJsonObject{{"change", "removed"},
                    {"before", item(2, "Щит", "1", {"броня"})},
                    {"after", QJsonValue::Null}},
    };
    EXPECT_EQ(object["changes"].toArray(), expected) << result.out.toStdString();
    // Versions are given as strings while the counts are numbers; QJsonValue compares types too,
    // so "2" and 2 would differ.
    EXPECT_EQ(object["from"], QJsonValue("2"));
    EXPECT_EQ(object["to"], QJsonValue("3"));
    EXPECT_EQ(object["added"], QJsonValue(0));
    EXPECT_EQ(object["removed"], QJsonValue(1));
    EXPECT_EQ(object["changed"], QJsonValue(1));

    // Uses the other spelling of the option, with an equals sign, and the default pair of newest
    // version and current catalogue.
    const Result tags = Run({"diff", "--format=json"});
    ASSERT_EQ(tags.exitCode, 0) << tags.err.toStdString();
    const QJsonObject now = QJsonDocument::fromJson(tags.out.toUtf8()).object();
    // Array comparison depends on order: the added tag has to come before the items.
    EXPECT_EQ(
        now["changes"].toArray(),
        (QJsonArray{QJsonObject{{"change", "tag added"}, {"tag", QStringLiteral("редкое")}},
                    QJsonObject{{"change", "changed"},
                                {"before", item(2, "Лук", "5", {"оружие"})},
                                {"after", item(2, "Лук тисовый", "5", {"оружие", "редкое"})}}}))
        << tags.out.toStdString();
    // Null stands for the current catalogue, which has no version number. A missing key would read
    // as undefined and fail this comparison, so the key itself is required.
    EXPECT_EQ(now["to"], QJsonValue(QJsonValue::Null));
}

TEST_F(CatalogueHistoryTest, RestoreMakesAVersionTheCatalogueAndKeepsTheOneItReplaces) {
    // The restore has to keep the current catalogue as version 4 before it overwrites the file, or
    // the state in kNow would be lost.
    const Result restored = Run({"restore", "2"});
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_EQ(restored.out, QString());
    EXPECT_EQ(restored.err, QStringLiteral("lovard-catalogue: каталог восстановлен из версии 2 "
                                           "(2026-12-02 10:00:00); прежний каталог — версия 4\n"));
    EXPECT_EQ(Get("itembase.ini"), kSecond);
    const QStringList versions = Versions();
    // This check must stop the test on a wrong count, because the next lines index the fourth
    // entry.
    ASSERT_EQ(versions.size(), 4);
    // The end of the name alone is compared, as the part before it holds a time.
    EXPECT_TRUE(versions[3].endsWith("Z-000004.ini")) << versions[3].toStdString();
    EXPECT_EQ(Get("itembase.history/" + versions[3]), kNow);

    // The restore is undone by restoring the version it kept.
    EXPECT_EQ(Run({"restore", "4"}).exitCode, 0);
    EXPECT_EQ(Get("itembase.ini"), kNow);

    // Number 7 was not planted, and the two restores above do not reach it. The tool must refuse
    // with 2 and leave the file alone.
    const Result missing = Run({"restore", "7"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(Get("itembase.ini"), kNow);
}

TEST_F(CatalogueHistoryTest, EveryRewriteOfTheToolKeepsTheCatalogueItReplaces) {
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray catalogue;
    };
    // The count says 3 but there is no item2, and item3 carries the number 9, so repair has
    // something to rewrite.
    const QByteArray broken = StoredAnsi("[global]\nqnt=3\n[item1]\nnum=1\nname=Меч\nqnt=2\n"
                                         "[item3]\nnum=9\nname=Лук\nqnt=1\n");
    const Case cases[] = {
        {"repair", {"repair"}, broken},
        {"import", {"import", "--csv", "in.csv"}, kNow},
        {"import --replace", {"import", "--csv", "in.csv", "--replace"}, kNow},
        {"restore", {"restore", "1"}, kNow},
    };
    Put("in.csv", "name,quantity,tags\nЛук,1,оружие\n");
    for (const Case& c : cases) {
        // Leaves just version 1 in place, both for "restore 1" to use and so that a run adds
        // exactly one file. With two files in name order, the second is the copy just kept.
        for (const QString& name : Versions()) {
            if (!name.startsWith("20261201T")) {
                ASSERT_TRUE(QFile::remove(history + u'/' + name));
            }
        }
        // The case before has rewritten the catalogue, so each one starts from its own bytes
        // again.
        Put("itembase.ini", c.catalogue);
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err.toStdString();
        const QStringList versions = Versions();
        ASSERT_EQ(versions.size(), 2) << c.name;
        EXPECT_EQ(Get("itembase.history/" + versions[1]), c.catalogue) << c.name;
        // Without this a command that changed nothing could pass: the file must really have been
        // rewritten for the kept copy to mean anything.
        EXPECT_NE(Get("itembase.ini"), c.catalogue) << c.name;
    }
}

TEST_F(CatalogueHistoryTest, HistoryTurnedOff) {
    // The planted versions go first, so that a version kept by the import would stand out beside
    // "off".
    for (const QString& name : Versions())
        ASSERT_TRUE(QFile::remove(history + u'/' + name));
    // The file is empty: its presence is what turns the keeping of versions off.
    Put("itembase.history/off", {});
    Put("in.csv", "name,quantity,tags\nЛук,1,оружие\n");
    EXPECT_EQ(Run({"import", "--csv", "in.csv"}).exitCode, 0);
    EXPECT_EQ(QDir(history).entryList(QDir::Files), QStringList{"off"});
    // A history that is turned off is no error: the exit code is 0, the listing is empty and the
    // reason goes to standard error.
    const Result listed = Run({"history"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, QString());
    EXPECT_EQ(listed.err, "lovard-catalogue: " + QFileInfo(history).canonicalFilePath() +
                              ": версии не сохраняются (есть файл off)\n");
}

TEST_F(CatalogueHistoryTest, OnlyTheKeepersOwnCataloguesAreReadAsVersions) {
    struct Case {
        const char* name;
        // Creates the unsuitable version at the path given. It runs inside the loop, after the
        // previous case's file has been removed.
        std::function<void(const QString& version)> plant;
        const char* why; // the reason the refusal gives
        bool needsRoot = false;
    };
    // The link's target is itself a readable catalogue, so the refusal has to come from the link
    // and not from what it leads to.
    const QString outside = dir.filePath("secret.ini");
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    Put("secret.ini", StoredAnsi("[global]\nqnt=1\n[item1]\nnum=1\nname=Тайна\nqnt=1\n"));
    const Case cases[] = {
        {"a symbolic link to a file elsewhere",
         [&](const QString& version) { ASSERT_TRUE(QFile::link(outside, version)); },
         "это символическая ссылка"},
        {"a FIFO",
         [&](const QString& version) {
             // Opening a FIFO for reading normally waits for a writer, and Run waits without a
             // time limit. The tool therefore has to recognise it without such a wait, or this
             // test would hang.
             ASSERT_EQ(::mkfifo(QFile::encodeName(version).constData(), 0600), 0);
         },
         "это не обычный файл"},
        {"an empty file", [&](const QString& version) { write(version, {}); },
         "файл не читается как каталог (пустой или повреждён)"},
        {"binary junk",
         [&](const QString& version) {
             // The length is given because the bytes include a zero, at which a plain C string
             // would end. The literal is split after \x7f, since the E that follows would be taken
             // as one more hex digit.
             write(version, QByteArray("\x7f"
                                       "ELF\x02\x01\x00\xff\xfe",
                                       9));
         },
         "файл не читается как каталог (пустой или повреждён)"},
        {"a catalogue owned by another user",
         [&](const QString& version) {
             // The contents are a valid catalogue, which leaves the owner as the one reason for
             // refusal.
             write(version, kFirst);
             ASSERT_EQ(::chown(QFile::encodeName(version).constData(), 65534, 65534), 0);
         },
         "файл принадлежит не владельцу каталога", true},
    };
    // With the latest time and the highest number, this file would pass for the newest version if
    // it were accepted. That is what lets a plain diff show whether it was left out.
    const QString name = "itembase.history/20990101T000000Z-000900.ini";
    const QString canonicalHistory = QFileInfo(history).canonicalFilePath();
    const QString refused = "lovard-catalogue: версия 900 (" + canonicalHistory +
                            "/20990101T000000Z-000900.ini): %1; она не используется\n";
    const QString listed = QStringLiteral("3\t2026-12-03 10:00:00\t2\t+0 \u22121 ~1\n"
                                          "2\t2026-12-02 10:00:00\t3\t+1 \u22120 ~0\n"
                                          "1\t2026-12-01 10:00:00\t2\t—\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a file away
        // Removes what the last case planted; for a symbolic link that is the link, not its
        // target. In the first round there is nothing to remove, so the result is not checked.
        QFile::remove(dir.filePath(name));
        c.plant(dir.filePath(name));

        const Result history = Run({"history"});
        EXPECT_EQ(history.exitCode, 0) << history.err.toStdString();
        EXPECT_EQ(history.out, listed) << "the version is left out of the listing";

        // The default comparison has to fall back to version 3, the newest one that can be used.
        const Result newest = Run({"diff"});
        EXPECT_EQ(newest.exitCode, 0) << newest.err.toStdString();
        EXPECT_TRUE(newest.err.contains(QStringLiteral("версия 3 ("))) << newest.err.toStdString();

        // Naming the version outright is an error, unlike meeting it in a listing. It is tried for
        // a restore and on either side of a diff, and must give the same message each time.
        for (const QStringList& arguments :
             {QStringList{"restore", "900"}, QStringList{"diff", "900"},
              QStringList{"diff", "1", "900"}}) {
            const Result result = Run(arguments);
            EXPECT_EQ(result.exitCode, 2) << arguments.join(u' ').toStdString();
            EXPECT_EQ(result.out, QString());
            EXPECT_EQ(result.err, refused.arg(QString::fromUtf8(c.why)))
                << arguments.join(u' ').toStdString();
        }
        EXPECT_EQ(Get("itembase.ini"), kNow) << "the catalogue is as it was";
        // The planted file is taken out of the list, so exactly the three original versions may
        // remain. A fourth would mean that the restore kept a copy before it had checked its
        // source.
        QStringList others = Versions();
        others.removeAll("20990101T000000Z-000900.ini");
        EXPECT_EQ(others.size(), 3) << "the refused restore kept no version";
    }
}

namespace {

// Builds the text directly, as adding thousands of items through the tool would take as many runs.
// The 100 filler characters make the size follow almost evenly from the number of items.
QByteArray LargeCatalogue(int items) {
    QByteArray text = "[global]\r\nqnt=" + QByteArray::number(items) + "\r\n";
    for (int n = 1; n <= items; ++n)
        text += "[item" + QByteArray::number(n) + "]\r\nnum=" + QByteArray::number(n) +
                "\r\nname=item " + QByteArray::number(n) + ' ' + QByteArray(100, 'x') +
                "\r\nqnt=1\r\n";
    return text;
}

// Does the work of Run for a folder that belongs to no fixture. The time zone is left alone, as no
// times are compared here.
Result RunTool(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(TOOL_PATH), arguments);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST(CatalogueHistoryDiskTest, VersionsNeverStopASaveOnANearlyFullDisk) {
    struct Case {
        const char* name;
        int items;         // about 130 bytes each, on a disk of 2 MiB
        int saves;         // imports of one row each
        int savesExpected; // how many go through
        const char* error; // what a refused one says, PATH for the catalogue's path
    };
    // In the first case ten kept copies of over 400 kB each could not fit on the disk, yet all ten
    // saves must succeed, so versions have to give way. In the second the catalogue takes more
    // than half the disk, so even one new copy beside the old cannot be written.
    const Case cases[] = {
        {"room for the catalogue three and a half times over", 3500, 10, 10, ""},
        {"no room for a second copy even without versions", 9000, 1, 0,
         "lovard-catalogue: PATH: не удаётся записать: нет места на диске; каталог не изменён\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own empty disk, so what one leaves behind takes no room from the
        // next.
        SmallDisk disk("2m");
        if (!disk.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (mounting needs root)";
        const QString catalogue = disk.FilePath("itembase.ini");
        {
            // The inner block closes the file before the tool runs. Comparing the written length
            // makes sure that the catalogue itself fits before any save is tried.
            QFile file(catalogue);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(LargeCatalogue(c.items)), LargeCatalogue(c.items).size());
        }
        int saved = 0;
        for (int save = 0; save < c.saves; ++save) {
            // The CSV lies in the ordinary temporary folder, so it uses none of the small disk's
            // space and does not affect which saves fit.
            const QString rows = QDir::tempPath() + "/lovard-disk-row.csv";
            QFile rowFile(rows);
            ASSERT_TRUE(rowFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
            rowFile.write("name,quantity,tags\nnew " + QByteArray::number(save) + ",1,\n");
            rowFile.close();
            // Taken anew before each save, because the saves that went through have already
            // changed the catalogue.
            const QByteArray before = [&] {
                QFile file(catalogue);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }();
            const Result result =
                RunTool(QFileInfo(catalogue).absolutePath(), {"import", "--csv", rows});
            QFile::remove(rows);
            // A successful save is just counted; the checks below concern a refused one, which
            // must report the lack of space and leave the bytes as they were.
            if (result.exitCode == 0) {
                ++saved;
                continue;
            }
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.err, QString::fromUtf8(c.error).replace("PATH", "itembase.ini"));
            QFile file(catalogue);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), before) << "a refused save leaves the catalogue as it was";
        }
        EXPECT_EQ(saved, c.savesExpected);
        QDir folder(QFileInfo(catalogue).absolutePath());
        // Hidden files are included so that a leftover does not escape the search. The pattern
        // asks for text after the full file name, so the catalogue itself does not match.
        EXPECT_EQ(folder.entryList({"itembase.ini.*"}, QDir::Files | QDir::Hidden), QStringList())
            << "no temporary file is left";
    }
}
