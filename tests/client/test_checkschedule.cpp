#include "checkschedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using std::chrono::seconds;

struct IntervalCase {
    const char* name;
    std::optional<QString> setting;
    seconds expected;
};

void PrintTo(const IntervalCase& row, std::ostream* out) {
    *out << row.name;
}

const IntervalCase kIntervals[] = {
    {"AbsentIsTheDefault", std::nullopt, seconds(60)},
    {"ZeroTurnsChecksOff", "0", seconds(0)},
    {"WholeSecondsAsWritten", "90", seconds(90)},
    {"BlanksAroundAllowed", " 30 ", seconds(30)},
    {"BelowTheShortestRaised", "5", seconds(15)},
    {"OneRaised", "1", seconds(15)},
    {"TheShortestAsWritten", "15", seconds(15)},
    {"AboveADayLowered", "999999999999", seconds(86400)},
    {"NegativeIsTheDefault", "-30", seconds(60)},
    {"FractionIsTheDefault", "1.5", seconds(60)},
    {"WordIsTheDefault", "often", seconds(60)},
    {"UnitIsTheDefault", "60s", seconds(60)},
};

class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, ReadsTheSetting) {
    EXPECT_EQ(CheckSchedule::IntervalOf(GetParam().setting), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Intervals, IntervalTest, ::testing::ValuesIn(kIntervals),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScheduleCase {
    const char* name;
    seconds interval;
    // The outcomes of the checks in order, true for a failure.
    std::vector<bool> failures;
    // The delay after each, 0 where none is scheduled.
    std::vector<int> delays;
};

void PrintTo(const ScheduleCase& row, std::ostream* out) {
    *out << row.name;
}

const ScheduleCase kSchedules[] = {
    {"SuccessesKeepTheInterval", seconds(60), {false, false, false}, {60, 60, 60}},
    {"FailuresDoubleUpToTenMinutes",
     seconds(60),
     {true, true, true, true, true, true, true},
     {60, 120, 240, 480, 600, 600, 600}},
    {"SuccessBringsTheIntervalBack",
     seconds(60),
     {true, true, true, false, true},
     {60, 120, 240, 60, 60}},
    {"ShortIntervalDoublesFurther",
     seconds(15),
     {true, true, true, true, true, true, true},
     {15, 30, 60, 120, 240, 480, 600}},
    {"IntervalOverTenMinutesIsTheCap", seconds(3600), {true, true, false}, {3600, 3600, 3600}},
    {"ChecksOffScheduleNothing", seconds(0), {false, true}, {0, 0}},
};

class ScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTest, BacksOffAfterFailures) {
    CheckSchedule schedule(GetParam().interval);
    std::vector<int> delays;
    for (const bool failed : GetParam().failures) {
        const std::optional<seconds> delay = schedule.After(failed);
        delays.push_back(delay ? static_cast<int>(delay->count()) : 0);
    }
    EXPECT_EQ(delays, GetParam().delays);
}

INSTANTIATE_TEST_SUITE_P(Schedules, ScheduleTest, ::testing::ValuesIn(kSchedules),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
