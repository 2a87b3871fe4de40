// The fullscreen mode and the activation, through whole runs against the system's own
// sequences of messages: another program in front gets the desktop at its own size and the
// window steps aside; the activation back takes the mode again; a mode dropped from outside
// (a desktop switch) is set again while the program is in front, tried again about once a
// second while the display refuses it, and never for the program's own restores.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "BackEndRun.h"
#include "Support.h"
#include "app/WindowProc.h"

namespace
{

using support::operator<<;

using backend::CallsBetween;
using backend::CallText;

const int kWidth = 640;
const int kHeight = 480;
const int kRegistryWidth = 1024;
const int kRegistryHeight = 768;

// The fake sends what the system sends for these: WM_ACTIVATE and WM_ACTIVATEAPP from inside
// the calls and events that move the activation.
void LoseActivation()
{
    fake::OtherProgramActivates();
}

void GainActivation()
{
    fake::ClickTaskbarButton();
}

void SendToLiveWindow(UINT message, WPARAM wParam, LPARAM lParam = 0)
{
    HWND hwnd = fake::LiveWindow();
    ASSERT_NE(hwnd, nullptr);
    fake::FindWindow(hwnd)->proc(hwnd, message, wParam, lParam);
}

void ASecondPasses()
{
    fake::Get().tick += 1000;
}

// Another size than the program's, as a change made by someone else would report it.
void OtherSizeReported()
{
    SendToLiveWindow(WM_DISPLAYCHANGE, 32, MAKELONG(800, 600));
}

void OwnSizeReported()
{
    SendToLiveWindow(WM_DISPLAYCHANGE, 32, MAKELONG(kWidth, kHeight));
}

// The display takes the mode at another size than asked, and reports that size.
void ModesTakenAtAnotherSize()
{
    fake::Get().takenWidth = 800;
    fake::Get().takenHeight = 600;
}

void ModesRefused()
{
    fake::Fail("ChangeDisplaySettingsA");
}

bool IsModeOrPlacement(const std::string& name)
{
    return name == "ChangeDisplaySettingsA" || name == "ShowWindow" || name == "SetWindowPos";
}

int FramesSince(size_t mark)
{
    return fake::CountSince(mark, "SwapBuffers");
}

// The calls the program makes for the events, as the record writes them.
std::string GiveBack()
{
    return CallText("ChangeDisplaySettingsA", nullptr, DWORD(0));
}

std::string Minimise()
{
    return CallText("ShowWindow", fake::Get().windows.at(0).hwnd, SW_MINIMIZE);
}

std::string Restore()
{
    return CallText("ShowWindow", fake::Get().windows.at(0).hwnd, SW_RESTORE);
}

// A step aside first makes the window one line short of the screen, covering no monitor.
std::string LetGo()
{
    return CallText("SetWindowPos",
                    fake::Get().windows.at(0).hwnd,
                    HWND_TOP,
                    0,
                    0,
                    kWidth,
                    kHeight - 1,
                    UINT(SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
}

std::string CoverScreen()
{
    return CallText("SetWindowPos",
                    fake::Get().windows.at(0).hwnd,
                    HWND_TOP,
                    0,
                    0,
                    kWidth,
                    kHeight,
                    UINT(SWP_SHOWWINDOW | SWP_NOACTIVATE));
}

// A mode request's record shows the record's address; compare the kind of call instead.
std::vector<std::string> WithModesNamed(std::vector<std::string> calls)
{
    const std::string prefix = "ChangeDisplaySettingsA(";
    const std::string restore = GiveBack();
    for (std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0 && call != restore)
            call = prefix + "<mode>" + call.substr(call.find(", "));
    return calls;
}

enum Expected
{
    kLetGo,
    kGiveBack,
    kSetDesktopMode,
    kMinimise,
    kSetMode,
    kRestore,
    kCoverScreen,
};

std::vector<std::string> Spelled(const std::vector<Expected>& expected)
{
    std::vector<std::string> calls;
    for (Expected e : expected)
    {
        switch (e)
        {
        case kLetGo:
            calls.push_back(LetGo());
            break;
        case kGiveBack:
            calls.push_back(GiveBack());
            break;
        case kSetDesktopMode:
            calls.push_back(CallText("ChangeDisplaySettingsA", "<mode>", DWORD(0)));
            break;
        case kMinimise:
            calls.push_back(Minimise());
            break;
        case kSetMode:
            calls.push_back(CallText("ChangeDisplaySettingsA", "<mode>", CDS_FULLSCREEN));
            break;
        case kRestore:
            calls.push_back(Restore());
            break;
        case kCoverScreen:
            calls.push_back(CoverScreen());
            break;
        }
    }
    return calls;
}

struct FocusCase
{
    const char* name;
    bool fullscreen;
    // One event a poll, from the poll after the first frame.
    std::vector<std::function<void()>> events;
    // What the program does with the mode and its window from the first event to the end of
    // the last one's poll.
    std::vector<Expected> calls;
    bool drawsAfter;
    int displayWidthAfter;
    bool minimisedAfter;
};

class FullscreenFocus : public ::testing::TestWithParam<FocusCase>
{
};

const int kFirstEventPoll = 2;
const int kFramesLookedAt = 3;

// Events at polls 2, 3, ...; then a few idle polls to see whether frames are drawn; then close.
TEST_P(FullscreenFocus, GivesTheDisplayBackAndTakesItAgain)
{
    const FocusCase& c = GetParam();
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {c.fullscreen ? IDYES : IDNO};
    const int lastEventPoll = kFirstEventPoll + static_cast<int>(c.events.size()) - 1;
    const int closePoll = lastEventPoll + 1 + kFramesLookedAt;
    int firstEvent = -1;
    int afterEvents = -1;
    int displayWidth = -1;
    bool minimised = false;
    state.onPeek = [&](int poll)
    {
        if (poll == kFirstEventPoll)
            firstEvent = static_cast<int>(fake::Mark());
        if (poll >= kFirstEventPoll && poll <= lastEventPoll)
            c.events[static_cast<size_t>(poll - kFirstEventPoll)]();
        if (poll == lastEventPoll + 1)
            afterEvents = static_cast<int>(fake::Mark());
        if (poll == closePoll)
        {
            displayWidth = state.displayWidth;
            minimised = fake::FindWindow(fake::LiveWindow())->minimised;
            fake::Post(WM_CLOSE);
        }
    };
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    ASSERT_GE(firstEvent, 0);
    EXPECT_EQ(WithModesNamed(CallsBetween(firstEvent, afterEvents, IsModeOrPlacement)), Spelled(c.calls));
    EXPECT_EQ(FramesSince(static_cast<size_t>(afterEvents)) > 0, c.drawsAfter);
    EXPECT_EQ(displayWidth, c.displayWidthAfter);
    EXPECT_EQ(minimised, c.minimisedAfter);
    EXPECT_EQ(state.messageBoxes.size(), 1u) << "no box, whatever the display answered";
    EXPECT_EQ(state.windows.size(), 1u) << "the window is kept, not made again";
    EXPECT_FALSE(state.displayChanged) << "the desktop is left at its own mode";
}

INSTANTIATE_TEST_SUITE_P(
    Events, FullscreenFocus,
    ::testing::Values(
        FocusCase{"LosingTheActivationGivesTheDesktopBack",
                  true,
                  {LoseActivation},
                  {kLetGo, kGiveBack, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        FocusCase{"TheActivationBackTakesTheModeAgain",
                  true,
                  {LoseActivation, GainActivation},
                  {kLetGo, kGiveBack, kMinimise, kSetMode, kCoverScreen},
                  true,
                  kWidth,
                  false},
        // The system picked the minimised window as the next one when the window in front went:
        // nobody restored it, so it stays aside until the user does.
        FocusCase{"ActivatedWhileMinimisedStaysAside",
                  true,
                  {LoseActivation, fake::ActivateMinimised},
                  {kLetGo, kGiveBack, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        FocusCase{"ActivatedWhileMinimisedThenRestored",
                  true,
                  {LoseActivation, fake::ActivateMinimised, GainActivation},
                  {kLetGo, kGiveBack, kMinimise, kSetMode, kCoverScreen},
                  true,
                  kWidth,
                  false},
        // Wine's X driver passes a de-iconify on as the activation first, then the restore.
        FocusCase{"TheWindowManagersRestoreTakesTheModeAgain",
                  true,
                  {LoseActivation, fake::WindowManagerRestores},
                  {kLetGo, kGiveBack, kMinimise, kSetMode, kCoverScreen},
                  true,
                  kWidth,
                  false},
        // Restored behind another program (the undo of a minimise of all windows), it takes the
        // mode only once it is in front as well.
        FocusCase{"FullscreenRestoredBehindKeepsTheDesktop",
                  true,
                  {LoseActivation, fake::UserMinimises, fake::RestoredBehind},
                  {kLetGo, kGiveBack, kMinimise},
                  true,
                  kRegistryWidth,
                  false},
        FocusCase{"FullscreenRestoredBehindThenActivated",
                  true,
                  {LoseActivation, fake::RestoredBehind, GainActivation},
                  {kLetGo, kGiveBack, kMinimise, kSetMode, kCoverScreen},
                  true,
                  kWidth,
                  false},
        // The activation lost again before the return was finished: aside once more.
        FocusCase{"LostWhileComingBackStepsAsideAgain",
                  true,
                  {LoseActivation,
                   []
                   {
                       GainActivation();
                       LoseActivation();
                   }},
                  {kLetGo, kGiveBack, kMinimise, kLetGo, kGiveBack, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        // The mode change of the return hands the activation to another program from inside it
        // (its window takes the foreground as the display changes): the window stays aside and
        // neither covers the screen nor takes the activation back.
        FocusCase{"LostInsideTheReturnsModeChange",
                  true,
                  {LoseActivation,
                   []
                   {
                       fake::Get().onModeChange = LoseActivation;
                       GainActivation();
                   }},
                  {kLetGo, kGiveBack, kMinimise, kSetMode, kLetGo, kGiveBack, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        // Wine lost its registry mode while switched and restores ours: the desktop's is set.
        FocusCase{"AnOverwrittenRegistryModeStillGivesTheDesktopBack",
                  true,
                  {fake::OverwriteRegistryMode, LoseActivation},
                  {kLetGo, kGiveBack, kSetDesktopMode, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        FocusCase{"AnOverwrittenRegistryModeAfterTheReturn",
                  true,
                  {LoseActivation, GainActivation, fake::OverwriteRegistryMode, LoseActivation},
                  {kLetGo, kGiveBack, kMinimise, kSetMode, kCoverScreen, kLetGo, kGiveBack, kSetDesktopMode, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        // Wine lost its display devices in the last change: the restore is asked for again
        // until the mode can be read.
        FocusCase{"LostDisplayDevicesStillGiveTheDesktopBack",
                  true,
                  {[]
                   {
                       fake::LoseDisplayDevices(3);
                       LoseActivation();
                   }},
                  {kLetGo, kGiveBack, kGiveBack, kGiveBack, kGiveBack, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        FocusCase{"LostTwiceGivesBackOnce",
                  true,
                  {LoseActivation, LoseActivation},
                  {kLetGo, kGiveBack, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        FocusCase{"ActivatedWhileInFrontChangesNothing", true, {GainActivation}, {}, true, kWidth, false},
        FocusCase{"ARefusedModeOnReturnStillShowsTheWindow",
                  true,
                  {LoseActivation, ModesRefused, GainActivation},
                  {kLetGo, kGiveBack, kMinimise, kSetMode, kCoverScreen},
                  true,
                  kRegistryWidth,
                  false},
        FocusCase{"AModeDroppedInFrontIsSetAgain", true, {fake::DropDisplayMode}, {kSetMode}, true, kWidth, false},
        FocusCase{"EachDropIsAnsweredOnce",
                  true,
                  {fake::DropDisplayMode, fake::DropDisplayMode},
                  {kSetMode, kSetMode},
                  true,
                  kWidth,
                  false},
        FocusCase{"AnotherSizeReportedIsAnswered", true, {OtherSizeReported}, {kSetMode}, true, kWidth, false},
        FocusCase{"ItsOwnSizeIsNotAnswered", true, {OwnSizeReported}, {}, true, kWidth, false},
        // The change the answer causes is the program's own: it asks for nothing again.
        FocusCase{"ItsOwnAnswerIsNotAnswered",
                  true,
                  {ModesTakenAtAnotherSize, fake::DropDisplayMode},
                  {kSetMode},
                  true,
                  800,
                  false},
        FocusCase{"ARefusedModeAfterADropIsTriedAgain",
                  true,
                  {ModesRefused, fake::DropDisplayMode, ASecondPasses, ASecondPasses},
                  {kSetMode, kSetMode, kSetMode},
                  true,
                  kRegistryWidth,
                  false},
        FocusCase{"ALockScreensDropIsSetOnceTheDesktopIsBack",
                  true,
                  {fake::SwitchDesktop, ASecondPasses, fake::ReturnFromDesktop, ASecondPasses},
                  {kSetMode, kSetMode, kSetMode},
                  true,
                  kWidth,
                  false},
        // Every loss of the activation steps aside: the activation back asks at once, not a
        // second after the refusal.
        FocusCase{"TheNextActivationTriesAgainAtOnce",
                  true,
                  {fake::SwitchDesktop, fake::ReturnFromDesktop, LoseActivation, GainActivation},
                  {kSetMode, kLetGo, kGiveBack, kMinimise, kSetMode, kCoverScreen},
                  true,
                  kWidth,
                  false},
        FocusCase{"TakenOnceNotTriedAgain",
                  true,
                  {fake::SwitchDesktop, fake::ReturnFromDesktop, ASecondPasses, ASecondPasses},
                  {kSetMode, kSetMode},
                  true,
                  kWidth,
                  false},
        FocusCase{"ARefusedModeOnReturnIsTriedAgain",
                  true,
                  {LoseActivation, fake::SwitchDesktop, GainActivation, fake::ReturnFromDesktop, ASecondPasses},
                  {kLetGo, kGiveBack, kMinimise, kSetMode, kCoverScreen, kSetMode},
                  true,
                  kWidth,
                  false},
        FocusCase{"NotTriedAgainOnceAside",
                  true,
                  {fake::SwitchDesktop, LoseActivation, fake::ReturnFromDesktop, ASecondPasses},
                  {kSetMode, kLetGo, kGiveBack, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        FocusCase{"ADropWhileAsideIsNotAnswered",
                  true,
                  {LoseActivation, OtherSizeReported},
                  {kLetGo, kGiveBack, kMinimise},
                  false,
                  kRegistryWidth,
                  true},
        FocusCase{"WindowedKeepsDrawingBehindOthers", false, {LoseActivation}, {}, true, kRegistryWidth, false},
        // Minimised from behind (Win+M, the taskbar's menu), the window is told by its size only.
        FocusCase{"WindowedMinimisedFromBehindDrawsNothing",
                  false,
                  {LoseActivation, fake::UserMinimises},
                  {},
                  false,
                  kRegistryWidth,
                  true},
        FocusCase{"WindowedRestoredFromBehindDrawsAgain",
                  false,
                  {LoseActivation, fake::UserMinimises, fake::RestoredBehind},
                  {},
                  true,
                  kRegistryWidth,
                  false},
        FocusCase{"WindowedActivatedAgainChangesNothing",
                  false,
                  {LoseActivation, GainActivation},
                  {},
                  true,
                  kRegistryWidth,
                  false},
        FocusCase{"WindowedIgnoresDisplayChanges", false, {OtherSizeReported}, {}, true, kRegistryWidth, false}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return info.param.name; });

// A mode refused while in front is asked for again about a second later: on the first pass a
// second after the refusal, not sooner and not later. Each frame's Sleep moves the clock, so the
// time is read at each request rather than counted in steps.
TEST(ModeRetry, TriedAgainAboutASecondAfterTheRefusal)
{
    const int kSwitchPoll = kFirstEventPoll;
    const int kClosePoll = 400;
    const DWORD kSecond = 1000;
    const DWORD kPass = 16;
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDYES};
    std::vector<DWORD> pollTicks;
    std::vector<size_t> pollMarks;
    state.onPeek = [&](int poll)
    {
        pollTicks.push_back(state.tick);
        pollMarks.push_back(fake::Mark());
        if (poll == kSwitchPoll)
            fake::SwitchDesktop();
        if (poll == kSwitchPoll + 1)
            fake::ReturnFromDesktop();
        if (poll == kClosePoll)
            fake::Post(WM_CLOSE);
    };
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    // The clock at each mode request after the start's: that of the poll it was made in.
    std::vector<DWORD> requestTicks;
    size_t poll = 0;
    for (size_t i = pollMarks.at(kSwitchPoll); i < state.calls.size(); ++i)
    {
        while (poll + 1 < pollMarks.size() && pollMarks[poll + 1] <= i)
            ++poll;
        const fake::Call& call = state.calls[i];
        if (call.name == "ChangeDisplaySettingsA" && call.args[0] != "NULL")
            requestTicks.push_back(pollTicks[poll]);
    }
    ASSERT_EQ(requestTicks.size(), 2u) << "the refused request, then one taken";
    DWORD between = requestTicks[1] - requestTicks[0];
    EXPECT_GE(between, kSecond) << "asked again too soon";
    EXPECT_LE(between, kSecond + kPass) << "asked again too late";
}

// The program's own restores (every teardown) are followed by a WM_DISPLAYCHANGE to the
// registry size while the window still exists; none of them sets the mode again.
struct OwnRestore
{
    const char* name;
    std::function<void()> ending;
    // Fullscreen windows made in the run, each with its one mode request.
    int fullscreenWindows;
};

class OwnRestores : public ::testing::TestWithParam<OwnRestore>
{
};

void PressEscape()
{
    fake::Get().asyncKeyState[VK_ESCAPE] = static_cast<SHORT>(0x8000);
    fake::Post(WM_MOUSEMOVE);
}

// The requests for a mode (not the restores); only those for the fullscreen mode when asked.
int ModeRequests(bool fullscreenOnly)
{
    int requests = 0;
    for (const fake::Call& call : fake::Get().calls)
        if (call.name == "ChangeDisplaySettingsA" && call.args[0] != "NULL")
            requests += !fullscreenOnly || call.args[1] == fake::Format(CDS_FULLSCREEN) ? 1 : 0;
    return requests;
}

// Runs one teardown from fullscreen, after what Wine did to the display first, if anything.
void RunOwnRestore(const OwnRestore& c, const std::function<void()>& before = {})
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDYES};
    state.onPeek = [&](int poll)
    {
        if (poll == 1)
        {
            if (before)
                before();
            c.ending();
        }
        if (poll == 4)
            fake::Post(WM_CLOSE);
    };
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);
}

TEST_P(OwnRestores, AreNotAnswered)
{
    const OwnRestore& c = GetParam();
    RunOwnRestore(c);
    EXPECT_EQ(ModeRequests(false), c.fullscreenWindows);
    EXPECT_EQ(fake::Count("ShowWindow"), static_cast<int>(fake::Get().windows.size())) << "only the shows of creation";
    EXPECT_FALSE(fake::Get().displayChanged);
}

// Wine lost its registry mode while switched, so its restore sets the program's mode: every
// teardown still leaves the desktop at its own mode, and that change is not answered either.
TEST_P(OwnRestores, LeaveTheDesktopsModeWhenTheRegistrysIsOverwritten)
{
    const OwnRestore& c = GetParam();
    RunOwnRestore(c, fake::OverwriteRegistryMode);
    EXPECT_EQ(ModeRequests(true), c.fullscreenWindows);
    EXPECT_EQ(fake::Get().displayWidth, kRegistryWidth);
    EXPECT_FALSE(fake::Get().displayChanged);
}

// Wine lost its display devices in the last change, and a restore meanwhile does nothing: every
// teardown asks for it again, a short wait apart, until the mode can be read.
TEST_P(OwnRestores, AreAskedForAgainWhileTheDisplayDevicesAreLost)
{
    const OwnRestore& c = GetParam();
    RunOwnRestore(c, [] { fake::LoseDisplayDevices(3); });
    EXPECT_EQ(fake::Get().displayWidth, kRegistryWidth);
    EXPECT_FALSE(fake::Get().displayChanged);
    EXPECT_EQ(fake::Count("Sleep", fake::Args(DWORD(50))), 3);
}

INSTANTIATE_TEST_SUITE_P(Teardowns, OwnRestores,
                         ::testing::Values(OwnRestore{"Close", [] { fake::Post(WM_CLOSE); }, 1},
                                           OwnRestore{"Escape", PressEscape, 1},
                                           OwnRestore{"ToWindowed", [] { support::PressKey(VK_F1); }, 1},
                                           OwnRestore{"ToDirect3D", [] { support::PressKey(VK_F2); }, 2}),
                         [](const ::testing::TestParamInfo<OwnRestore>& info) { return info.param.name; });

// Stepped aside, the keys keep working: F1 and F2 taken then are carried out once the window is
// back. Esc belongs to the program in front then, and ends this one only once it is back.
class AsideTest : public ::testing::Test
{
protected:
    void SetUp() override { state.messageBoxAnswers = {IDYES}; }

    void At(int poll, std::function<void()> step) { script.At(poll, std::move(step)); }

    fake::State& state = fake::Get();
    support::PollScript script;
};

TEST_F(AsideTest, EscapeInTheProgramInFrontLeavesItAside)
{
    int liveWhileHeld = -1;
    bool minimisedWhileHeld = false;
    size_t lost = 0;
    At(1,
       [&]
       {
           LoseActivation();
           lost = fake::Mark();
       });
    At(3, PressEscape);
    At(5,
       [&]
       {
           liveWhileHeld = fake::LiveWindowCount();
           minimisedWhileHeld = fake::FindWindow(fake::LiveWindow())->minimised;
           state.asyncKeyState[VK_ESCAPE] = 0;
           fake::Post(WM_CLOSE);
       });
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_FALSE(state.idleLimitReached);
    EXPECT_EQ(liveWhileHeld, 1);
    EXPECT_TRUE(minimisedWhileHeld);
    EXPECT_EQ(fake::CountSince(lost, "GetAsyncKeyState"), 0) << "the key is not ours to read";
}

TEST_F(AsideTest, EscapeOnceBackEndsTheProgramOnTheDesktopsMode)
{
    At(1, LoseActivation);
    At(3, GainActivation);
    At(5, [] { fake::Post(WM_KEYDOWN, VK_ESCAPE, 1); });
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_FALSE(state.idleLimitReached);
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_EQ(fake::Count("DestroyWindow"), 1);
    EXPECT_EQ(state.displayWidth, kRegistryWidth);
    EXPECT_EQ(state.displayHeight, kRegistryHeight);
}

// Under Wine the X driver passes on no placement of a window made while it handles the event
// that activated the program, and the window manager then fits the window to any monitor: the
// mode and its place are taken once the activation's and the restore's messages are handled,
// whichever way the window came back.
struct Return
{
    const char* name;
    void (*restore)();
};

class ReturnTest : public AsideTest, public ::testing::WithParamInterface<Return>
{
};

TEST_P(ReturnTest, TakesTheModeAndThePlaceOutsideTheActivation)
{
    size_t back = 0;
    At(1, LoseActivation);
    At(3,
       [&]
       {
           back = fake::Mark();
           GetParam().restore();
       });
    At(5, [] { fake::Post(WM_CLOSE); });
    EXPECT_EQ(support::RunProgram(), 0);

    std::vector<std::pair<std::string, UINT>> seen;
    for (size_t i = back; i < state.calls.size(); ++i)
    {
        const fake::Call& call = state.calls[i];
        if (IsModeOrPlacement(call.name) && seen.size() < 2)
            seen.emplace_back(call.name, call.during);
    }
    std::vector<std::pair<std::string, UINT>> expected = {{"ChangeDisplaySettingsA", 0u}, {"SetWindowPos", 0u}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(state.displayWidth, kRegistryWidth) << "given back at the end";
}

INSTANTIATE_TEST_SUITE_P(Restores, ReturnTest,
                         ::testing::Values(Return{"TaskbarButton", GainActivation},
                                           Return{"WindowManager", fake::WindowManagerRestores}),
                         [](const ::testing::TestParamInfo<Return>& info) { return info.param.name; });

// Keys go to the program in front, so only those still queued when the activation went are
// taken while aside: the loss is sent, and handled before any posted message.
TEST_F(AsideTest, KeysQueuedAtTheLossAreCarriedOutOnceBack)
{
    int windowsWhileAside = -1;
    At(1,
       []
       {
           fake::Post(WM_KEYDOWN, VK_F2, 1);
           fake::Post(WM_KEYDOWN, VK_F1, 1);
           LoseActivation();
       });
    At(5,
       [&]
       {
           windowsWhileAside = static_cast<int>(state.windows.size());
           GainActivation();
       });
    At(8, [] { fake::Post(WM_CLOSE); });
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_FALSE(state.idleLimitReached);
    EXPECT_EQ(windowsWhileAside, 1);
    ASSERT_EQ(state.windows.size(), 3u);
    EXPECT_EQ(state.windows[1].style & WS_POPUP, 0u) << "F1 first: windowed";
    EXPECT_EQ(state.windows[2].caption, "DirectX: Marrowlight") << "then F2";
    EXPECT_GT(fake::Count("IDirect3DDevice9::Present"), 0);
    EXPECT_EQ(state.displayWidth, kRegistryWidth);
}

// The new window of a toggle asks for the foreground, which the system may refuse (another
// process had the last input event): then no activation comes, and a fullscreen window steps
// aside as for a loss of it until its taskbar button is clicked.
struct RefusedForeground
{
    const char* name;
    int answer;
    WPARAM key;
    bool stepsAside;
    int displayWidthBack;
};

class RefusedForegroundTest : public AsideTest, public ::testing::WithParamInterface<RefusedForeground>
{
};

TEST_P(RefusedForegroundTest, StepsAsideUntilActivated)
{
    const RefusedForeground& c = GetParam();
    state.messageBoxAnswers = {c.answer};
    int displayWidthRefused = -1;
    bool minimisedRefused = false;
    int framesRefused = -1;
    size_t refusedMark = 0;
    int displayWidthBack = -1;
    At(1,
       [&]
       {
           state.refuseForeground = true;
           support::PressKey(c.key);
       });
    At(4,
       [&]
       {
           displayWidthRefused = state.displayWidth;
           minimisedRefused = fake::FindWindow(fake::LiveWindow())->minimised;
           refusedMark = fake::Mark();
       });
    At(6,
       [&]
       {
           framesRefused = fake::CountPrefix("IDirect3DDevice9::Present", refusedMark) +
                           fake::CountPrefix("SwapBuffers", refusedMark);
           state.refuseForeground = false;
           GainActivation();
       });
    At(8,
       [&]
       {
           displayWidthBack = state.displayWidth;
           fake::Post(WM_CLOSE);
       });
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_FALSE(state.idleLimitReached);
    EXPECT_EQ(state.windows.size(), 2u);
    EXPECT_EQ(minimisedRefused, c.stepsAside);
    EXPECT_EQ(displayWidthRefused, kRegistryWidth) << "the desktop's own mode under the program in front";
    EXPECT_EQ(framesRefused == 0, c.stepsAside);
    EXPECT_EQ(displayWidthBack, c.displayWidthBack);
    EXPECT_EQ(state.messageBoxes.size(), 1u);
    EXPECT_FALSE(state.displayChanged);
}

INSTANTIATE_TEST_SUITE_P(Toggles, RefusedForegroundTest,
                         ::testing::Values(RefusedForeground{"F2InFullscreen", IDYES, VK_F2, true, kWidth},
                                           RefusedForeground{"F1ToFullscreen", IDNO, VK_F1, true, kWidth},
                                           RefusedForeground{"F1ToWindowed", IDYES, VK_F1, false, kRegistryWidth}),
                         [](const ::testing::TestParamInfo<RefusedForeground>& info) { return info.param.name; });

} // namespace
