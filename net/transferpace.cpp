#include "transferpace.h"

TransferPace::TransferPace(const TransferLimits& limits)
    : limits_(limits), start_(Clock::now()), samples_{{start_, 0}} {}

bool TransferPace::Kept(std::int64_t moved) {
    const auto now = Clock::now();
    if (now - start_ > limits_.maxDuration)
        return false;
    if (moved > samples_.back().moved)
        samples_.push_back({now, moved});
    const auto windowStart = now - limits_.speedWindow;
    if (windowStart < start_)
        return true;
    // The byte count at the window's start is that of the last sample taken before it.
    while (samples_.size() > 1 && samples_[1].at <= windowStart)
        samples_.pop_front();
    const std::int64_t wanted = limits_.minAverageSpeed * limits_.speedWindow.count() / 1000;
    return moved - samples_.front().moved >= wanted;
}
