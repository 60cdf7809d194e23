/*
 * Checks how a file replacement works together with its hook, and how leftovers of earlier
 * replacements are cleared away. ReplaceHooked is given a scripted attempt that touches no file:
 * it fails with chosen errno values and then succeeds, which shows when the hook is asked for room
 * and when a second try follows. RemoveStaleTemporaries runs on real files whose names and ages
 * are set by the test.
 */
#include "hookedreplacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace {

// A hook that records its calls and frees room as told.
class RecordingHook : public ReplacementHook {
public:
    // The flag is the fixed answer of MakeRoom, and with it decides whether a retry is allowed.
    explicit RecordingHook(bool freesRoom) : freesRoom_(freesRoom) {}
    // Always claims to have kept a version, so a Kept in the final result shows that the hook's
    // answer was passed through.
    Keeping BeforeRename(const QString&, std::int64_t newSize) override {
        sizes.push_back(newSize);
        return {Keeping::Outcome::Kept, QStringLiteral("kept"), 0, {}};
    }
    bool MakeRoom(const QString&, std::int64_t needed) override {
        roomAsked.push_back(needed);
        return freesRoom_;
    }
    // One entry for each BeforeRename call, holding the size it was given; the length shows how
    // often it ran.
    std::vector<std::int64_t> sizes;
    // One entry for each MakeRoom call. The test looks at how many there are, not at the amounts.
    std::vector<std::int64_t> roomAsked;

private:
    bool freesRoom_;
};

} // namespace

TEST(HookedReplacementTest, LackOfRoomAsksTheHookAndTriesOnceMore) {
    struct Case {
        const char* name;
        std::vector<int> failures; // errno of each try that fails, in turn; then a try succeeds
        bool withHook;
        bool hookFreesRoom;
        int tries;
        bool written;
        bool outOfRoom;
        int roomAsked;
    };
    // ENOSPC and EDQUOT both count as lack of room, EACCES does not. The hook is asked at most
    // once: with two ENOSPC failures the second try is the last, so tries is 2 while roomAsked
    // stays 1. If the hook frees nothing, a second try would meet the same disk and is left out.
    const Case cases[] = {
        {"no room, the hook makes some: the second try goes through",
         {ENOSPC},
         true,
         true,
         2,
         true,
         false,
         1},
        {"over quota, the hook makes some", {EDQUOT}, true, true, 2, true, false, 1},
        {"no room twice: tried twice, said", {ENOSPC, ENOSPC}, true, true, 2, false, true, 1},
        {"no room, the hook frees nothing: not tried again",
         {ENOSPC},
         true,
         false,
         1,
         false,
         true,
         1},
        {"no room without a hook", {ENOSPC}, false, false, 1, false, true, 0},
        {"refused for another reason: the history is left alone",
         {EACCES},
         true,
         true,
         1,
         false,
         false,
         0},
        {"written at once", {}, true, true, 1, true, false, 0},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("store.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHook hook(c.hookFreesRoom);
        int tries = 0;
        // The size callback returns 1, and that is the number the hook must later receive as the
        // new file's size.
        const HookedReplacement result = ReplaceHooked(
            path, c.withHook ? &hook : nullptr, [] { return std::int64_t{1}; },
            [&](const std::function<void()>& beforeRename) {
                // Counts from zero to pick the failure. With {ENOSPC}, attempt 0 fails and attempt
                // 1, being past the list's end, succeeds.
                const size_t attempt = static_cast<size_t>(tries++);
                if (attempt < c.failures.size())
                    return FileReplacement{FileReplacement::Outcome::Failed, {},
                                           c.failures[attempt]};
                // A std::function can be empty, and calling an empty one throws. The callback is
                // run only on the successful attempt, just before the replacement is reported.
                if (beforeRename)
                    beforeRename();
                return FileReplacement{FileReplacement::Outcome::Replaced,
                                       FileStamp{FileStamp::State::Present}, 0};
            });
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(result.replacement.outcome == FileReplacement::Outcome::Replaced, c.written);
        EXPECT_EQ(result.outOfRoom, c.outOfRoom);
        EXPECT_EQ(static_cast<int>(hook.roomAsked.size()), c.roomAsked);
        if (c.written && c.withHook) {
            EXPECT_EQ(result.keeping.outcome, ReplacementHook::Keeping::Outcome::Kept);
            // A single entry even after a retry: the failed attempt never reached the rename, so
            // nothing was kept for it.
            EXPECT_EQ(hook.sizes, std::vector<std::int64_t>{1}) << "kept once, before the rename";
        }
    }
}

TEST(HookedReplacementTest, StaleTemporaryFilesOfOursAreRemoved) {
    struct Case {
        const char* name;
        const char* file;
        int ageSeconds;
        bool link;
        bool stays;
    };
    // A name is ours if it is the file's name, a dot and exactly six letters or digits. Age
    // matters as well: 120 seconds is old enough, 5 is not, since such a file may belong to a save
    // still under way.
    const Case cases[] = {
        {"ours, two minutes old", "store.ini.Ab12Cd", 120, false, false},
        {"ours, all letters", "store.ini.abcdef", 3600, false, false},
        {"ours, just written", "store.ini.Zz90Qq", 5, false, true},
        {"seven characters: not ours", "store.ini.Ab12Cde", 120, false, true},
        {"five characters: not ours", "store.ini.Ab12C", 120, false, true},
        {"another file's", "other.ini.Ab12Cd", 120, false, true},
        {"a symbolic link so named", "store.ini.Qw12Er", 120, true, true},
        {"the lock file", ".store.ini.lock", 120, false, true},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("store.ini");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Held in 64 bits because it is later multiplied by 1,000,000,000, which would overflow a
    // 32-bit number.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const Case& c : cases) {
        const QString planted = dir.filePath(c.file);
        if (c.link) {
            // utime follows links, so setting an age here would change store.ini itself.
            ASSERT_TRUE(QFile::link(path, planted));
            continue; // its own time is that of the link, which is not looked at
        }
        QFile file(planted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        const utimbuf times{static_cast<time_t>(now - c.ageSeconds),
                            static_cast<time_t>(now - c.ageSeconds)};
        // Comes after writing and closing, as a later write would set the modification time back
        // to the present.
        ASSERT_EQ(::utime(QFile::encodeName(planted).constData(), &times), 0);
    }
    // The current time is passed in as nanoseconds since the epoch, so the ages are measured from
    // the same moment as the planted times.
    RemoveStaleTemporaries(path, now * 1'000'000'000);
    for (const Case& c : cases) {
        QFileInfo info(dir.filePath(c.file));
        // exists() looks at a link's target, so isSymLink() is needed to count a link as present
        // even if its target were gone.
        EXPECT_EQ(info.exists() || info.isSymLink(), c.stays) << c.name;
    }
    EXPECT_TRUE(QFile::exists(path)) << "the file itself stays";
}
