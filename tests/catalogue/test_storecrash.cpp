// A process editing a large catalogue is killed at random moments. Whatever the moment, the
// file must be exactly as it was before the edit under way or exactly as that edit leaves it,
// and no temporary file may be left beside it. What a killed save leaves (a partial copy of a
// version, a temporary file not yet renamed) is gone after the next save.

#include "editsequence.h"
#include "versionkeeper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

extern char** environ;

namespace {

constexpr int kItems = 10'000;
constexpr int kKills = 100;
// Bounds of how long the child may edit before it is killed.
constexpr int kShortestReachUs = 1'000;
constexpr int kLongestReachUs = 1'000'000;

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void SetBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What the child said before it was killed: how many edits it finished, and whether it had
// started the next one.
struct ChildLog {
    int finished = 0;
    bool editUnderWay = false;
};

// Runs the child on the catalogue, waits until it has read the file, lets it edit for the
// given time and kills it.
ChildLog RunAndKill(const QString& catalogue, std::uint32_t seed, std::chrono::microseconds wait,
                    bool versions = false) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string path = QFile::encodeName(catalogue).toStdString();
    const std::string seedText = std::to_string(seed);
    char versionsArgument[] = "versions";
    char* const argv[] = {const_cast<char*>(CRASH_CHILD), const_cast<char*>(path.c_str()),
                          const_cast<char*>(seedText.c_str()),
                          versions ? versionsArgument : nullptr, nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, CRASH_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "cannot start " << CRASH_CHILD;
        return {};
    }

    std::string said;
    char c = 0;
    while (said.find("R\n") == std::string::npos && ::read(out[0], &c, 1) == 1)
        said.push_back(c);
    std::this_thread::sleep_for(wait);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself; it said:\n"
        << said;

    ChildLog log;
    size_t start = 0;
    for (size_t end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
        if (said[start] == 'S')
            log.editUnderWay = true;
        if (said[start] == 'D') {
            log.editUnderWay = false;
            ++log.finished;
        }
    }
    return log;
}

// Files in the catalogue's folder other than the catalogue and its lock file, which stays.
QStringList Others(const QString& folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeAll(QStringLiteral("itembase.ini"));
    names.removeAll(QStringLiteral(".itembase.ini.lock"));
    names.removeAll(QStringLiteral("itembase.history"));
    return names;
}

// Gives the file the modification time it would have minutes later.
void Age(const QString& path, int seconds) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    const timespec times[2] = {{info.st_atime - seconds, 0}, {info.st_mtime - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

TEST(StoreCrash, AKilledEditLeavesTheFileAsBeforeOrAfterIt) {
    QTemporaryDir dir;
    // The replay's writes need not reach a disk: memory-backed storage where there is one.
    QTemporaryDir replayDir(QDir(QStringLiteral("/dev/shm")).exists()
                                ? QStringLiteral("/dev/shm/lovard-replay-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/lovard-replay-XXXXXX"));
    const QString catalogue = dir.filePath(QStringLiteral("itembase.ini"));
    const QString replay = replayDir.filePath(QStringLiteral("itembase.ini"));
    SetBytes(catalogue, CatalogueText(kItems));

    const std::uint32_t testSeed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << testSeed);
    std::mt19937 random(testSeed);
    // Each kill comes at a random moment up to reach after the child has read the file. Reach
    // follows what the kills find, so that they spread over the first few edits whether a build
    // edits fast or slowly.
    int reachUs = 20'000;
    int cutMidEdit = 0;
    int foundAfter = 0;
    int linkedNotRenamed = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        const QByteArray start = Bytes(catalogue);
        const std::uint32_t seed = random();
        const auto wait =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, reachUs)(random));
        const ChildLog log = RunAndKill(catalogue, seed, wait);
        ASSERT_FALSE(testing::Test::HasFailure());
        if (log.finished == 0)
            reachUs = std::min(reachUs * 5 / 4, kLongestReachUs);
        else if (log.finished >= 2)
            reachUs = std::max(reachUs * 4 / 5, kShortestReachUs);
        cutMidEdit += log.editUnderWay ? 1 : 0;
        const QByteArray found = Bytes(catalogue);
        const QStringList others = Others(dir.path());

        // The same edits, made on a copy, give the states the file may be in.
        SetBytes(replay, start);
        IniStore replayStore(replay);
        for (int step = 0; step < log.finished; ++step)
            MakeEdit(replayStore, seed, step);
        const QByteArray before = log.finished == 0 ? start : Bytes(replay);
        QByteArray after = before;
        if (log.editUnderWay && (found != before || !others.isEmpty())) {
            MakeEdit(replayStore, seed, log.finished);
            after = Bytes(replay);
        }
        ASSERT_TRUE(found == before || found == after)
            << "the file is neither as before nor as after edit " << log.finished << " ("
            << found.size() << " bytes)";
        foundAfter += found != before ? 1 : 0;

        // The finished copy is linked under a temporary name and then renamed over the
        // catalogue. No rename can take the place of both steps, so a kill between them
        // leaves that name behind, holding the complete new content.
        if (!others.isEmpty()) {
            ASSERT_EQ(others.size(), 1) << others.join(u' ').toStdString();
            ASSERT_TRUE(found == before && found != after &&
                        Bytes(dir.filePath(others.front())) == after)
                << others.front().toStdString() << " is not the cut edit's finished copy";
            ASSERT_TRUE(QFile::remove(dir.filePath(others.front())));
            ++linkedNotRenamed;
        }
    }
    // Kills that all fell between edits would pass whatever a cut save leaves behind.
    EXPECT_GT(cutMidEdit, 0) << "no kill landed inside an edit";
    RecordProperty("kills", kKills);
    RecordProperty("cut_mid_edit", cutMidEdit);
    RecordProperty("found_after_the_cut_edit", foundAfter);
    RecordProperty("linked_not_renamed", linkedNotRenamed);
    std::printf("%d kills, %d in the middle of an edit, %d found it written, %d left its copy "
                "linked but not renamed\n",
                kKills, cutMidEdit, foundAfter, linkedNotRenamed);
}

TEST(StoreCrash, TheNextSaveRemovesWhatAKilledSaveLeft) {
    QTemporaryDir dir;
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/lovard-crash-history-XXXXXX"));
    struct stat here {};
    struct stat there {};
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 ||
        ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm: versions would be links, not copies";
    const QString catalogue = dir.filePath(QStringLiteral("itembase.ini"));
    // The history on another file system: each version is a copy, written as ".NAME.part" first.
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.filePath(QStringLiteral("itembase.history"))));
    SetBytes(catalogue, CatalogueText(kItems));

    const std::uint32_t testSeed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << testSeed);
    std::mt19937 random(testSeed);
    int reachUs = 20'000;
    int partialCopies = 0;
    int temporaries = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        const std::uint32_t seed = random();
        const auto wait =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, reachUs)(random));
        const ChildLog log = RunAndKill(catalogue, seed, wait, true);
        ASSERT_FALSE(testing::Test::HasFailure());
        if (log.finished == 0)
            reachUs = std::min(reachUs * 5 / 4, kLongestReachUs);
        else if (log.finished >= 2)
            reachUs = std::max(reachUs * 4 / 5, kShortestReachUs);
        const QStringList parts =
            QDir(elsewhere.path())
                .entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
        const QStringList others = Others(dir.path());
        partialCopies += static_cast<int>(parts.size());
        temporaries += static_cast<int>(others.size());
        // A temporary file beside the catalogue is removed once it is a minute old, so that a
        // writer that does not take the lock is never robbed of the file it is writing.
        for (const QString& other : others)
            Age(dir.filePath(other), 120);

        IniStore store(catalogue, KeepVersions());
        MakeEdit(store, seed, log.finished + 1);
        EXPECT_EQ(QDir(elsewhere.path())
                      .entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden),
                  QStringList())
            << "a partial copy outlived the next save";
        EXPECT_EQ(Others(dir.path()), QStringList()) << "a temporary file outlived the next save";
    }
    RecordProperty("kills", kKills);
    RecordProperty("partial_copies_left", partialCopies);
    RecordProperty("temporaries_left", temporaries);
    std::printf("%d kills with the history on another file system: %d partial copies and %d "
                "temporary files left, each removed by the next save\n",
                kKills, partialCopies, temporaries);
}
