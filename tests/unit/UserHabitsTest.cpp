// What a user's own keys and desktop do to a run, through the system's own message sequences:
// a bare Alt or F10 (the system menu's modal loop), a key already down as the window comes to
// the front (pressed in another program, or in a copy that just ended), and the session's end.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Support.h"
#include "app/WindowProc.h"

namespace
{

using support::operator<<;

const int kRegistryWidth = 1024;
// The previous-state bit of an auto-repeated key-down.
const LPARAM kRepeat = 0x40000001;
const LPARAM kFreshPress = 1;
const LPARAM kRelease = static_cast<LPARAM>(0xC0000001u);
const SHORT kDown = static_cast<SHORT>(0x8000);

// A run scripted by poll number.
class HabitsTest : public ::testing::Test
{
protected:
    void At(int poll, std::function<void()> step) { script.At(poll, std::move(step)); }

    fake::State& state = fake::Get();
    support::PollScript script;
};

// ---------------------------------------------------------------------------------------------
// The menu keys

// One tap of the key as the system sends it, then F2 at once: the F2 is carried out only when
// no menu loop took it. Alt+Space still opens the system menu.
struct MenuKey
{
    const char* name;
    std::vector<std::pair<UINT, WPARAM>> messages;
    bool menuOpens;
};

class MenuKeyTest : public HabitsTest, public ::testing::WithParamInterface<MenuKey>
{
};

TEST_P(MenuKeyTest, ABareAltOrF10LeavesTheLoopDrawing)
{
    const MenuKey& row = GetParam();
    state.messageBoxAnswers = {IDNO};
    size_t tapped = 0;
    At(2,
       [&]
       {
           tapped = fake::Mark();
           for (const auto& message : row.messages)
               fake::Post(message.first, message.second, message.first == WM_SYSKEYUP ? kRelease : kFreshPress);
           support::PressKey(VK_F2);
       });
    At(8, [] { fake::Post(WM_CLOSE); });
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    EXPECT_EQ(state.menuLoops, row.menuOpens ? 1 : 0);
    if (row.menuOpens)
    {
        EXPECT_EQ(state.windows.size(), 1u) << "the menu took the F2";
        return;
    }
    ASSERT_EQ(state.windows.size(), 2u) << "F2 right after the tap switches the interface";
    EXPECT_EQ(state.windows[1].caption, "DirectX: Marrowlight");
    EXPECT_GT(fake::CountSince(tapped, "IDirect3DDevice9::Present"), 0) << "frames go on";
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuKeyTest,
                         ::testing::Values(MenuKey{"Alt", {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYUP, VK_MENU}}, false},
                                           MenuKey{"F10", {{WM_SYSKEYDOWN, VK_F10}, {WM_SYSKEYUP, VK_F10}}, false},
                                           MenuKey{"AltSpace", {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSCHAR, ' '}}, true}),
                         [](const ::testing::TestParamInfo<MenuKey>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Esc held into the window

// Esc goes down elsewhere and our window comes to the front while it is held, its repeats now
// reaching our window: nothing ends until Esc is released and pressed again.
struct HeldInto
{
    const char* name;
    int answer;
    std::function<void()> activation;
};

class HeldIntoTest : public HabitsTest, public ::testing::WithParamInterface<HeldInto>
{
};

TEST_P(HeldIntoTest, EscapeAlreadyDownIsNotOursUntilPressedAgain)
{
    const HeldInto& row = GetParam();
    state.messageBoxAnswers = {row.answer};
    int liveWhileHeld = -1;
    int teardownsWhileHeld = -1;
    int liveAfterRelease = -1;
    At(1, fake::OtherProgramActivates);
    At(2,
       [&]
       {
           state.asyncKeyState[VK_ESCAPE] = kDown;
           row.activation();
           fake::Post(WM_KEYDOWN, VK_ESCAPE, kRepeat);
           fake::Post(WM_MOUSEMOVE, 0, MAKELONG(5, 5));
       });
    At(4, [] { fake::Post(WM_KEYDOWN, VK_ESCAPE, kRepeat); });
    At(6,
       [&]
       {
           liveWhileHeld = fake::LiveWindowCount();
           teardownsWhileHeld = fake::Count("UnregisterClassA");
           state.asyncKeyState[VK_ESCAPE] = 0;
           fake::Post(WM_KEYUP, VK_ESCAPE, kRelease);
       });
    At(8, [&] { liveAfterRelease = fake::LiveWindowCount(); });
    At(9, fake::ClickTaskbarButton);
    At(11,
       [this]
       {
           state.asyncKeyState[VK_ESCAPE] = kDown;
           fake::Post(WM_KEYDOWN, VK_ESCAPE, kFreshPress);
       });
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_FALSE(state.idleLimitReached) << "the fresh press ends the program";
    EXPECT_EQ(liveWhileHeld, 1);
    EXPECT_EQ(teardownsWhileHeld, 0);
    EXPECT_EQ(liveAfterRelease, 1);
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_FALSE(state.displayChanged);
}

INSTANTIATE_TEST_SUITE_P(Activations, HeldIntoTest,
                         ::testing::Values(
                             // The other program's window goes and ours is activated, the key still down.
                             HeldInto{"WindowedActivated", IDNO, fake::ClickTaskbarButton},
                             // A fullscreen window stepped aside is the next window when a copy in front ends.
                             HeldInto{"MinimisedPickedAsTheNextWindow", IDYES, fake::ActivateMinimised},
                             // In front before its activation messages arrive, as between two input queues.
                             HeldInto{"InFrontBeforeItsActivationArrives", IDNO, fake::ActivateFromAnotherThread}),
                         [](const ::testing::TestParamInfo<HeldInto>& info) { return std::string(info.param.name); });

// Pressed in our own window, Esc still ends the program at once, also while held from then on.
TEST_F(HabitsTest, EscapePressedInFrontStillEnds)
{
    state.messageBoxAnswers = {IDNO};
    At(2,
       [this]
       {
           state.asyncKeyState[VK_ESCAPE] = kDown;
           fake::Post(WM_MOUSEMOVE, 0, MAKELONG(5, 5));
       });
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_FALSE(state.idleLimitReached);
    EXPECT_EQ(fake::Count("DestroyWindow"), 1);
    EXPECT_EQ(fake::Count("DispatchMessageA"), 0);
}

// ---------------------------------------------------------------------------------------------
// The session's end

class SessionEndTest : public HabitsTest, public ::testing::WithParamInterface<int>
{
};

// The session may end the process as soon as WM_ENDSESSION returns: by then the display has the
// desktop's mode, the display request is released and the window is gone.
TEST_P(SessionEndTest, TearsDownBeforeTheProcessEnds)
{
    state.messageBoxAnswers = {GetParam()};
    At(3, fake::EndSession);
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_TRUE(state.endSessionAnsweredYes);
    EXPECT_TRUE(state.processEnded);
    EXPECT_FALSE(state.displayChangedAtEnd);
    EXPECT_EQ(state.executionStateAtEnd, EXECUTION_STATE(ES_CONTINUOUS));
    EXPECT_EQ(state.liveWindowsAtEnd, 0);
    // Ended by the program itself, with its own exit code, before the system ends it.
    EXPECT_EQ(fake::Find("ExitProcess").args, fake::Args(0u));
    EXPECT_EQ(fake::Count("ExitProcess"), 1);
    EXPECT_EQ(state.displayWidth, kRegistryWidth);
    EXPECT_EQ(state.liveDevices + state.liveContexts, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionEndTest, ::testing::Values(IDYES, IDNO),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::string(info.param == IDYES ? "Fullscreen" : "Windowed"); });

// Asked whether the session may end, the program agrees and changes nothing yet.
TEST_F(HabitsTest, AgreesToTheSessionsEnd)
{
    state.messageBoxAnswers = {IDYES};
    int displayWidthAsked = -1;
    LRESULT answer = 0;
    At(3,
       [&]
       {
           HWND hwnd = fake::LiveWindow();
           answer = fake::FindWindow(hwnd)->proc(hwnd, WM_QUERYENDSESSION, 0, 0);
           displayWidthAsked = state.displayWidth;
           fake::Post(WM_CLOSE);
       });
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_NE(answer, 0);
    EXPECT_EQ(displayWidthAsked, 640);
}

} // namespace
