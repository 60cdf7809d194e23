#pragma once

#include <cstdint>
#include <vector>

// Which kept versions of a file stay, so that the history stays small however often the file
// is saved, and what it keeps reaches back in time rather than filling with the last minutes
// of a busy day. Works on the versions' times and sizes alone, as listing their folder gives
// them.
namespace VersionThinning {

inline constexpr std::int64_t kMinute = 60;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;
// Versions younger than this are all kept while the bounds allow.
inline constexpr std::int64_t kEveryVersionFor = kDay;
// Versions younger than this and older than the above: the newest of each UTC day.
// Older ones: the newest of each UTC month.
inline constexpr std::int64_t kDailyFor = 30 * kDay;
inline constexpr int kMostVersions = 200;
// The versions together take at most this many times the file's own size.
inline constexpr std::int64_t kMostSizeFactor = 20;
// This many of the newest versions go last when the bounds drop versions, so that the last
// changes can always be undone one by one.
inline constexpr int kNewestKept = 10;

struct Version {
    std::int64_t utcSeconds = 0; // the time the version was written, seconds since 1970 UTC
    std::int64_t size = 0;       // in bytes
};

// For versions ordered oldest first, whether each stays at the moment now: every version
// younger than a day; the newest of each UTC day among those younger than 30 days; the newest
// of each UTC month among older ones. Then, while more than kMostVersions versions stay or
// they take more than kMostSizeFactor × fileSize bytes, one is dropped at a time, the first in
// this order: those that are not the newest of their UTC minute, then those that are not the
// newest of their hour, of their day, of their month, then the rest, each group oldest first;
// the kNewestKept newest versions after all others, oldest first. The newest version always
// stays. A version dated after now counts as new.
std::vector<bool> Kept(const std::vector<Version>& versions, std::int64_t fileSize,
                       std::int64_t now);

} // namespace VersionThinning
