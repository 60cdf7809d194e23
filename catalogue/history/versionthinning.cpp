#include "versionthinning.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>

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
    return std::int64_t{date.year()} * 12 + date.month();
}

// Minutes and hours in UTC are whole multiples of the epoch's.
std::int64_t MinuteOf(std::int64_t seconds) {
    return seconds >= 0 ? seconds / kMinute : -((-seconds + kMinute - 1) / kMinute);
}

std::int64_t HourOf(std::int64_t seconds) {
    return seconds >= 0 ? seconds / kHour : -((-seconds + kHour - 1) / kHour);
}

// How late a version goes when the bounds drop versions: 0 first. The newest of a longer span
// says more about how the file was then than the newest of a shorter one.
int Rank(const std::vector<Version>& versions, size_t i) {
    const size_t count = versions.size();
    if (i + static_cast<size_t>(kNewestKept) >= count)
        return 6;
    const std::int64_t time = versions[i].utcSeconds;
    const std::int64_t next = versions[i + 1].utcSeconds;
    // Walking from the newest, a version is the newest of its span when the version after it
    // falls in another one; versions are ordered by time.
    const std::array<std::function<std::int64_t(std::int64_t)>, 4> spans = {MinuteOf, HourOf, DayOf,
                                                                            MonthOf};
    int rank = 0;
    for (const auto& spanOf : spans) {
        if (spanOf(time) == spanOf(next))
            return rank;
        ++rank;
    }
    return rank;
}

} // namespace

std::vector<bool> Kept(const std::vector<Version>& versions, std::int64_t fileSize,
                       std::int64_t now) {
    const size_t count = versions.size();
    std::vector<bool> kept(count, true);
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
    const std::int64_t sizeLimit = kMostSizeFactor * fileSize;
    if (count == 0 || (keptCount <= kMostVersions && keptSize <= sizeLimit))
        return kept;
    // The versions the bounds may drop (all but the newest), in the order they go.
    std::vector<size_t> order(count - 1);
    std::iota(order.begin(), order.end(), size_t{0});
    std::vector<int> ranks(count - 1);
    for (size_t i = 0; i + 1 < count; ++i)
        ranks[i] = Rank(versions, i);
    std::ranges::stable_sort(order, {}, [&](size_t i) { return ranks[i]; });
    for (const size_t i : order) {
        if (keptCount <= kMostVersions && keptSize <= sizeLimit)
            break;
        if (!kept[i])
            continue;
        kept[i] = false;
        --keptCount;
        keptSize -= versions[i].size;
    }
    return kept;
}

} // namespace VersionThinning
