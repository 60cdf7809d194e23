/*
 * Decides which versions of a file to keep, as one flag per version in the caller's order, oldest
 * first. A first pass thins by age, comparing each version with its successor by UTC day or month.
 * A second drops the oldest survivors until count and total size fit their limits. The newest
 * version survives both.
 */
#include "versionthinning.h"

#include <QDate>
#include <QDateTime>

namespace VersionThinning {

namespace {

QDate UtcDate(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).date();
}

std::int64_t DayOf(std::int64_t seconds) {
    return UtcDate(seconds).toJulianDay();
}

std::int64_t MonthOf(std::int64_t seconds) {
    const QDate date = UtcDate(seconds);
    // Numbers months across years: December 2024 gives 24300, January 2025 gives 24301.
    return std::int64_t{date.year()} * 12 + date.month();
}

} // namespace

std::vector<bool> Kept(const std::vector<Version>& versions, std::int64_t fileSize,
                       std::int64_t now) {
    const size_t count = versions.size();
    std::vector<bool> kept(count, true);
    // Walking from the newest, a version is the newest of its day (month) when the version
    // after it falls on another day (month); versions are ordered by time.
    for (size_t i = 0; i + 1 < count; ++i) {
        const std::int64_t age = now - versions[i].utcSeconds;
        if (age < kEveryVersionFor)
            continue;
        const std::int64_t next = versions[i + 1].utcSeconds;
        if (age < kDailyFor)
            kept[i] = DayOf(versions[i].utcSeconds) != DayOf(next);
        else
            kept[i] = MonthOf(versions[i].utcSeconds) != MonthOf(next);
    }
    int keptCount = 0;
    std::int64_t keptSize = 0;
    for (size_t i = 0; i < count; ++i) {
        if (kept[i]) {
            ++keptCount;
            keptSize += versions[i].size;
        }
    }
    // With fileSize 0 the limit is 0, so versions go until the rest add up to 0 or only the newest
    // is left.
    const std::int64_t sizeLimit = kMostSizeFactor * fileSize;
    for (size_t i = 0; i + 1 < count && (keptCount > kMostVersions || keptSize > sizeLimit); ++i) {
        if (!kept[i])
            continue;
        kept[i] = false;
        --keptCount;
        keptSize -= versions[i].size;
    }
    return kept;
}

} // namespace VersionThinning
