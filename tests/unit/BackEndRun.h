// Helpers for the back-end tests: a scripted windowed run with key presses, the record
// written out call by call, and the one way a failed start must end the run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Support.h"

namespace backend
{

// Each key press takes three polls: the key-down (after which the toggle runs), the key-up,
// and one idle poll that draws a frame with whatever back end is then running.
const int kPollsPerPress = 3;

// Starts windowed, presses the keys one after another, draws one more frame at poll
// kPollsPerPress * presses.size() and closes the window at the poll after it. whileRunning
// sees every poll before its message is taken.
inline void RunWindowed(const std::vector<WPARAM>& presses, std::function<void(int poll)> whileRunning = {})
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDNO};
    const int closePoll = static_cast<int>(presses.size()) * kPollsPerPress + 1;
    state.onPeek = [presses, whileRunning, closePoll](int poll)
    {
        size_t press = static_cast<size_t>(poll / kPollsPerPress);
        if (poll % kPollsPerPress == 0 && press < presses.size())
            support::PressKey(presses[press]);
        if (whileRunning)
            whileRunning(poll);
        if (poll == closePoll)
            fake::Post(WM_CLOSE);
    };
    support::RunProgram();
    EXPECT_FALSE(state.idleLimitReached);
}

inline std::string Describe(const fake::Call& call)
{
    std::string text = call.name + "(";
    for (size_t i = 0; i < call.args.size(); ++i)
        text += (i ? ", " : "") + call.args[i];
    return text + ")";
}

// An expected call written out as the record writes it.
template <typename... T> std::string CallText(const std::string& name, const T&... args)
{
    return Describe(fake::Call{name, fake::Args(args...)});
}

inline bool StartsWith(const std::string& name, const std::string& prefix)
{
    return name.compare(0, prefix.size(), prefix) == 0;
}

inline bool AnyCall(const std::string&)
{
    return true;
}

// The calls in [begin, end) of the record that pass the filter, with their arguments.
inline std::vector<std::string> CallsBetween(int begin, int end,
                                             const std::function<bool(const std::string&)>& filter = AnyCall)
{
    std::vector<std::string> calls;
    const std::vector<fake::Call>& record = fake::Get().calls;
    for (int i = begin < 0 ? 0 : begin; i < end && i < static_cast<int>(record.size()); ++i)
        if (filter(record[i].name))
            calls.push_back(Describe(record[i]));
    return calls;
}

// Only the names, for sequences whose arguments are pinned elsewhere.
inline std::vector<std::string> NamesBetween(int begin, int end, const std::function<bool(const std::string&)>& filter)
{
    std::vector<std::string> names;
    const std::vector<fake::Call>& record = fake::Get().calls;
    for (int i = begin < 0 ? 0 : begin; i < end && i < static_cast<int>(record.size()); ++i)
        if (filter(record[i].name))
            names.push_back(record[i].name);
    return names;
}

// One error box after the start-up question, seen on a torn-down desktop, and nothing at all
// done after it: no second teardown, no further loop, nothing left alive.
inline void ExpectOneErrorBoxEndingTheRun(const std::string& utf8Text)
{
    const fake::State& state = fake::Get();
    ASSERT_EQ(state.messageBoxes.size(), 2u);
    const fake::MessageBoxShown& box = state.messageBoxes[1];
    EXPECT_EQ(box.text, support::Cp1251(utf8Text));
    EXPECT_EQ(box.title, support::Cp1251("Ошибка"));
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.liveWindows, 0);
    EXPECT_FALSE(box.displayChanged);
    EXPECT_EQ(fake::IndexOf("MessageBoxA", 1), static_cast<int>(state.calls.size()) - 2)
        << "the error box is not the last thing the program did before it gave the timer back";
    EXPECT_EQ(state.calls.back().name, "timeEndPeriod");
    EXPECT_EQ(state.liveContexts, 0);
    EXPECT_EQ(state.liveDirect3D, 0);
    EXPECT_EQ(state.liveDevices, 0);
    EXPECT_EQ(state.liveVertexBuffers, 0);
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_EQ(state.liveBrushes, 0);
}

} // namespace backend
