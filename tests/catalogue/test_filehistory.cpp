/*
 * Saves an INI catalogue through IniStore and checks what the history folder beside it holds
 * afterwards. A store given KeepVersions() has the file it is about to replace kept as a version;
 * the result is read from LastReplacement().keeping, while a separate FileHistory on the same path
 * lists what is on disk. The rule behind the failure tests is that the catalogue comes first:
 * trouble in the history is reported but does not stop the save. Other tests plant files in the
 * folder beforehand to pin down which names count as versions and which files a save may delete.
 */
#include "filehistory.h"
#include "inistore.h"
#include "smalldisk.h"
#include "unprivilegedchild.h"
#include "versionkeeper.h"

#include "operationerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

namespace {

using Outcome = ReplacementHook::Keeping::Outcome;

// A file that cannot be opened reads as empty, so a match with non-empty bytes also proves that
// the file is there.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT macros need a void function, as they leave it with a plain return. A failure here
// ends this helper but not the calling test.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Uses EXPECT because a function that returns a value cannot hold an ASSERT; after a failure the
// caller gets a zeroed structure. The call follows symbolic links, so the inode and device are
// those of the target.
struct stat StatOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// Gives each test its own directory with a catalogue path and the history folder that belongs to
// it. Neither exists at the start, so a test creates what it needs.
class FileHistoryTest : public ::testing::Test {
protected:
    // Must stay the first member: path and folder are initialized from it in declaration order.
    // Its destructor deletes the directory with all versions in it.
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");
    // The folder's name is the catalogue's with .ini replaced by .history; planting files here is
    // how the tests reach the history without going through a save.
    QString folder = dir.filePath("itembase.history");

    // The versions' contents, oldest first.
    QList<QByteArray> VersionContents() const {
        QList<QByteArray> contents;
        // Lists through a new FileHistory and not through the store, so the result shows what a
        // later reader of the folder would find.
        for (const FileHistory::Version& version : FileHistory(path).Versions())
            contents.append(ReadBytes(version.path));
        return contents;
    }
};

} // namespace

TEST_F(FileHistoryTest, EachReplacementKeepsTheFileItReplacesOnce) {
    struct Step {
        const char* name;
        const char* value; // written as [s] k
        Outcome outcome;
        QList<QByteArray> versions;
    };
    const QByteArray k1("[s]\r\nk=1\r\n");
    const QByteArray k2("[s]\r\nk=2\r\n");
    const QByteArray k3("[s]\r\nk=3\r\n");
    // The steps build on each other. The file starts as k1; step one keeps k1 and writes k2, step
    // two keeps k2 and writes k2 again, step three replaces a k2 that equals the newest version,
    // and step four keeps k3. Four saves thus leave three versions.
    const Step steps[] = {
        {"the first save keeps the file it replaces", "2", Outcome::Kept, {k1}},
        {"a save writing the same bytes still keeps the file replaced",
         "2",
         Outcome::Kept,
         {k1, k2}},
        {"the file then replaced is the same as the newest version: not kept twice",
         "3",
         Outcome::Same,
         {k1, k2}},
        {"the next change keeps it", "4", Outcome::Kept, {k1, k2, k3}},
    };
    WriteBytes(path, k1);
    // One store serves all steps, so LastReplacement() must be renewed by each save and not keep
    // the first result.
    IniStore store(path, KeepVersions());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        store.WriteString("s", "k", QString::fromLatin1(step.value));
        EXPECT_EQ(store.LastReplacement().keeping.outcome, step.outcome);
        EXPECT_EQ(VersionContents(), step.versions);
        // The stamp reported for the written file has to match the one taken from disk right after
        // the save.
        EXPECT_EQ(store.LastReplacement().written, StampOf(path));
        const std::vector<FileHistory::Version> versions = FileHistory(path).Versions();
        ASSERT_FALSE(versions.empty());
        // Holds for Same as well as for Kept: when nothing new is stored, the reported path is
        // that of the existing version with the same bytes.
        EXPECT_EQ(store.LastReplacement().keeping.version, versions.back().path)
            << "the newest version holds the file replaced";
    }
    EXPECT_EQ(ReadBytes(path), QByteArray("[s]\r\nk=4\r\n"));
    QStringList names;
    for (const FileHistory::Version& version : FileHistory(path).Versions())
        names.append(QString::number(version.sequence));
    // The save that ended in Same used up no sequence number, so the numbers run on without a gap.
    EXPECT_EQ(names, (QStringList{"1", "2", "3"}));
}

TEST_F(FileHistoryTest, NothingIsKeptWhereNothingWasOrWhenTurnedOff) {
    {
        // The three blocks share one path and run in order: this one creates the catalogue, so
        // that the next two do have a file to replace.
        SCOPED_TRACE("a file made by the save");
        IniStore store(path, KeepVersions());
        store.WriteString("s", "k", "1");
        EXPECT_EQ(store.LastReplacement().keeping.outcome, Outcome::NoFile);
        EXPECT_FALSE(QFileInfo::exists(folder)) << "no empty folder is made";
    }
    {
        SCOPED_TRACE("a store that keeps no versions");
        IniStore store(path);
        store.WriteString("s", "k", "2");
        // The catalogue now exists, so NotAsked comes from the missing KeepVersions() and not from
        // a missing file.
        EXPECT_EQ(store.LastReplacement().keeping.outcome, Outcome::NotAsked);
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
    {
        SCOPED_TRACE("an empty file off in the folder");
        ASSERT_TRUE(QDir().mkpath(folder));
        // The switch is the presence of a file named off in the history folder; here it has no
        // content at all.
        WriteBytes(folder + "/off", {});
        IniStore store(path, KeepVersions());
        store.WriteString("s", "k", "3");
        EXPECT_EQ(store.LastReplacement().keeping.outcome, Outcome::Off);
        // Hidden files are listed too, so a forgotten partial copy would show up beside off.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"off"});
        EXPECT_EQ(ReadBytes(path), QByteArray("[s]\r\nk=3\r\n"));
    }
}

TEST_F(FileHistoryTest, AVersionIsAHardLinkWhereItCanBeAndACopyElsewhere) {
    WriteBytes(path, "[s]\r\nk=1\r\n");
    // The inode must be read before the save, because afterwards the path leads to a different
    // file.
    const struct stat before = StatOf(path);
    IniStore store(path, KeepVersions());
    store.WriteString("s", "k", "2");
    const QString linked = store.LastReplacement().keeping.version;
    EXPECT_EQ(StatOf(linked).st_ino, before.st_ino) << "the replaced file itself is kept";
    // The old file had one name, gained a second in the history, and lost the first when the new
    // file was renamed over the path: 1 + 1 - 1 = 1.
    EXPECT_EQ(StatOf(linked).st_nlink, 1u) << "and no longer stands at the catalogue's path";

    // A history folder on another file system takes a copy.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/lovard-history-XXXXXX"));
    // Hard links cannot cross file systems, so the copy is forced only if the device numbers
    // differ. The hard link half above has been checked by the time this skips.
    if (!elsewhere.isValid() || StatOf(elsewhere.path()).st_dev == before.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // QFile::link makes a symbolic link here, so the history folder of other.ini is really a
    // directory on the other file system.
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.filePath("other.history")));
    const QString other = dir.filePath("other.ini");
    WriteBytes(other, "[s]\r\nk=1\r\n");
    IniStore otherStore(other, KeepVersions());
    otherStore.WriteString("s", "k", "2");
    const ReplacementHook::Keeping copied = otherStore.LastReplacement().keeping;
    ASSERT_EQ(copied.outcome, Outcome::Kept);
    EXPECT_EQ(ReadBytes(copied.version), QByteArray("[s]\r\nk=1\r\n"));
    // Exactly one file, hidden ones included: the finished version.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary copy left";
    EXPECT_EQ(ReadBytes(other), QByteArray("[s]\r\nk=2\r\n"));
}

TEST_F(FileHistoryTest, AHistoryThatCannotBeWrittenNeverStopsASave) {
    // A way of spoiling the history folder, with the errno the save must report for it in
    // keeping.error.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        int error;
        // Set where the obstacle is a permission: root ignores mode bits, so a folder with mode
        // 0555 would not hold it back.
        bool unprivileged = false;
    };
    const Case cases[] = {
        {"a file stands where the folder would", [&] { WriteBytes(folder, "x"); }, ENOTDIR},
        {"a read-only history folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
         },
         EACCES, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both removals are needed, since the previous case may have left either a directory or a
        // plain file at this path.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        WriteBytes(path, "[s]\r\nk=1\r\n");
        c.setUp();
        // Gives its verdict as a number and not through test macros, so that the same code can
        // serve both the direct call and RunUnprivileged.
        const auto save = [&]() -> int {
            IniStore store(path, KeepVersions());
            try {
                store.WriteString("s", "k", "2");
            } catch (const OperationError&) {
                return 1;
            }
            const ReplacementHook::Keeping keeping = store.LastReplacement().keeping;
            if (keeping.outcome != Outcome::Failed)
                return 2;
            if (keeping.error != c.error)
                return 3;
            return ReadBytes(path) == "[s]\r\nk=2\r\n" ? 0 : 4;
        };
        if (c.unprivileged) {
            // Files made by root would be closed to an unprivileged process. Changing their owner
            // leaves the folder's mode as the only obstacle, so the catalogue itself can still be
            // saved.
            if (::geteuid() == 0) {
                for (const QString& each : {dir.path(), path, folder})
                    ASSERT_EQ(::chown(QFile::encodeName(each).constData(), 65534, 65534), 0);
            }
            EXPECT_EQ(RunUnprivileged(save), 0)
                << "1: the save failed, 2: no failure reported, 3: another reason, 4: not saved";
        } else {
            EXPECT_EQ(save(), 0)
                << "1: the save failed, 2: no failure reported, 3: another reason, 4: not saved";
        }
    }
}

TEST_F(FileHistoryTest, ACopyThatRunsOutOfRoomNeverStopsASave) {
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/lovard-history-XXXXXX"));
    if (!elsewhere.isValid() || StatOf(elsewhere.path()).st_dev == StatOf(dir.path()).st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // Puts the history on another file system, where a hard link is impossible and the bytes have
    // to be copied.
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    // The old file is larger than a file may grow, the new one smaller: only the copy fails.
    const QByteArray large = "[s]\r\nk=1\r\n[big]\r\nv=" + QByteArray(4000, 'x') + "\r\n";
    // This file has 4021 bytes, above the limit of 1024 set below, while the file without its big
    // section has only 10.
    WriteBytes(path, large);
    IniStore store(path, KeepVersions());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, as an unprivileged process could not raise the hard limit
    // again.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Must not be an ASSERT: leaving the test here would keep the limit and the ignored signal in
    // force for the tests that run after it in this process.
    EXPECT_NO_THROW(store.EraseSection("big"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(ReadBytes(path), QByteArray("[s]\r\nk=1\r\n"));
    EXPECT_EQ(store.LastReplacement().keeping.outcome, Outcome::Failed);
    EXPECT_EQ(store.LastReplacement().keeping.error, EFBIG);
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList())
        << "no cut-short copy is left";
}

TEST_F(FileHistoryTest, ASaveThinsTheVersionsByTheirNames) {
    // The planted versions are all from the same month in 2020, and the times in their names, not
    // those of the files, decide which go. Sequences 1 and 2 are dropped, 3 stays.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList before = {
        "20200105T100000Z-000001.ini", "20200105T110000Z-000002.ini",
        "20200105T120000Z-000003.ini", // the newest of its month: stays
        "notes.txt",                   // not a version: left alone
    };
    for (const QString& name : before)
        WriteBytes(folder + u'/' + name, "[s]\r\nk=0\r\n");
    WriteBytes(path, "[s]\r\nk=1\r\n");
    IniStore store(path, KeepVersions());
    store.WriteString("s", "k", "2");
    QStringList after = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_EQ(after.size(), 3) << after.join(u' ').toStdString();
    EXPECT_EQ(after[0], "20200105T120000Z-000003.ini");
    // Only the end of the name is compared because the time is that of the run. The sequence is
    // one above the highest one present: 3 + 1 = 4.
    EXPECT_TRUE(after[1].endsWith("Z-000004.ini")) << after[1].toStdString();
    EXPECT_EQ(after[2], "notes.txt");
}

TEST(FileHistoryNameTest, NamesSayTheTimeInUtcAndTheSequence) {
    struct Case {
        const char* name;
        bool isVersion;
        const char* time; // ISO, UTC
        std::int64_t sequence;
    };
    // Six digits are the least width of the sequence, not the most: 1234567 is read whole. The
    // refused names have a wrong extension, a date one digit short, a month 13, or the dot and
    // .part of a partial copy.
    const Case cases[] = {
        {"20261215T163218Z-000042.ini", true, "2026-12-15T16:32:18", 42},
        {"20261215T163218Z-1234567.ini", true, "2026-12-15T16:32:18", 1234567},
        {"20261215T163218Z-42.txt", false, "", 0},
        {"2026121T163218Z-000001.ini", false, "", 0},
        {"20261315T163218Z-000001.ini", false, "", 0},
        {".20261215T163218Z-000001.ini.part", false, "", 0},
        {"off", false, "", 0},
    };
    for (const Case& c : cases) {
        const std::optional<FileHistory::Version> version =
            FileHistory::ParseVersionName(QString::fromLatin1(c.name));
        ASSERT_EQ(version.has_value(), c.isVersion) << c.name;
        if (!version)
            continue;
        QDateTime time = QDateTime::fromString(QString::fromLatin1(c.time), Qt::ISODate);
        // The text carries no zone and is first taken as local time. This keeps the clock reading
        // and declares it UTC; without it the seconds would be off by the machine's offset.
        time.setTimeSpec(Qt::UTC);
        EXPECT_EQ(version->utcSeconds, time.toSecsSinceEpoch()) << c.name;
        EXPECT_EQ(version->sequence, c.sequence) << c.name;
    }
    // The reverse direction: the same second and sequence as in the first row give that row's
    // name, with 42 padded to 000042.
    EXPECT_EQ(FileHistory::VersionName(1797352338, 42), "20261215T163218Z-000042.ini");
}

TEST_F(FileHistoryTest, ASaveRemovesPartialCopiesAStoppedSaveLeft) {
    struct Case {
        const char* name;
        const char* file;
        bool stays;
    };
    // A file is removed only if its name is a dot, a full version name and .part together. Missing
    // the dot or the version name is enough to be left alone.
    const Case cases[] = {
        {"a partial copy of a version", ".20261201T100000Z-000001.ini.part", false},
        {"a partial copy of a later version", ".20261202T100000Z-000007.ini.part", false},
        {"a hidden file not named after a version", ".notes.part", true},
        {"a version's name without the dot", "20261203T100000Z-000008.ini.part", true},
        {"a file of the keeper's", "notes.txt", true},
    };
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Case& c : cases)
        WriteBytes(folder + u'/' + c.file, "[s]\r\nk=0");
    WriteBytes(path, "[s]\r\nk=1\r\n");
    IniStore store(path, KeepVersions());
    store.WriteString("s", "k", "2");
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(folder + u'/' + c.file), c.stays) << c.name;
    // The surviving 20261203T100000Z-000008.ini.part is not counted as a version either; only the
    // file just replaced is listed.
    EXPECT_EQ(VersionContents(), (QList<QByteArray>{"[s]\r\nk=1\r\n"}));
}

TEST_F(FileHistoryTest, MakingRoomRemovesTheOldestVersionsButNeverTheNewest) {
    struct Case {
        const char* name;
        int versions;
        // Bytes wanted on the disk. The value 2^60 is more than the test's disk can offer, so it
        // drives the removal as far as it will go.
        std::int64_t needed;
        // The expected return value, which tells whether a version was removed and not whether the
        // room was reached: a lone newest version gives false although room is still short.
        bool removed;
        QStringList left; // sequence numbers
    };
    const Case cases[] = {
        {"room enough: nothing removed", 3, 0, false, {"1", "2", "3"}},
        {"no room however many go: all but the newest", 3, std::int64_t{1} << 60, true, {"3"}},
        {"the newest alone stays", 1, std::int64_t{1} << 60, false, {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        // Time and sequence rise together, so version n is newer than version n - 1 by either
        // measure and the expected order is beyond doubt.
        for (int n = 1; n <= c.versions; ++n)
            WriteBytes(folder + u'/' + FileHistory::VersionName(1797352338 + n, n), "[s]\r\n");
        EXPECT_EQ(FileHistory(path).MakeRoom(c.needed), c.removed);
        QStringList left;
        for (const FileHistory::Version& version : FileHistory(path).Versions())
            left.append(QString::number(version.sequence));
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(FileHistoryTest, SymbolicLinksNamedAsVersionsAreNoVersions) {
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteBytes(dir.filePath("elsewhere.ini"), "[s]\r\nk=9\r\n");
    WriteBytes(folder + "/20261201T100000Z-000001.ini", "[s]\r\nk=0\r\n");
    // The link has the later date and the higher sequence and leads to a readable file. If links
    // counted, it would be the newest version.
    ASSERT_TRUE(
        QFile::link(dir.filePath("elsewhere.ini"), folder + "/20991201T100000Z-000900.ini"));
    const std::vector<FileHistory::Version> versions = FileHistory(path).Versions();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].sequence, 1);
    // Looking a version up by its sequence must leave out links just as the listing does.
    EXPECT_FALSE(FileHistory(path).Find("900").has_value());
}

TEST(FileHistoryDiskTest, ASaveOnANearlyFullDiskThinsTheHistoryAndGoesThrough) {
    struct Case {
        const char* name;
        int itemSize; // bytes of the one item's name, on a disk of 2 MiB
        int saves;
        int savesExpected; // how many go through
    };
    // A file of the first case takes 500,016 bytes, so four fit into 2,097,152 and five do not. If
    // no version were ever removed, the fourth save would need the current file, three versions
    // and the new file. In the second case the current and the new file alone need over 2.4
    // million bytes.
    const Case cases[] = {
        {"room for the file three times over", 500'000, 10, 10},
        {"no room for a second copy even without versions", 1'200'000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk("2m");
        if (!disk.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (mounting needs root)";
        const QString path = disk.FilePath("itembase.ini");
        const QByteArray first = "[item1]\r\nname=" + QByteArray(c.itemSize, 'a') + "\r\n";
        WriteBytes(path, first);
        IniStore store(path, KeepVersions());
        int saved = 0;
        for (int save = 0; save < c.saves; ++save) {
            const QByteArray before = ReadBytes(path);
            try {
                // Each save writes another letter, b to k over ten saves, so no replaced file
                // equals the newest version and the history would grow each time.
                store.WriteString("item1", "name", QString(c.itemSize, QChar(u'b' + save)));
                ++saved;
            } catch (const NoRoomError& error) {
                EXPECT_EQ(error.Text(), "Unable to write to " + path);
                EXPECT_EQ(ReadBytes(path), before) << "a refused save leaves the file as it was";
            }
        }
        EXPECT_EQ(saved, c.savesExpected);
        if (c.savesExpected > 0) {
            EXPECT_EQ(ReadBytes(path),
                      "[item1]\r\nname=" + QByteArray(c.itemSize, char('b' + c.saves - 1)) +
                          "\r\n");
            EXPECT_FALSE(FileHistory(path).Versions().empty()) << "the newest version stays";
        }
    }
}
