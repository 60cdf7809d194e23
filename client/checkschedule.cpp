/*
 * Turns a setting's text into a check interval and, from each check's outcome, works out the wait
 * before the next, counting consecutive failures in between.
 */
#include "checkschedule.h"

#include <algorithm>

std::chrono::seconds CheckSchedule::IntervalOf(const std::optional<QString>& setting) {
    if (!setting) {
        return kDefaultInterval;
    }
    bool read = false;
    const qlonglong seconds = setting->trimmed().toLongLong(&read);
    if (!read || seconds < 0) {
        return kDefaultInterval;
    }
    if (seconds == 0) {
        return std::chrono::seconds(0);
    }
    return std::clamp(std::chrono::seconds(seconds), kShortestInterval, kLongestInterval);
}

CheckSchedule::CheckSchedule(std::chrono::seconds interval) : interval_(interval) {}

std::optional<std::chrono::seconds> CheckSchedule::After(bool failed) {
    if (interval_.count() == 0) {
        return std::nullopt;
    }
    if (!failed) {
        failures_ = 0;
        return interval_;
    }
    const std::chrono::seconds cap = std::max(interval_, kLongestBackOff);
    // The doubling stops at the cap, long before the count could overflow.
    std::chrono::seconds delay = interval_;
    // With an interval of 60, successive failures wait 60, 120, 240, 480 and then 600, where 960
    // is cut to the cap. An interval of 3600 is its own cap and never doubles.
    for (int doubled = 0; doubled < failures_ && delay < cap; ++doubled) {
        delay *= 2;
    }
    ++failures_;
    return std::min(delay, cap);
}
