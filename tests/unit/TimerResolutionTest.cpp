// The frame rate against a model of the Windows timer, and the 1 ms timer resolution that
// gets it there: asked for before the question and given back when the run ends, in pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "BackEndRun.h"
#include "Support.h"

namespace
{

using support::operator<<;

using backend::CallText;

const long long kMicrosecondsPerSecond = 1000000;
// Long enough for the tick counter's rounding to even out.
const long long kMeasuredSeconds = 20;
// The clock does not start on a tick.
const long long kStartMicroseconds = 123456789;

struct TimerCase
{
    const char* name;
    // False: the model's timer ignores timeBeginPeriod, so the loop runs as it would without it.
    bool periodRaised;
    bool direct3D;
    long long drawMicroseconds;
    double lowestFps;
    double highestFps;
};

class FrameRateOnWindows : public ::testing::TestWithParam<TimerCase>
{
};

// Runs windowed (Direct3D after F2), lets a simulated second pass, then counts the frames
// presented over the measured seconds.
TEST_P(FrameRateOnWindows, FollowsTheTimerResolution)
{
    const TimerCase& c = GetParam();
    fake::State& state = fake::Get();
    state.timerModel = true;
    state.ignoreTimerPeriod = !c.periodRaised;
    state.drawMicroseconds = c.drawMicroseconds;
    state.clockMicroseconds = kStartMicroseconds;
    state.idleLimit = 1000000;
    state.messageBoxAnswers = {IDNO};
    const std::string present = c.direct3D ? "IDirect3DDevice9::Present" : "SwapBuffers";
    const long long measureFrom = kStartMicroseconds + kMicrosecondsPerSecond;
    const long long measureTo = measureFrom + kMeasuredSeconds * kMicrosecondsPerSecond;
    long long startedAt = -1;
    long long endedAt = -1;
    int framesAtStart = 0;
    int framesAtEnd = 0;
    state.onPeek = [&](int poll)
    {
        if (poll == 0 && c.direct3D)
            support::PressKey(VK_F2);
        long long now = state.clockMicroseconds;
        if (startedAt < 0 && now >= measureFrom)
        {
            startedAt = now;
            framesAtStart = fake::Count(present);
        }
        if (endedAt < 0 && now >= measureTo)
        {
            endedAt = now;
            framesAtEnd = fake::Count(present);
            fake::Post(WM_CLOSE);
        }
    };
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);
    ASSERT_GT(endedAt, startedAt);

    double fps = (framesAtEnd - framesAtStart) * static_cast<double>(kMicrosecondsPerSecond) /
                 static_cast<double>(endedAt - startedAt);
    std::printf("%s: %.1f frames per second\n", c.name, fps);
    RecordProperty("fps", std::to_string(fps));
    EXPECT_GE(fps, c.lowestFps);
    EXPECT_LE(fps, c.highestFps);
}

// A draw well under one tick reads as no time at all; Sleep(16) then wakes on the second tick
// without the raised resolution: 31.25 ms a frame.
INSTANTIATE_TEST_SUITE_P(TimerModel, FrameRateOnWindows,
                         ::testing::Values(TimerCase{"WithoutRaisedResolutionOpenGL", false, false, 2000, 31.0, 33.0},
                                           TimerCase{"WithoutRaisedResolutionDirect3D", false, true, 2000, 31.0, 33.0},
                                           TimerCase{"WithoutRaisedResolutionSlowDraw", false, false, 9000, 31.0, 33.0},
                                           TimerCase{"AsBuiltOpenGL", true, false, 2000, 58.0, 63.5},
                                           TimerCase{"AsBuiltDirect3D", true, true, 2000, 58.0, 63.5},
                                           TimerCase{"AsBuiltInstantDraw", true, false, 0, 58.0, 63.5},
                                           TimerCase{"AsBuiltSlowDraw", true, false, 9000, 58.0, 63.5}),
                         [](const ::testing::TestParamInfo<TimerCase>& info) { return info.param.name; });

// The resolution is raised first of all and given back last of all, once, also when the
// window cannot be made; when the system refuses it there is nothing to give back.
struct PeriodCase
{
    const char* name;
    const char* failing;
    std::vector<std::string> ends;
};

class TimerResolution : public ::testing::TestWithParam<PeriodCase>
{
};

TEST_P(TimerResolution, IsRaisedForTheWholeRunInPairs)
{
    const PeriodCase& c = GetParam();
    fake::State& state = fake::Get();
    if (c.failing[0] != '\0')
        fake::Fail(c.failing);
    state.messageBoxAnswers = {IDYES};
    state.onPeek = [](int poll)
    {
        if (poll == 2)
            fake::Post(WM_CLOSE);
    };
    EXPECT_EQ(support::RunProgram(), 0);

    ASSERT_FALSE(state.calls.empty());
    EXPECT_EQ(backend::Describe(state.calls.front()), CallText("timeBeginPeriod", 1u));
    std::vector<std::string> periods = backend::CallsBetween(
        1, static_cast<int>(fake::Mark()), [](const std::string& name) { return name.rfind("time", 0) == 0; });
    EXPECT_EQ(periods, c.ends);
    if (!c.ends.empty())
    {
        EXPECT_EQ(backend::Describe(state.calls.back()), c.ends.back());
    }
    EXPECT_EQ(state.timerPeriodRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, TimerResolution,
                         ::testing::Values(PeriodCase{"Run", "", {CallText("timeEndPeriod", 1u)}},
                                           PeriodCase{
                                               "CreationFails", "CreateWindowExA", {CallText("timeEndPeriod", 1u)}},
                                           PeriodCase{"Refused", "timeBeginPeriod", {}}),
                         [](const ::testing::TestParamInfo<PeriodCase>& info) { return info.param.name; });

} // namespace
