/*
 * Pins down which versions of a file VersionThinning::Kept retains, given their times and sizes,
 * the file's size and the present moment. Two table-driven tests turn readable UTC times into
 * versions of 10 bytes, oldest first, and compare the returned flags with a string of ones and
 * zeros. The first covers thinning by age along with the size bound, the second the order in which
 * versions go once that bound is exceeded. The other two generate long runs of versions to check
 * the limit on their number and how far back the remaining ones reach.
 */
#include "versionthinning.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The text names no zone, so it is parsed as local time; setting the spec afterwards keeps the
// clock reading and declares it UTC. Without that the day and month borders in the tables would
// shift with the machine's time zone.
std::int64_t Utc(const char* text) {
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

// One character for each version in input order, '1' for kept, so a failed comparison shows at a
// glance which version differs.
std::string Shown(const std::vector<bool>& kept) {
    std::string text;
    for (const bool each : kept)
        text += each ? '1' : '0';
    return text;
}

} // namespace

TEST(VersionThinningTest, KeepsEveryRecentVersionThenOneADayThenOneAMonth) {
    struct Case {
        const char* name;
        std::vector<const char*> times; // oldest first, each version 10 bytes
        std::int64_t fileSize;
        const char* expected;
    };
    // Thinned at this moment.
    const char* const now = "2026-12-15T12:00:00";
    // With 10 bytes a version, a file size of 2 allows 20 × 2 = 40 bytes, hence four of five
    // versions; a size of 0 allows nothing, yet the newest stays. A size of 1000 leaves room for
    // 2000 such versions, so age alone decides there. Days and months are judged by their newest
    // version even when it is itself too recent to be thinned: 10 November is past the 30-day line
    // and goes because 20 November, inside it, is the newest of that month.
    const Case cases[] = {
        {"every version of the last 24 hours stays",
         {"2026-12-14T12:00:01", "2026-12-15T01:00:00", "2026-12-15T11:59:00"},
         1000,
         "111"},
        {"older than a day: the newest of each UTC day",
         {"2026-12-10T08:00:00", "2026-12-10T20:00:00", "2026-12-11T09:00:00",
          "2026-12-13T10:00:00", "2026-12-13T23:00:00", "2026-12-15T10:00:00"},
         1000,
         "011011"},
        {"a day cut by the 24-hour line keeps its newest version only",
         {"2026-12-14T05:00:00", "2026-12-14T20:00:00"},
         1000,
         "01"},
        {"older than 30 days: the newest of each UTC month",
         {"2026-09-03T10:00:00", "2026-09-28T10:00:00", "2026-10-30T10:00:00",
          "2026-11-10T10:00:00", "2026-11-20T10:00:00", "2026-12-15T11:00:00"},
         1000,
         "011011"},
        {"a month's newest version before the new year",
         {"2025-12-01T00:00:00", "2025-12-31T23:59:59", "2026-01-01T00:00:00",
          "2026-12-15T11:00:00"},
         1000,
         "0111"},
        {"a version dated after now counts as new",
         {"2026-12-01T10:00:00", "2026-12-01T12:00:00", "2026-12-16T00:00:00"},
         1000,
         "011"},
        {"at most 20 times the file's size, the oldest dropped first",
         {"2026-12-15T07:00:00", "2026-12-15T08:00:00", "2026-12-15T09:00:00",
          "2026-12-15T10:00:00", "2026-12-15T11:00:00"},
         2,
         "01111"},
        {"the size bound drops the oldest of the versions the days leave",
         {"2026-12-10T01:00:00", "2026-12-10T02:00:00", "2026-12-10T03:00:00",
          "2026-12-15T10:00:00", "2026-12-15T11:00:00"},
         1,
         "00011"},
        {"the newest version stays even alone above the size bound",
         {"2026-12-15T10:00:00", "2026-12-15T11:00:00"},
         0,
         "01"},
        {"the newest version stays however old", {"2020-01-01T00:00:00"}, 1000, "1"},
        {"no versions", {}, 1000, ""},
    };
    for (const Case& c : cases) {
        std::vector<VersionThinning::Version> versions;
        for (const char* time : c.times)
            versions.push_back({Utc(time), 10});
        EXPECT_EQ(Shown(VersionThinning::Kept(versions, c.fileSize, Utc(now))), c.expected)
            << c.name;
    }
}

TEST(VersionThinningTest, KeepsAtMostTwoHundredVersions) {
    const std::int64_t now = Utc("2026-12-15T12:00:00");
    std::vector<VersionThinning::Version> versions;
    // 205 bytes are far below the 20,000 allowed, so only the limit of 200 applies. The first six
    // versions fall at 11:00:00 to 11:00:50; the five dropped are those that are not the newest of
    // that minute, so the result also agrees with the spreading order tested below.
    for (int i = 0; i < 205; ++i)
        versions.push_back({now - 3600 + i * 10, 1});
    const std::vector<bool> kept = VersionThinning::Kept(versions, 1000, now);
    // Has to stop the test on a wrong size, because the loop below indexes kept up to 204.
    ASSERT_EQ(kept.size(), 205u);
    for (int i = 0; i < 205; ++i)
        EXPECT_EQ(kept[i], i >= 5) << "version " << i << " of 205, the oldest five dropped";
}

TEST(VersionThinningTest, TheBoundsSpreadWhatStaysOverTime) {
    struct Case {
        const char* name;
        std::vector<const char*> times; // oldest first, each version 10 bytes
        std::int64_t fileSize;          // the bound: 20 × this, 10 bytes a version
        const char* expected;
    };
    const char* const now = "2026-12-15T12:00:00";
    // In the first case 20 × 7 = 140 bytes leave room for 14 of 17 versions. Four are neither
    // among the ten newest nor the newest of their minute: 11:00:10, 11:30:05, 11:59:00 and
    // 11:59:05. The oldest three of them go and 11:59:05 stays. In the hour case 11:10 and 11:20
    // go although each is alone in its minute, while the older 09:50 stays as the newest of its
    // hour. The last case fills its 40 bytes exactly, which shows that the bound itself is still
    // allowed.
    const Case cases[] = {
        {"a busy minute leaves the newest ten and the newest of each earlier minute",
         {"2026-12-15T10:59:50", "2026-12-15T11:00:10", "2026-12-15T11:00:20",
          "2026-12-15T11:30:05", "2026-12-15T11:30:40", "2026-12-15T11:59:00",
          "2026-12-15T11:59:05", "2026-12-15T11:59:10", "2026-12-15T11:59:15",
          "2026-12-15T11:59:20", "2026-12-15T11:59:25", "2026-12-15T11:59:30",
          "2026-12-15T11:59:35", "2026-12-15T11:59:40", "2026-12-15T11:59:45",
          "2026-12-15T11:59:50", "2026-12-15T11:59:55"},
         7,
         "10101011111111111"},
        {"the newest of each hour outlasts the newest of a minute",
         {"2026-12-15T09:10:00", "2026-12-15T09:50:00", "2026-12-15T10:10:00",
          "2026-12-15T10:50:00", "2026-12-15T11:10:00", "2026-12-15T11:20:00",
          "2026-12-15T11:59:00", "2026-12-15T11:59:05", "2026-12-15T11:59:10",
          "2026-12-15T11:59:15", "2026-12-15T11:59:20", "2026-12-15T11:59:25",
          "2026-12-15T11:59:30", "2026-12-15T11:59:35", "2026-12-15T11:59:40",
          "2026-12-15T11:59:45"},
         6,
         "0101001111111111"},
        {"the newest of a day outlasts the newest of an hour",
         {"2026-12-13T20:00:00", "2026-12-14T13:00:00", "2026-12-14T14:00:00",
          "2026-12-15T11:00:00", "2026-12-15T11:01:00", "2026-12-15T11:02:00",
          "2026-12-15T11:03:00", "2026-12-15T11:04:00", "2026-12-15T11:05:00",
          "2026-12-15T11:06:00", "2026-12-15T11:07:00", "2026-12-15T11:08:00",
          "2026-12-15T11:09:00"},
         6,
         "1011111111111"},
        {"the newest of a month outlasts the newest of a day",
         {"2026-10-31T20:00:00", "2026-11-20T10:00:00", "2026-11-30T10:00:00",
          "2026-12-15T11:00:00", "2026-12-15T11:01:00", "2026-12-15T11:02:00",
          "2026-12-15T11:03:00", "2026-12-15T11:04:00", "2026-12-15T11:05:00",
          "2026-12-15T11:06:00", "2026-12-15T11:07:00", "2026-12-15T11:08:00",
          "2026-12-15T11:09:00"},
         6,
         "1011111111111"},
        {"the ten newest go last, oldest first",
         {"2026-12-15T11:59:00", "2026-12-15T11:59:01", "2026-12-15T11:59:02",
          "2026-12-15T11:59:03", "2026-12-15T11:59:04", "2026-12-15T11:59:05",
          "2026-12-15T11:59:06", "2026-12-15T11:59:07", "2026-12-15T11:59:08",
          "2026-12-15T11:59:09", "2026-12-15T11:59:10", "2026-12-15T11:59:11"},
         3,
         "000000111111"},
        {"within the bounds every version of the last day stays",
         {"2026-12-15T11:59:00", "2026-12-15T11:59:01", "2026-12-15T11:59:02",
          "2026-12-15T11:59:03"},
         2,
         "1111"},
    };
    for (const Case& c : cases) {
        std::vector<VersionThinning::Version> versions;
        for (const char* time : c.times)
            versions.push_back({Utc(time), 10});
        EXPECT_EQ(Shown(VersionThinning::Kept(versions, c.fileSize, Utc(now))), c.expected)
            << c.name;
    }
}

TEST(VersionThinningTest, TwoThousandSavesInAnHourKeepMoreThanTheirLastSeconds) {
    // A save every 1.8 seconds for an hour, twenty versions' room: what stays reaches back
    // over the hour, not only over its last seconds.
    const std::int64_t now = Utc("2026-12-15T12:00:00");
    std::vector<VersionThinning::Version> versions;
    // Integer arithmetic truncates i × 1.8 to whole seconds, so times still rise strictly and the
    // last version, i = 1999, falls at 3598 seconds, or 11:59:58.
    for (int i = 0; i < 2000; ++i)
        versions.push_back({now - 3600 + i * 18 / 10, 1});
    const std::vector<bool> kept = VersionThinning::Kept(versions, 1, now);
    // Starts at now, later than every version, so the first one kept replaces it.
    std::int64_t oldest = now;
    int count = 0;
    for (size_t i = 0; i < versions.size(); ++i) {
        if (kept[i]) {
            oldest = std::min(oldest, versions[i].utcSeconds);
            ++count;
        }
    }
    // One byte a version and a file size of 1 give 20 places. Keeping simply the last twenty would
    // reach back only to i = 1980, at 11:59:24. With ten places going to the minutes 11:49 to
    // 11:58, the oldest is i = 1666, at 2998 seconds, or 11:49:58.
    EXPECT_EQ(count, 20);
    EXPECT_TRUE(kept.back());
    // Ten newest, then the newest of the ten minutes before the last one.
    EXPECT_EQ(oldest, Utc("2026-12-15T11:49:58"));
}
