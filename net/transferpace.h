#pragma once

#include "transferlimits.h"

#include <chrono>
#include <cstdint>
#include <deque>

// Holds a transfer to its limits of time and average speed.
class TransferPace {
public:
    explicit TransferPace(const TransferLimits& limits);

    // False once the transfer has run too long, or has moved fewer bytes over the last speed
    // window than the average speed asks for. moved only grows.
    bool Kept(std::int64_t moved);

private:
    using Clock = std::chrono::steady_clock;
    struct Sample {
        Clock::time_point at;
        std::int64_t moved;
    };
    const TransferLimits& limits_;
    const Clock::time_point start_;
    std::deque<Sample> samples_;
};
