// Creating and tearing down the window: the calls, their order and arguments in both modes,
// every failure of the creation, and teardowns that run more than once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Support.h"
#include "WindowExpectations.h"
#include "app/WindowProc.h"

namespace
{

using support::operator<<;

using testing::UnorderedElementsAre;

struct Mode
{
    const char* name;
    int answer;
    bool fullscreen;
};

// Parameters print as their names, not their bytes.
const Mode kFullscreen{"Fullscreen", IDYES, true};
const Mode kWindowed{"Windowed", IDNO, false};

std::string ModeName(const testing::TestParamInfo<Mode>& info)
{
    return info.param.name;
}

std::string Hwnd(size_t window)
{
    return fake::Format(fake::Get().windows.at(window).hwnd);
}

// What the OpenGL back end does between being started and the loop: its start, then the
// window is shown, then the first resize and the scene set-up.
const std::vector<std::string> kOpenGLStart = {
    "ChoosePixelFormat", "SetPixelFormat", "wglCreateContext", "wglMakeCurrent"};
const std::vector<std::string> kOpenGLResize = {
    "glViewport", "glMatrixMode", "glLoadIdentity", "gluPerspective", "glMatrixMode", "glLoadIdentity"};
const std::vector<std::string> kOpenGLScene = {
    "glShadeModel", "glClearColor", "glClearDepth", "glEnable", "glDepthFunc", "glHint"};

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---------------------------------------------------------------------------------------------
// Creation

class Creation : public testing::TestWithParam<Mode>
{
protected:
    void SetUp() override
    {
        fake::Get().messageBoxAnswers = {GetParam().answer};
        expect::CloseAtPoll(0);
        ASSERT_EQ(support::RunProgram(), 0);
        ASSERT_EQ(fake::Get().windows.size(), 1u);
    }
};

TEST_P(Creation, CallSequenceFromTheQuestionToTheLoop)
{
    std::vector<std::string> names = fake::Names();
    ASSERT_GE(names.size(), 4u);
    // The timer resolution is raised for the whole run, the question included. The class
    // record needs the module handle and the brush; which comes first is free.
    EXPECT_EQ(names[0], "timeBeginPeriod");
    EXPECT_THAT(std::vector<std::string>(names.begin() + 1, names.begin() + 4),
                UnorderedElementsAre("MessageBoxA", "GetModuleHandleA", "CreateSolidBrush"));
    EXPECT_EQ(names[1], "MessageBoxA");

    // The desktop's mode is read before the display is switched.
    std::vector<std::string> display;
    if (GetParam().fullscreen)
        display = {"EnumDisplaySettingsA", "ChangeDisplaySettingsA", "ShowCursor"};
    // The WM_SIZE sent inside CreateWindowExA reaches a back end that is not started yet:
    // nothing is drawn or sized between the window and its device context.
    std::vector<std::string> expected = Joined({{"RegisterClassExA"},
                                                display,
                                                {"CreateWindowExA", "SetThreadExecutionState", "GetDC"},
                                                kOpenGLStart,
                                                // Esc is noted as the window comes to the front.
                                                {"ShowWindow", "GetAsyncKeyState", "SetForegroundWindow", "SetFocus"},
                                                kOpenGLResize,
                                                kOpenGLScene,
                                                {"PeekMessageA"}});
    std::vector<std::string> actual = expect::NamesFrom("RegisterClassExA");
    ASSERT_GE(actual.size(), expected.size());
    actual.resize(expected.size());
    EXPECT_EQ(actual, expected);
}

TEST_P(Creation, WindowArguments)
{
    bool fullscreen = GetParam().fullscreen;
    std::string hwnd = Hwnd(0);
    std::string instance = expect::ModuleHandle();

    EXPECT_EQ(fake::Find("CreateWindowExA").args,
              fake::Args(fullscreen ? expect::kFullscreenExStyle : expect::kWindowedExStyle,
                         std::string(expect::kClassName),
                         std::string("OpenGL: Marrowlight"),
                         fullscreen ? expect::kFullscreenStyle : expect::kWindowedStyle,
                         CW_USEDEFAULT,
                         CW_USEDEFAULT,
                         640,
                         480,
                         static_cast<HWND>(nullptr),
                         static_cast<HMENU>(nullptr),
                         instance,
                         static_cast<LPVOID>(nullptr)));
    EXPECT_EQ(fake::Find("GetDC").args, fake::Args(hwnd));
    EXPECT_EQ(fake::Find("ShowWindow").args, fake::Args(hwnd, SW_SHOW));
    EXPECT_EQ(fake::Find("SetForegroundWindow").args, fake::Args(hwnd));
    EXPECT_EQ(fake::Find("SetFocus").args, fake::Args(hwnd));
    // The configured size, also when the client area of a framed window is smaller.
    EXPECT_EQ(fake::Find("glViewport").args, fake::Args(0, 0, 640, 480));
}

TEST_P(Creation, ClassRecord)
{
    const fake::State& state = fake::Get();
    const WNDCLASSEXA& record = state.registeredClass;
    EXPECT_EQ(state.registrations, 1);
    EXPECT_EQ(state.registeredClassName, expect::kClassName);
    EXPECT_EQ(record.cbSize, sizeof(WNDCLASSEXA));
    EXPECT_EQ(record.style, UINT(CS_OWNDC | CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(record.lpfnWndProc, &WndProc);
    EXPECT_EQ(record.cbClsExtra, 0);
    EXPECT_EQ(record.cbWndExtra, 0);
    EXPECT_EQ(record.hIcon, nullptr);
    EXPECT_EQ(record.hIconSm, nullptr);
    EXPECT_EQ(record.hCursor, nullptr);
    EXPECT_EQ(record.lpszMenuName, nullptr);
    EXPECT_NE(record.hbrBackground, nullptr);
    EXPECT_EQ(fake::Find("CreateSolidBrush").args, fake::Args(COLORREF(0))) << "a black brush";
    EXPECT_EQ(fake::Count("CreateSolidBrush"), 1);
    EXPECT_EQ(fake::Find("GetModuleHandleA").args, fake::Args(static_cast<LPCSTR>(nullptr)));
    EXPECT_EQ(record.hInstance, GetModuleHandleA(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Modes, Creation, testing::Values(kFullscreen, kWindowed), ModeName);

TEST(FullscreenCreation, AsksForTheWindowSizeAndDepthAndThenHidesTheCursor)
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDYES};
    expect::CloseAtPoll(0);
    ASSERT_EQ(support::RunProgram(), 0);

    fake::Call change = fake::Find("ChangeDisplaySettingsA");
    ASSERT_EQ(change.args.size(), 2u);
    EXPECT_NE(change.args[0], "NULL");
    EXPECT_EQ(change.args[1], fake::Format(DWORD(CDS_FULLSCREEN)));

    const DEVMODEA& mode = state.lastDisplayMode;
    EXPECT_EQ(sizeof(DEVMODEA), 156u);
    EXPECT_EQ(mode.dmSize, 156);
    EXPECT_EQ(mode.dmFields, DWORD(DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT));
    EXPECT_EQ(mode.dmPelsWidth, 640u);
    EXPECT_EQ(mode.dmPelsHeight, 480u);
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    // No refresh rate, no driver extra, nothing else.
    DEVMODEA expected;
    std::memset(&expected, 0, sizeof expected);
    expected.dmSize = 156;
    expected.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    expected.dmPelsWidth = 640;
    expected.dmPelsHeight = 480;
    expected.dmBitsPerPel = 32;
    EXPECT_EQ(std::memcmp(&mode, &expected, sizeof expected), 0) << "every other byte of the record is zero";

    EXPECT_EQ(fake::Find("ShowCursor").args, fake::Args(FALSE));
    EXPECT_LT(fake::IndexOf("ChangeDisplaySettingsA"), fake::IndexOf("ShowCursor"));
    EXPECT_LT(fake::IndexOf("ShowCursor"), fake::IndexOf("CreateWindowExA"));
}

// F2 names the other API in the caption and starts its back end before the window is shown.
TEST(ApiToggle, CaptionNamesTheApiOfEachWindow)
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDNO};
    state.onPeek = [](int poll)
    {
        if (poll == 0 || poll == 3)
            support::PressKey(VK_F2);
        if (poll == 6)
            fake::Post(WM_CLOSE);
    };
    ASSERT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    ASSERT_EQ(state.windows.size(), 3u);
    EXPECT_EQ(state.windows[0].caption, "OpenGL: Marrowlight");
    EXPECT_EQ(state.windows[1].caption, "DirectX: Marrowlight");
    EXPECT_EQ(state.windows[2].caption, "OpenGL: Marrowlight");

    EXPECT_LT(fake::IndexOf("CreateWindowExA", 1), fake::IndexOf("IDirect3D9::CreateDevice"));
    EXPECT_LT(fake::IndexOf("IDirect3D9::CreateDevice"), fake::IndexOf("ShowWindow", 1));
    EXPECT_LT(fake::IndexOf("SetFocus", 1), fake::IndexOf("IDirect3DDevice9::CreateVertexBuffer"));
    EXPECT_EQ(fake::Find("IDirect3D9::CreateDevice").args[2], Hwnd(1));
}

// ---------------------------------------------------------------------------------------------
// Failures of the first creation

struct Failure
{
    const char* name;
    int answer;              // to the start-up question
    void (*arrange)();       // makes the step fail
    const char* failingCall; // the call that failed, where the teardown starts
    const char* text;        // UTF-8
    bool fullscreen;         // the flag the teardown sees
    bool windowMade;
    std::vector<std::string> fromFailure; // the record from the failing call to the end
};

class FirstCreationFailure : public testing::TestWithParam<Failure>
{
};

TEST_P(FirstCreationFailure, TearsDownThenReportsOnceAndEnds)
{
    const Failure& failure = GetParam();
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {failure.answer};
    failure.arrange();
    expect::CloseAtPoll(0);

    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_EQ(fake::Count("PeekMessageA"), 0) << "the loop is never entered";
    EXPECT_EQ(expect::ErrorBoxCount(), 1);
    ASSERT_FALSE(state.messageBoxes.empty());
    const fake::MessageBoxShown& box = state.messageBoxes.back();
    EXPECT_EQ(box.text, support::Cp1251(failure.text));
    EXPECT_EQ(box.title, expect::ErrorTitle());
    EXPECT_EQ(box.type, UINT(MB_ICONERROR));
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.liveWindows, 0) << "the window is gone before the box";
    EXPECT_FALSE(box.displayChanged) << "the desktop is restored before the box";

    // One teardown, in its order, then the box as the very last thing the program does.
    EXPECT_EQ(expect::NamesFrom(failure.failingCall), failure.fromFailure);
    EXPECT_EQ(fake::Count("UnregisterClassA"), 1);
    if (failure.fullscreen)
    {
        int restore = fake::Count("ChangeDisplaySettingsA") - 1;
        EXPECT_EQ(fake::Find("ChangeDisplaySettingsA", restore).args, fake::Args(nullptr, DWORD(0)));
        int show = fake::Count("ShowCursor") - 1;
        EXPECT_EQ(fake::Find("ShowCursor", show).args, fake::Args(TRUE));
    }
    if (failure.windowMade)
    {
        EXPECT_EQ(fake::Find("DestroyWindow").args, fake::Args(Hwnd(0)));
    }

    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_FALSE(state.classRegistered);
    EXPECT_FALSE(state.displayChanged);
    EXPECT_EQ(state.liveContexts, 0);
    EXPECT_EQ(fake::Find("UnregisterClassA").args, fake::Args(std::string(expect::kClassName), expect::ModuleHandle()));
}

// The restore, then a look at the mode it left.
const std::vector<std::string> kRestore = {"ChangeDisplaySettingsA", "EnumDisplaySettingsA", "ShowCursor"};

INSTANTIATE_TEST_SUITE_P(
    Steps, FirstCreationFailure,
    testing::Values(
        Failure{"RegisterClassWindowed",
                IDNO,
                [] { fake::Fail("RegisterClassExA"); },
                "RegisterClassExA",
                "Невозможно зарегистрировать класс окна: KestrunHostClass",
                false,
                false,
                {"RegisterClassExA", "UnregisterClassA", "MessageBoxA", "timeEndPeriod"}},
        // The teardown goes by the flag: the display is restored although it was never changed.
        Failure{"RegisterClassFullscreen",
                IDYES,
                [] { fake::Fail("RegisterClassExA"); },
                "RegisterClassExA",
                "Невозможно зарегистрировать класс окна: KestrunHostClass",
                true,
                false,
                Joined({{"RegisterClassExA"}, kRestore, {"UnregisterClassA", "MessageBoxA", "timeEndPeriod"}})},
        Failure{"DisplayRefusedAnswerNo",
                IDYES,
                []
                {
                    fake::Get().displayChangeResult = DISP_CHANGE_FAILED;
                    fake::Get().messageBoxAnswers.push_back(IDNO);
                },
                "ChangeDisplaySettingsA",
                "Программа будет закрыта",
                true,
                false,
                Joined({{"ChangeDisplaySettingsA", "MessageBoxA"},
                        kRestore,
                        {"UnregisterClassA", "MessageBoxA", "timeEndPeriod"}})},
        Failure{"DisplayRefusedAnswerCancel",
                IDYES,
                []
                {
                    fake::Get().displayChangeResult = DISP_CHANGE_BADMODE;
                    fake::Get().messageBoxAnswers.push_back(IDCANCEL);
                },
                "ChangeDisplaySettingsA",
                "Программа будет закрыта",
                true,
                false,
                Joined({{"ChangeDisplaySettingsA", "MessageBoxA"},
                        kRestore,
                        {"UnregisterClassA", "MessageBoxA", "timeEndPeriod"}})},
        Failure{"CreateWindowWindowed",
                IDNO,
                [] { fake::Fail("CreateWindowExA"); },
                "CreateWindowExA",
                "Невозможно создать окно: Marrowlight",
                false,
                false,
                {"CreateWindowExA", "UnregisterClassA", "MessageBoxA", "timeEndPeriod"}},
        Failure{"CreateWindowFullscreen",
                IDYES,
                [] { fake::Fail("CreateWindowExA"); },
                "CreateWindowExA",
                "Невозможно создать окно: Marrowlight",
                true,
                false,
                Joined({{"CreateWindowExA"}, kRestore, {"UnregisterClassA", "MessageBoxA", "timeEndPeriod"}})},
        Failure{
            "GetDCWindowed",
            IDNO,
            [] { fake::Fail("GetDC"); },
            "GetDC",
            "Невозможно создать контекст устройства!",
            false,
            true,
            {"GetDC", "DestroyWindow", "SetThreadExecutionState", "UnregisterClassA", "MessageBoxA", "timeEndPeriod"}},
        Failure{
            "GetDCFullscreen",
            IDYES,
            [] { fake::Fail("GetDC"); },
            "GetDC",
            "Невозможно создать контекст устройства!",
            true,
            true,
            Joined(
                {{"GetDC"},
                 kRestore,
                 {"DestroyWindow", "SetThreadExecutionState", "UnregisterClassA", "MessageBoxA", "timeEndPeriod"}})}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// A refused display mode is a question first; Yes carries on windowed, for good.
TEST(DisplayRefused, AnswerYesContinuesWindowed)
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDYES, IDYES};
    state.displayChangeResult = DISP_CHANGE_BADMODE;
    expect::CloseAtPoll(0);

    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    ASSERT_EQ(state.messageBoxes.size(), 2u);
    const fake::MessageBoxShown& warning = state.messageBoxes[1];
    EXPECT_EQ(warning.text,
              support::Cp1251("Полноэкранный режим не поддерживается вашей видеокартой. Запустить в оконном режиме?"));
    EXPECT_EQ(warning.title, expect::ErrorTitle());
    EXPECT_EQ(warning.type, UINT(MB_ICONWARNING | MB_YESNO));
    EXPECT_EQ(warning.owner, nullptr);
    EXPECT_EQ(expect::ErrorBoxCount(), 0);

    EXPECT_EQ(fake::IndexOf("MessageBoxA", 1), fake::IndexOf("ChangeDisplaySettingsA") + 1);
    EXPECT_EQ(fake::IndexOf("CreateWindowExA"), fake::IndexOf("MessageBoxA", 1) + 1)
        << "no cursor hiding after the refusal";

    ASSERT_EQ(state.windows.size(), 1u);
    EXPECT_EQ(state.windows[0].style, expect::kWindowedStyle);
    EXPECT_EQ(state.windows[0].exStyle, expect::kWindowedExStyle);
    EXPECT_EQ(fake::Count("ShowCursor"), 0);
    // Windowed from now on: the final teardown restores nothing.
    EXPECT_EQ(fake::Count("ChangeDisplaySettingsA"), 1);
    EXPECT_GT(fake::Count("PeekMessageA"), 0);
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_FALSE(state.classRegistered);
}

// ---------------------------------------------------------------------------------------------
// Teardown

struct TeardownCase
{
    const char* name;
    Mode mode;
    bool direct3d;
};

class Teardown : public testing::TestWithParam<TeardownCase>
{
};

TEST_P(Teardown, UndoesTheCreationInOrder)
{
    const TeardownCase& teardown = GetParam();
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {teardown.mode.answer};
    bool direct3d = teardown.direct3d;
    state.onPeek = [direct3d](int poll)
    {
        if (poll == 0 && direct3d)
            support::PressKey(VK_F2);
        if (poll == 4)
            fake::Post(WM_CLOSE);
    };

    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);
    size_t last = state.windows.size() - 1;
    EXPECT_EQ(last, direct3d ? 1u : 0u);

    // The quit message is taken last; its teardown is the only thing that follows.
    std::vector<std::string> display;
    if (teardown.mode.fullscreen)
        display = kRestore;
    std::vector<std::string> renderer = {"wglMakeCurrent", "wglDeleteContext"};
    if (direct3d)
        renderer = {"IDirect3DVertexBuffer9::Release", "IDirect3DDevice9::Release", "IDirect3D9::Release"};
    int lastPeek = fake::Count("PeekMessageA") - 1;
    EXPECT_EQ(expect::NamesFrom("PeekMessageA", lastPeek),
              Joined({{"PeekMessageA"},
                      display,
                      renderer,
                      {"ReleaseDC",
                       "DestroyWindow",
                       "SetThreadExecutionState",
                       "UnregisterClassA",
                       "PostQuitMessage",
                       "timeEndPeriod"}}));

    int releases = fake::Count("ReleaseDC");
    fake::Call release = fake::Find("ReleaseDC", releases - 1);
    ASSERT_EQ(release.args.size(), 2u);
    EXPECT_EQ(release.args[0], Hwnd(last));
    EXPECT_NE(release.args[1], "NULL");
    if (!direct3d)
    {
        EXPECT_EQ(release.args[1], fake::Find("ChoosePixelFormat").args[0]) << "the DC the window was given";
    }
    EXPECT_EQ(fake::Find("DestroyWindow", fake::Count("DestroyWindow") - 1).args, fake::Args(Hwnd(last)));
    if (teardown.mode.fullscreen)
    {
        EXPECT_EQ(fake::Find("ChangeDisplaySettingsA", fake::Count("ChangeDisplaySettingsA") - 1).args,
                  fake::Args(nullptr, DWORD(0)));
        EXPECT_EQ(fake::Find("ShowCursor", fake::Count("ShowCursor") - 1).args, fake::Args(TRUE));
    }

    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_FALSE(state.classRegistered);
    EXPECT_FALSE(state.displayChanged);
    EXPECT_EQ(state.cursorCount, 0);
    EXPECT_EQ(state.liveBrushes, 0);
    EXPECT_EQ(state.liveContexts, 0);
    EXPECT_EQ(state.liveDirect3D, 0);
    EXPECT_EQ(state.liveDevices, 0);
    EXPECT_EQ(state.liveVertexBuffers, 0);
    std::string unregister = fake::Find("UnregisterClassA", fake::Count("UnregisterClassA") - 1).args.at(1);
    EXPECT_EQ(unregister, fake::Format(state.registeredClass.hInstance))
        << "the instance the class was registered with";
    EXPECT_EQ(unregister, expect::ModuleHandle());
}

INSTANTIATE_TEST_SUITE_P(Configurations, Teardown,
                         testing::Values(TeardownCase{"FullscreenOpenGL", kFullscreen, false},
                                         TeardownCase{"WindowedOpenGL", kWindowed, false},
                                         TeardownCase{"FullscreenDirect3D", kFullscreen, true},
                                         TeardownCase{"WindowedDirect3D", kWindowed, true}),
                         [](const testing::TestParamInfo<TeardownCase>& info) { return std::string(info.param.name); });

class EscapeTeardown : public testing::TestWithParam<Mode>
{
};

// Esc tears down when the message is taken and again when the quit message is taken; the
// second teardown finds nothing to release and only repeats the restore and the unregistration.
TEST_P(EscapeTeardown, SecondTeardownTouchesNothing)
{
    bool fullscreen = GetParam().fullscreen;
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {GetParam().answer};
    state.onPeek = [](int poll)
    {
        if (poll == 0)
        {
            fake::Get().asyncKeyState[VK_ESCAPE] = SHORT(0x8000);
            fake::Post(WM_MOUSEMOVE);
        }
    };

    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);
    EXPECT_EQ(fake::Count("DispatchMessageA"), 0) << "the message taken with Esc down is dropped";

    std::vector<std::string> display;
    if (fullscreen)
        display = kRestore;
    std::vector<std::string> names;
    for (const std::string& name : expect::NamesFrom("PeekMessageA"))
        if (name != "GetAsyncKeyState" && name != "GetForegroundWindow")
            names.push_back(name);
    EXPECT_EQ(names,
              Joined({{"PeekMessageA"},
                      display,
                      {"wglMakeCurrent",
                       "wglDeleteContext",
                       "ReleaseDC",
                       "DestroyWindow",
                       "SetThreadExecutionState",
                       "UnregisterClassA",
                       "PostQuitMessage",
                       "PeekMessageA"},
                      display,
                      {"UnregisterClassA", "PostQuitMessage", "timeEndPeriod"}}));

    EXPECT_EQ(fake::Find("UnregisterClassA", 1).args, fake::Find("UnregisterClassA", 0).args);
    if (fullscreen)
    {
        EXPECT_EQ(fake::Find("ChangeDisplaySettingsA", 2).args, fake::Args(nullptr, DWORD(0)));
        EXPECT_EQ(fake::Find("ShowCursor", 2).args, fake::Args(TRUE));
    }
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_FALSE(state.classRegistered);
    EXPECT_FALSE(state.displayChanged);
    EXPECT_EQ(state.liveContexts, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, EscapeTeardown, testing::Values(kFullscreen, kWindowed), ModeName);

// ---------------------------------------------------------------------------------------------
// F1 into fullscreen on a display that refuses the mode

void PressF1OnARefusingDisplay(int warningAnswer)
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDNO, warningAnswer};
    state.displayChangeResult = DISP_CHANGE_FAILED;
    state.onPeek = [](int poll)
    {
        if (poll == 0)
            support::PressKey(VK_F1);
        if (poll == 4)
            fake::Post(WM_CLOSE);
    };
}

TEST(FullscreenToggleRefused, AnswerYesGivesAWindowedWindowAgain)
{
    fake::State& state = fake::Get();
    PressF1OnARefusingDisplay(IDYES);

    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    ASSERT_EQ(state.messageBoxes.size(), 2u);
    EXPECT_EQ(state.messageBoxes[1].type, UINT(MB_ICONWARNING | MB_YESNO));
    EXPECT_EQ(state.messageBoxes[1].liveWindows, 0) << "asked between the old window and the new";
    EXPECT_EQ(expect::ErrorBoxCount(), 0);

    ASSERT_EQ(state.windows.size(), 2u);
    EXPECT_EQ(state.windows[1].style, expect::kWindowedStyle);
    EXPECT_EQ(state.windows[1].exStyle, expect::kWindowedExStyle);
    EXPECT_EQ(fake::Count("ShowCursor"), 0);
    // The refused attempt is the only display call: both teardowns see the windowed flag.
    EXPECT_EQ(fake::Count("ChangeDisplaySettingsA"), 1);
    EXPECT_GT(fake::Count("PeekMessageA"), 1) << "the loop goes on with the new window";
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_FALSE(state.classRegistered);
    EXPECT_EQ(state.liveContexts, 0);
}

// Wine lost its display devices in the last change, and refuses every mode meanwhile: the
// switch waits until the present mode can be read, then asks for its own.
TEST(FullscreenToggle, WaitsOutALossOfTheDisplayDevices)
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDNO};
    bool fullscreenShown = false;
    state.onPeek = [&](int poll)
    {
        if (poll == 0)
        {
            fake::LoseDisplayDevices(3);
            support::PressKey(VK_F1);
        }
        if (poll == 4)
        {
            fullscreenShown = state.displayChanged && state.displayWidth == 640;
            fake::Post(WM_CLOSE);
        }
    };
    EXPECT_EQ(support::RunProgram(), 0);

    EXPECT_EQ(state.messageBoxes.size(), 1u) << "no warning: the mode was taken";
    EXPECT_TRUE(fullscreenShown);
    ASSERT_EQ(state.windows.size(), 2u);
    EXPECT_EQ(state.windows[1].style, expect::kFullscreenStyle);
    EXPECT_EQ(fake::Count("ChangeDisplaySettingsA"), 2) << "the switch, then the restore of the close";
    EXPECT_FALSE(state.displayChanged);
}

class FullscreenToggleDeclined : public testing::TestWithParam<int>
{
};

TEST_P(FullscreenToggleDeclined, EndsTheProgramAfterOneErrorBox)
{
    fake::State& state = fake::Get();
    PressF1OnARefusingDisplay(GetParam());

    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    ASSERT_EQ(state.messageBoxes.size(), 3u);
    EXPECT_EQ(expect::ErrorBoxCount(), 1);
    const fake::MessageBoxShown& box = state.messageBoxes[2];
    EXPECT_EQ(box.text, support::Cp1251("Программа будет закрыта"));
    EXPECT_EQ(box.title, expect::ErrorTitle());
    EXPECT_EQ(box.type, UINT(MB_ICONERROR));
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.liveWindows, 0);
    EXPECT_FALSE(box.displayChanged);

    // The failed creation's own teardown (fullscreen by flag), the box, and nothing more.
    EXPECT_EQ(expect::NamesFrom("ChangeDisplaySettingsA"),
              Joined({{"ChangeDisplaySettingsA", "MessageBoxA"},
                      kRestore,
                      {"UnregisterClassA", "MessageBoxA", "timeEndPeriod"}}));
    EXPECT_EQ(fake::Count("PeekMessageA"), 1) << "the loop ends with the failed re-creation";
    EXPECT_EQ(state.windows.size(), 1u);
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_FALSE(state.classRegistered);
    EXPECT_FALSE(state.displayChanged);
    EXPECT_EQ(state.liveContexts, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, FullscreenToggleDeclined, testing::Values(IDNO, IDCANCEL),
                         [](const testing::TestParamInfo<int>& info)
                         { return std::string(info.param == IDNO ? "No" : "Cancel"); });

} // namespace
