// Whole runs of the program against the fake, scripted poll by poll: frame pacing, message
// handling, the minimised loop, the F1/F2 toggles and the ways the loop ends.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Support.h"
#include "app/WindowProc.h"

namespace
{

using support::operator<<;

const DWORD kFullscreenStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
const DWORD kFullscreenExStyle = WS_EX_APPWINDOW;
const DWORD kWindowedStyle = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
const DWORD kWindowedExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;

const char kOpenGLCaption[] = "OpenGL: Marrowlight";
const char kDirect3DCaption[] = "DirectX: Marrowlight";

const WPARAM kMinimised = static_cast<WPARAM>(MAKELONG(WA_INACTIVE, 1));
const LPARAM kRepeat = 0x40000001;

// Index of the first call at or after `from` with that name and those arguments, or -1.
int IndexOfCall(const std::string& name, const std::vector<std::string>& args, int from = 0)
{
    const std::vector<fake::Call>& calls = fake::Get().calls;
    for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i)
        if (calls[i].name == name && calls[i].args == args)
            return static_cast<int>(i);
    return -1;
}

// Index of the first call at or after `from` with that name, or -1.
int IndexOfName(const std::string& name, int from)
{
    const std::vector<fake::Call>& calls = fake::Get().calls;
    for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i)
        if (calls[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// The record's names from `from` on, keeping only the listed ones.
std::vector<std::string> NamesAmong(const std::vector<std::string>& kept, int from = 0)
{
    std::vector<std::string> names;
    for (const std::string& name : fake::NamesSince(static_cast<size_t>(from)))
        for (const std::string& keep : kept)
            if (name == keep)
                names.push_back(name);
    return names;
}

std::vector<std::string> MessageArgs(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return fake::Args(hwnd, message, wParam, lParam);
}

// Teardowns: the class is unregistered by every one of them, whatever else is left.
int Teardowns()
{
    return fake::Count("UnregisterClassA");
}

struct WindowLook
{
    std::string caption;
    DWORD style;
    DWORD exStyle;
};

std::vector<WindowLook> CreatedWindows()
{
    std::vector<WindowLook> looks;
    for (const fake::Window& window : fake::Get().windows)
        looks.push_back(WindowLook{window.caption, window.style, window.exStyle});
    return looks;
}

void ExpectWindows(const std::vector<WindowLook>& expected)
{
    std::vector<WindowLook> created = CreatedWindows();
    ASSERT_EQ(created.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(created[i].caption, expected[i].caption) << "window " << i;
        EXPECT_EQ(created[i].style, expected[i].style) << "window " << i;
        EXPECT_EQ(created[i].exStyle, expected[i].exStyle) << "window " << i;
    }
}

const WindowLook kWindowedOpenGL{kOpenGLCaption, kWindowedStyle, kWindowedExStyle};
const WindowLook kWindowedDirect3D{kDirect3DCaption, kWindowedStyle, kWindowedExStyle};
const WindowLook kFullscreenOpenGL{kOpenGLCaption, kFullscreenStyle, kFullscreenExStyle};
const WindowLook kFullscreenDirect3D{kDirect3DCaption, kFullscreenStyle, kFullscreenExStyle};

// A run scripted by poll number; windowed unless a test answers the start-up question Yes.
class MainLoopTest : public ::testing::Test
{
protected:
    void SetUp() override { state.messageBoxAnswers = {IDNO}; }

    void At(int poll, std::function<void()> step) { script.At(poll, std::move(step)); }

    // The program must end by itself.
    void Run()
    {
        EXPECT_EQ(support::RunProgram(), 0);
        EXPECT_FALSE(state.idleLimitReached);
        EXPECT_EQ(fake::LiveWindowCount(), 0);
    }

    fake::State& state = fake::Get();
    support::PollScript script;
};

// One frame between the scripted ticks, then close: what is slept after it.
struct Pacing
{
    const char* name;
    DWORD start;
    DWORD end;
    std::vector<std::string> sleeps;
};

class FramePacingTest : public MainLoopTest, public ::testing::WithParamInterface<Pacing>
{
};

TEST_P(FramePacingTest, SleepsOutTheRestOf16Milliseconds)
{
    const Pacing& row = GetParam();
    state.tickScript = {row.start, row.end};
    At(1, [] { fake::Post(WM_CLOSE); });
    Run();

    EXPECT_EQ(fake::Count("SwapBuffers"), 1);
    std::vector<std::string> sleeps;
    for (const fake::Call& call : state.calls)
        if (call.name == "Sleep")
            sleeps.push_back(call.args[0]);
    EXPECT_EQ(sleeps, row.sleeps);
}

INSTANTIATE_TEST_SUITE_P(MainLoop, FramePacingTest,
                         ::testing::Values(Pacing{"Instant", 100, 100, {"16"}}, Pacing{"Took5", 100, 105, {"11"}},
                                           Pacing{"Took15", 100, 115, {"1"}}, Pacing{"Took16", 100, 116, {}},
                                           Pacing{"Took20", 100, 120, {}},
                                           Pacing{"Took5AcrossTheWrap", 0xFFFFFFFE, 3, {"11"}},
                                           Pacing{"Took16AcrossTheWrap", 0xFFFFFFF8, 8, {}}),
                         [](const ::testing::TestParamInfo<Pacing>& info) { return std::string(info.param.name); });

TEST_F(MainLoopTest, MeasuresOnlyTheDrawAndSleepsAfterIt)
{
    state.tickScript = {100, 105};
    At(1, [] { fake::Post(WM_CLOSE); });
    Run();

    EXPECT_EQ(
        NamesAmong({"PeekMessageA", "GetTickCount", "SwapBuffers", "Sleep"}),
        (std::vector<std::string>{
            "PeekMessageA", "GetTickCount", "SwapBuffers", "GetTickCount", "Sleep", "PeekMessageA", "PeekMessageA"}));
}

TEST_F(MainLoopTest, TranslatesAndDispatchesEveryMessageTaken)
{
    At(1,
       []
       {
           fake::Post(WM_CHAR, 'x', 0x002D0001);
           fake::Post(WM_MOUSEMOVE, 1, MAKELONG(10, 20));
       });
    At(4, [] { fake::Post(WM_CLOSE); });
    Run();

    HWND hwnd = state.windows.at(0).hwnd;
    std::vector<std::vector<std::string>> taken = {MessageArgs(hwnd, WM_CHAR, 'x', 0x002D0001),
                                                   MessageArgs(hwnd, WM_MOUSEMOVE, 1, MAKELONG(10, 20)),
                                                   MessageArgs(hwnd, WM_CLOSE, 0, 0)};
    int from = 0;
    for (const std::vector<std::string>& args : taken)
    {
        int translated = IndexOfCall("TranslateMessage", args, from);
        int dispatched = IndexOfCall("DispatchMessageA", args, from);
        ASSERT_GE(translated, 0) << args[1];
        EXPECT_GT(dispatched, translated) << args[1];
        from = dispatched;
    }
    // The window procedure got them: the two it does not handle went on to DefWindowProcA.
    EXPECT_GE(IndexOfCall("DefWindowProcA", taken[0]), 0);
    EXPECT_GE(IndexOfCall("DefWindowProcA", taken[1]), 0);
    EXPECT_EQ(fake::Count("TranslateMessage"), 3);
    EXPECT_EQ(fake::Count("DispatchMessageA"), 3);

    // Every poll: any window of the thread, all messages, removing the one taken.
    std::vector<std::string> pollArgs = fake::Args(static_cast<HWND>(nullptr), 0u, 0u, static_cast<UINT>(PM_REMOVE));
    for (const fake::Call& call : state.calls)
    {
        if (call.name == "PeekMessageA")
        {
            EXPECT_EQ(call.args, pollArgs);
        }
    }
}

// While minimised every poll follows the previous one directly: nothing is drawn, slept or
// toggled, and the loop polls again at once.
TEST_F(MainLoopTest, MinimisedLoopOnlyPolls)
{
    std::map<int, size_t> marks;
    At(1, [] { fake::Post(WM_ACTIVATE, kMinimised); });
    for (int poll = 2; poll <= 9; ++poll)
        At(poll, [&marks, poll] { marks[poll] = fake::Mark(); });
    At(10,
       [&marks]
       {
           marks[10] = fake::Mark();
           fake::Post(WM_ACTIVATE, WA_ACTIVE);
       });
    At(13, [] { fake::Post(WM_CLOSE); });
    Run();

    for (int poll = 2; poll < 10; ++poll)
        EXPECT_EQ(marks[poll + 1] - marks[poll], 1u) << "between polls " << poll << " and " << poll + 1;
    EXPECT_EQ(fake::CountSince(marks[10], "SwapBuffers"), 2);
    EXPECT_EQ(fake::Count("SwapBuffers"), 3);
}

// F1 then F2 in one pass, each with its own teardown and creation.
TEST_F(MainLoopTest, BothTogglesInOnePassF1First)
{
    At(1, [] { keys[VK_F1] = keys[VK_F2] = true; });
    At(4, [] { fake::Post(WM_CLOSE); });
    Run();

    ExpectWindows({kWindowedOpenGL, kFullscreenOpenGL, kFullscreenDirect3D});
    EXPECT_EQ(NamesAmong({"PeekMessageA", "DestroyWindow", "CreateWindowExA", "wglCreateContext", "Direct3DCreate9"},
                         fake::IndexOf("DestroyWindow")),
              (std::vector<std::string>{"DestroyWindow",
                                        "CreateWindowExA",
                                        "wglCreateContext",
                                        "DestroyWindow",
                                        "CreateWindowExA",
                                        "Direct3DCreate9",
                                        "PeekMessageA",
                                        "PeekMessageA",
                                        "PeekMessageA",
                                        "PeekMessageA",
                                        "DestroyWindow"}));
    EXPECT_FALSE(keys[VK_F1]);
    EXPECT_FALSE(keys[VK_F2]);
    EXPECT_FALSE(state.displayChanged);
}

// A held key repeats WM_KEYDOWN without WM_KEYUP; every repeat toggles again.
struct HeldKey
{
    const char* name;
    WPARAM key;
    std::vector<WindowLook> windows;
};

class HeldKeyTest : public MainLoopTest, public ::testing::WithParamInterface<HeldKey>
{
};

TEST_P(HeldKeyTest, TogglesAtEveryRepeat)
{
    WPARAM key = GetParam().key;
    // Each repeat arrives for the window of its moment, the one the previous toggle made.
    At(1, [key] { fake::Post(WM_KEYDOWN, key, 1); });
    At(2, [key] { fake::Post(WM_KEYDOWN, key, kRepeat); });
    At(3, [key] { fake::Post(WM_KEYDOWN, key, kRepeat); });
    At(4, [key] { fake::Post(WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u)); });
    At(8, [] { fake::Post(WM_CLOSE); });
    Run();

    ExpectWindows(GetParam().windows);
}

INSTANTIATE_TEST_SUITE_P(
    MainLoop, HeldKeyTest,
    ::testing::Values(HeldKey{"F1", VK_F1, {kWindowedOpenGL, kFullscreenOpenGL, kWindowedOpenGL, kFullscreenOpenGL}},
                      HeldKey{"F2", VK_F2, {kWindowedOpenGL, kWindowedDirect3D, kWindowedOpenGL, kWindowedDirect3D}}),
    [](const ::testing::TestParamInfo<HeldKey>& info) { return std::string(info.param.name); });

// Keys pressed while minimised wait; the pass that takes the restoring message consumes them.
TEST_F(MainLoopTest, KeysSetWhileMinimisedAreConsumedAfterRestore)
{
    int windowsBeforeRestore = -1;
    bool keysHeldBeforeRestore = false;
    At(1, [] { fake::Post(WM_ACTIVATE, kMinimised); });
    At(2,
       []
       {
           fake::Post(WM_KEYDOWN, VK_F1, 1);
           fake::Post(WM_KEYDOWN, VK_F2, 1);
       });
    At(8,
       [&]
       {
           windowsBeforeRestore = static_cast<int>(state.windows.size());
           keysHeldBeforeRestore = keys[VK_F1] && keys[VK_F2];
           fake::Post(WM_ACTIVATE, WA_ACTIVE);
       });
    At(11, [] { fake::Post(WM_CLOSE); });
    Run();

    EXPECT_EQ(windowsBeforeRestore, 1);
    EXPECT_TRUE(keysHeldBeforeRestore);
    ExpectWindows({kWindowedOpenGL, kFullscreenOpenGL, kFullscreenDirect3D});

    int restore = IndexOfCall("DispatchMessageA", MessageArgs(state.windows[0].hwnd, WM_ACTIVATE, WA_ACTIVE, 0));
    ASSERT_GE(restore, 0);
    int nextPoll = IndexOfName("PeekMessageA", restore);
    EXPECT_GT(fake::IndexOf("CreateWindowExA", 1), restore);
    EXPECT_LT(fake::IndexOf("CreateWindowExA", 2), nextPoll);
}

// Closing the window: WndProc only posts the quit, and taking it tears down once.
class CloseTest : public MainLoopTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(CloseTest, TearsDownOnceWhenTheQuitIsTaken)
{
    state.messageBoxAnswers = {GetParam()};
    At(2, [] { fake::Post(WM_CLOSE); });
    Run();

    EXPECT_EQ(Teardowns(), 1);
    EXPECT_EQ(fake::Count("DestroyWindow"), 1);
    int closed = IndexOfName("DispatchMessageA", 0);
    ASSERT_GE(closed, 0);
    EXPECT_EQ(state.calls[closed].args[1], fake::Format(static_cast<UINT>(WM_CLOSE)));
    // The teardown comes with the next message taken, the quit, not inside WM_CLOSE.
    EXPECT_GT(fake::IndexOf("DestroyWindow"), IndexOfName("PeekMessageA", closed));
    EXPECT_EQ(fake::Count("DefWindowProcA"), 0);
    EXPECT_EQ(fake::Count("SwapBuffers"), 2);
    EXPECT_FALSE(state.displayChanged);
}

INSTANTIATE_TEST_SUITE_P(MainLoop, CloseTest, ::testing::Values(IDNO, IDYES));

// Esc ends the program when its window has it: its own key-down, however short the press,
// or the most significant bit of the asynchronous state while the window is in front. Held in
// another program in front, it changes nothing whatever message reaches the window.
struct EscapeState
{
    const char* name;
    SHORT state;
    UINT message;
    WPARAM wParam;
    bool otherProgramInFront;
    bool ends;
};

class EscapeStateTest : public MainLoopTest, public ::testing::WithParamInterface<EscapeState>
{
};

TEST_P(EscapeStateTest, EndsOnlyFromTheProgramsOwnWindow)
{
    const EscapeState& row = GetParam();
    size_t lastActivation = 0;
    At(1,
       [this, &row, &lastActivation]
       {
           if (row.otherProgramInFront)
               fake::OtherProgramActivates();
           lastActivation = fake::Mark();
           state.asyncKeyState[VK_ESCAPE] = row.state;
           fake::Post(row.message, row.wParam, MAKELONG(5, 5));
       });
    At(3,
       [this]
       {
           state.asyncKeyState[VK_ESCAPE] = 0;
           fake::Post(WM_CLOSE);
       });
    Run();

    if (row.ends)
    {
        // Once when Esc is seen, once more for the quit posted then.
        EXPECT_EQ(Teardowns(), 2);
        EXPECT_EQ(fake::Count("DestroyWindow"), 1);
        EXPECT_EQ(fake::Count("PostQuitMessage"), 2);
        EXPECT_EQ(fake::Count("TranslateMessage"), 0);
        EXPECT_EQ(fake::Count("DispatchMessageA"), 0);
        EXPECT_LT(fake::IndexOf("DestroyWindow"), fake::IndexOf("PostQuitMessage"));
    }
    else
    {
        EXPECT_EQ(Teardowns(), 1);
        EXPECT_EQ(fake::Count("DispatchMessageA"), 2);
    }
    if (row.otherProgramInFront)
    {
        EXPECT_EQ(fake::CountSince(lastActivation, "GetAsyncKeyState"), 0) << "the key is not ours to read";
    }
    else if (row.message != WM_KEYDOWN)
    {
        EXPECT_EQ(fake::Find("GetAsyncKeyState").args, fake::Args(VK_ESCAPE));
    }
}

INSTANTIATE_TEST_SUITE_P(
    MainLoop, EscapeStateTest,
    ::testing::Values(EscapeState{"Down", static_cast<SHORT>(0x8000), WM_MOUSEMOVE, 0, false, true},
                      EscapeState{
                          "DownAndPressedSinceLastCall", static_cast<SHORT>(0x8001), WM_MOUSEMOVE, 0, false, true},
                      EscapeState{"PressedSinceLastCallOnly", 0x0001, WM_MOUSEMOVE, 0, false, false},
                      EscapeState{"Up", 0, WM_MOUSEMOVE, 0, false, false},
                      EscapeState{"TappedBetweenTwoPasses", 0, WM_KEYDOWN, VK_ESCAPE, false, true},
                      EscapeState{"OtherKeyDown", 0, WM_KEYDOWN, 'Q', false, false},
                      EscapeState{"DownInAnotherProgram", static_cast<SHORT>(0x8000), WM_MOUSEMOVE, 0, true, false}),
    [](const ::testing::TestParamInfo<EscapeState>& info) { return std::string(info.param.name); });

// Esc held over several messages: the first tears the window down, the rest find no window of
// the program's and toggle nothing, and the quit tears down once more.
class EscapeHeldTest : public MainLoopTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(EscapeHeldTest, TearsDownForTheFirstMessageAndForTheQuit)
{
    int messages = GetParam();
    At(1,
       [this, messages]
       {
           state.asyncKeyState[VK_ESCAPE] = static_cast<SHORT>(0x8000);
           for (int i = 0; i < messages; ++i)
               fake::Post(WM_KEYDOWN, VK_F1, i == 0 ? 1 : kRepeat);
       });
    Run();

    EXPECT_EQ(Teardowns(), 2);
    EXPECT_EQ(fake::Count("PostQuitMessage"), 2);
    EXPECT_EQ(fake::Count("DestroyWindow"), 1);
    EXPECT_EQ(fake::Count("CreateWindowExA"), 1);
    EXPECT_FALSE(keys[VK_F1]);
}

INSTANTIATE_TEST_SUITE_P(MainLoop, EscapeHeldTest, ::testing::Values(1, 3));

// Held through frames in which no message arrives, Esc goes unnoticed: it is read only when a
// message is taken (and as the window comes to the front).
TEST_F(MainLoopTest, EscapeIsReadOnlyWhenAMessageIsTaken)
{
    size_t pressed = 0;
    int readsBeforeMessage = -1;
    int framesBeforeMessage = -1;
    int teardownsBeforeMessage = -1;
    At(0,
       [&]
       {
           pressed = fake::Mark();
           state.asyncKeyState[VK_ESCAPE] = static_cast<SHORT>(0x8000);
       });
    At(5,
       [&]
       {
           readsBeforeMessage = fake::CountSince(pressed, "GetAsyncKeyState");
           framesBeforeMessage = fake::Count("SwapBuffers");
           teardownsBeforeMessage = Teardowns();
           state.asyncKeyState[VK_ESCAPE] = 0;
           fake::Post(WM_CLOSE);
       });
    Run();

    EXPECT_EQ(readsBeforeMessage, 0);
    EXPECT_EQ(framesBeforeMessage, 5);
    EXPECT_EQ(teardownsBeforeMessage, 0);
    EXPECT_GE(fake::Count("GetAsyncKeyState"), 1);
    EXPECT_EQ(Teardowns(), 1);
}

// A re-creation after a toggle that fails: one error box, then nothing more, not even a poll.
struct FailedToggle
{
    const char* name;
    const char* call;
    int succeedFirst;
    WPARAM key;
    const char* text;
};

class FailedToggleTest : public MainLoopTest, public ::testing::WithParamInterface<FailedToggle>
{
};

TEST_P(FailedToggleTest, ReportsOnceAndEndsTheLoop)
{
    const FailedToggle& row = GetParam();
    fake::Fail(row.call, row.succeedFirst);
    At(1, [&row] { support::PressKey(row.key); });
    Run();

    int errorBoxes = 0;
    for (const fake::MessageBoxShown& shown : state.messageBoxes)
        errorBoxes += shown.type == MB_ICONERROR ? 1 : 0;
    EXPECT_EQ(errorBoxes, 1);
    const fake::MessageBoxShown& box = state.messageBoxes.back();
    EXPECT_EQ(box.text, support::Cp1251(row.text));
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(box.liveWindows, 0);
    EXPECT_FALSE(box.displayChanged);
    EXPECT_EQ(fake::NamesSince(fake::Mark() - 2), (std::vector<std::string>{"MessageBoxA", "timeEndPeriod"}));
    EXPECT_EQ(fake::Count("SwapBuffers"), 1);
    EXPECT_EQ(fake::Count("IDirect3DDevice9::Present"), 0);
    EXPECT_EQ(state.liveContexts, 0);
    EXPECT_EQ(state.liveDirect3D, 0);
    EXPECT_EQ(state.liveDevices, 0);
    EXPECT_EQ(state.liveVertexBuffers, 0);
}

INSTANTIATE_TEST_SUITE_P(
    MainLoop, FailedToggleTest,
    ::testing::Values(
        FailedToggle{"WindowAfterF1", "CreateWindowExA", 1, VK_F1, "Невозможно создать окно: Marrowlight"},
        FailedToggle{"DeviceContextAfterF1", "GetDC", 1, VK_F1, "Невозможно создать контекст устройства!"},
        FailedToggle{"DisplayModeAfterF1", "ChangeDisplaySettingsA", 0, VK_F1, "Программа будет закрыта"},
        FailedToggle{"DeviceAfterF2", "IDirect3D9::CreateDevice", 0, VK_F2, "Невозможно создать DirectX устройство!"},
        FailedToggle{
            "VertexBufferAfterF2", "IDirect3DVertexBuffer9::Lock", 0, VK_F2, "Невозможно скопировать в буфер вершин!"}),
    [](const ::testing::TestParamInfo<FailedToggle>& info) { return std::string(info.param.name); });

} // namespace
