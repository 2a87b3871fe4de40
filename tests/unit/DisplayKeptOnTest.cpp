// The display kept on while a window exists: the request comes with each window and goes
// with it, also when the creation fails part-way and when the teardown runs twice.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "BackEndRun.h"
#include "Support.h"

namespace
{

using support::operator<<;

using backend::CallText;

// ES_CONTINUOUS makes the request last until the next call that carries it. Passing ES_CONTINUOUS
// alone is therefore how the request is let go.
const EXECUTION_STATE kDisplayKeptOn = ES_CONTINUOUS | ES_DISPLAY_REQUIRED;

// Keeps only the calls whose order matters here, so other window or graphics calls can change
// without touching the expected sequences.
bool IsExecutionStateOrWindow(const std::string& name)
{
    return name == "SetThreadExecutionState" || name == "CreateWindowExA" || name == "DestroyWindow";
}

// One run: how it starts, what fails in it, how it ends and what is recorded.
struct KeptOnCase
{
    const char* name;
    // The answer to the question at the start: IDYES for fullscreen, IDNO for a window.
    int answer;
    // The call to make fail. Its first character is read to see whether there is one, so it must
    // not be null.
    const char* failing;
    bool escape;
    // The window calls and the requests around them, in order.
    std::vector<std::string> sequence;
    bool keptOnWhileRunning;
};

// Carries no state of its own; each run is described by its parameter.
class DisplayKeptOn : public ::testing::TestWithParam<KeptOnCase>
{
};

const std::string kCreate = "CreateWindowExA";
const std::string kDestroy = "DestroyWindow";

TEST_P(DisplayKeptOn, WhileAWindowExists)
{
    const KeptOnCase& c = GetParam();
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {c.answer};
    if (c.failing[0] != '\0')
        fake::Fail(c.failing);
    // Zero differs from the kept-on value, so a run that fails before poll 1 counts as not kept
    // on.
    EXECUTION_STATE whileRunning = 0;
    state.onPeek = [&](int poll)
    {
        if (poll != 1)
            return;
        whileRunning = state.executionState;
        if (c.escape)
        {
            // The high bit is how GetAsyncKeyState reports a key held down.
            state.asyncKeyState[VK_ESCAPE] = static_cast<SHORT>(0x8000);
            fake::Post(WM_MOUSEMOVE);
        }
        else
        {
            fake::Post(WM_CLOSE);
        }
    };
    // The exit code is 0 in the failing cases as well.
    EXPECT_EQ(support::RunProgram(), 0);

    std::vector<std::string> sequence;
    // Requests are written with their argument, which alone tells keeping on from letting go.
    // Window calls go by name, as their arguments vary.
    for (const fake::Call& call : state.calls)
        if (IsExecutionStateOrWindow(call.name))
            sequence.push_back(call.name == "SetThreadExecutionState" ? backend::Describe(call) : call.name);
    EXPECT_EQ(sequence, c.sequence);
    EXPECT_EQ(whileRunning == kDisplayKeptOn, c.keptOnWhileRunning);
    EXPECT_EQ(state.executionState, ES_CONTINUOUS) << "nothing kept on after the run";
}

// Built as text in the form Describe gives a recorded call, so the two can be compared directly.
const std::string kKeepOn = CallText("SetThreadExecutionState", kDisplayKeptOn);
const std::string kLetGo = CallText("SetThreadExecutionState", ES_CONTINUOUS);

// Without a window there is no request and nothing to let go. When GetDC fails the window exists
// already, so both calls appear. The double teardown still lets go only once.
INSTANTIATE_TEST_SUITE_P(
    Runs, DisplayKeptOn,
    ::testing::Values(KeptOnCase{"Fullscreen", IDYES, "", false, {kCreate, kKeepOn, kDestroy, kLetGo}, true},
                      KeptOnCase{"Windowed", IDNO, "", false, {kCreate, kKeepOn, kDestroy, kLetGo}, true},
                      KeptOnCase{"EscapeTearsDownTwice", IDNO, "", true, {kCreate, kKeepOn, kDestroy, kLetGo}, true},
                      KeptOnCase{"NoWindowMade", IDNO, "CreateWindowExA", false, {kCreate}, false},
                      KeptOnCase{"NoDeviceContext", IDNO, "GetDC", false, {kCreate, kKeepOn, kDestroy, kLetGo}, false}),
    [](const ::testing::TestParamInfo<KeptOnCase>& info) { return info.param.name; });

// Each toggle lets the old window's request go before the new window makes its own.
TEST(DisplayKeptOnToggle, FollowsEachWindow)
{
    const fake::State& state = fake::Get();
    // Two toggles after the starting window make three windows, each with its own four calls.
    backend::RunWindowed({VK_F1, VK_F2});

    std::vector<std::string> sequence;
    for (const fake::Call& call : state.calls)
        if (IsExecutionStateOrWindow(call.name))
            sequence.push_back(call.name == "SetThreadExecutionState" ? backend::Describe(call) : call.name);
    std::vector<std::string> expected;
    for (int window = 0; window < 3; ++window)
        expected.insert(expected.end(), {kCreate, kKeepOn, kDestroy, kLetGo});
    EXPECT_EQ(sequence, expected);
}

// The display may go dark while no window of the program is shown: released when the window
// steps aside or is minimised, asked for again when it is back.
struct ShownCase
{
    const char* name;
    int answer;
    std::vector<std::function<void()>> events;
    std::vector<std::string> sequence;
};

// Carries no state of its own; the events to play come with the parameter.
class DisplayKeptOnWhileShown : public ::testing::TestWithParam<ShownCase>
{
};

TEST_P(DisplayKeptOnWhileShown, FollowsTheWindowsState)
{
    const ShownCase& c = GetParam();
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {c.answer};
    std::vector<EXECUTION_STATE> afterEach;
    state.onPeek = [&](int poll)
    {
        // Event n runs at poll n and its effect is read at poll n + 1. The reading has to stand
        // before the next event below, which may change the state at once. With two events the
        // readings fall on polls 2 and 3 and the close on poll 4.
        if (poll > 1 && poll <= static_cast<int>(c.events.size()) + 1)
            afterEach.push_back(state.executionState);
        if (poll >= 1 && poll <= static_cast<int>(c.events.size()))
            c.events[static_cast<size_t>(poll - 1)]();
        if (poll == static_cast<int>(c.events.size()) + 2)
            fake::Post(WM_CLOSE);
    };
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    std::vector<std::string> sequence;
    for (const fake::Call& call : state.calls)
        if (IsExecutionStateOrWindow(call.name))
            sequence.push_back(call.name == "SetThreadExecutionState" ? backend::Describe(call) : call.name);
    EXPECT_EQ(sequence, c.sequence);
    // One reading after leaving and one after coming back, so each case needs exactly two events
    // in that order.
    EXPECT_EQ(afterEach, (std::vector<EXECUTION_STATE>{ES_CONTINUOUS, kDisplayKeptOn}));
    EXPECT_EQ(state.executionState, ES_CONTINUOUS);
}

// Stepping aside and minimising are expected to give the same sequence, with a single window
// throughout.
INSTANTIATE_TEST_SUITE_P(States, DisplayKeptOnWhileShown,
                         ::testing::Values(ShownCase{"FullscreenSteppedAside",
                                                     IDYES,
                                                     {fake::OtherProgramActivates, fake::ClickTaskbarButton},
                                                     {kCreate, kKeepOn, kLetGo, kKeepOn, kDestroy, kLetGo}},
                                           ShownCase{"WindowedMinimised",
                                                     IDNO,
                                                     {fake::UserMinimises, fake::ClickTaskbarButton},
                                                     {kCreate, kKeepOn, kLetGo, kKeepOn, kDestroy, kLetGo}}),
                         [](const ::testing::TestParamInfo<ShownCase>& info) { return info.param.name; });

} // namespace
