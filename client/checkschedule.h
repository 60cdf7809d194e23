#pragma once

#include <QString>

#include <chrono>
#include <optional>

// When the client asks the server again whether its catalogue changed: every interval while the
// checks succeed, and after failures at doubling delays up to ten minutes (or the interval,
// when that is longer), so that a server that is down is not asked every few seconds by every
// member. The next success brings the interval back.
class CheckSchedule {
public:
    static constexpr std::chrono::seconds kDefaultInterval{60};
    static constexpr std::chrono::seconds kShortestInterval{15};
    static constexpr std::chrono::seconds kLongestInterval{24 * 60 * 60};
    static constexpr std::chrono::seconds kLongestBackOff{10 * 60};

    // The interval a setting's text asks for: absent or not a whole number of seconds, the
    // default; 0 (checks off) as it stands; below the shortest, the shortest; above a day, a
    // day.
    static std::chrono::seconds IntervalOf(const std::optional<QString>& setting);

    // interval 0: no check is scheduled.
    explicit CheckSchedule(std::chrono::seconds interval);

    std::chrono::seconds Interval() const { return interval_; }

    // The delay before the next check after one that succeeded or failed; nothing when checks
    // are off.
    std::optional<std::chrono::seconds> After(bool failed);

private:
    std::chrono::seconds interval_;
    int failures_ = 0;
};
