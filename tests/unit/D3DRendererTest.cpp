#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "BackEndRun.h"
#include "Support.h"
#include "app/Application.h"
#include "render/D3DRenderer.h"
#include "render/Renderer.h"

namespace
{

using support::operator<<;

using namespace backend;

// After one F2 the Direct3D window draws at the idle polls 2 and 3.
const int kDirect3DFramePoll = kPollsPerPress;

bool IsGraphics(const std::string& name)
{
    return fake::IsOpenGLCall(name) || fake::IsDirect3DCall(name);
}

bool IsRelease(const std::string& name)
{
    return name.find("::Release") != std::string::npos;
}

// The calls made between the start of the given poll and the next one.
std::vector<std::string> CallsOfPoll(int poll, const std::function<bool(const std::string&)>& filter)
{
    return CallsBetween(fake::IndexOf("PeekMessageA", poll), fake::IndexOf("PeekMessageA", poll + 1), filter);
}

TEST(D3DRendererVertex, IsTwentyBytesOfPositionRhwAndColour)
{
    static_assert(sizeof(ScreenVertex) == 20, "five 32-bit fields, no padding");
    static_assert(offsetof(ScreenVertex, rhw) == 12, "rhw follows x, y, z");
    static_assert(offsetof(ScreenVertex, colour) == 16, "the colour comes last");
    EXPECT_EQ(kScreenVertexFvf, 0x44u);
}

TEST(D3DRendererStart, CreatesObjectDeviceAndFilledVertexBufferForTheNewWindow)
{
    fake::State& state = fake::Get();
    HWND hwnd = NULL;
    RunWindowed({VK_F2}, [&hwnd](int) { hwnd = Application::Instance()->GetHwnd(); });
    ASSERT_EQ(state.windows.size(), 2u);
    EXPECT_EQ(hwnd, state.windows[1].hwnd);

    EXPECT_EQ(fake::Find("Direct3DCreate9").args, fake::Args(31));
    EXPECT_EQ(fake::Find("IDirect3D9::CreateDevice").args,
              fake::Args(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING));
    EXPECT_EQ(fake::Find("IDirect3DDevice9::SetRenderState").args, fake::Args(D3DRS_ZENABLE, D3DZB_TRUE));

    const D3DPRESENT_PARAMETERS& parameters = state.presentParameters;
    EXPECT_EQ(parameters.BackBufferWidth, 0u);
    EXPECT_EQ(parameters.BackBufferHeight, 0u);
    EXPECT_EQ(parameters.BackBufferFormat, D3DFMT_UNKNOWN);
    EXPECT_EQ(parameters.BackBufferCount, 0u);
    EXPECT_EQ(parameters.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(parameters.MultiSampleQuality, 0u);
    EXPECT_EQ(parameters.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(parameters.hDeviceWindow, nullptr);
    EXPECT_EQ(parameters.Windowed, TRUE);
    EXPECT_EQ(parameters.EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(parameters.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(parameters.Flags, 0u);
    EXPECT_EQ(parameters.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(parameters.PresentationInterval, 0u);

    EXPECT_EQ(fake::Find("IDirect3DDevice9::CreateVertexBuffer").args,
              fake::Args(140, 0, 0x44, D3DPOOL_DEFAULT, nullptr));
    EXPECT_EQ(fake::Find("IDirect3DVertexBuffer9::Lock").args, fake::Args(0, 140, 0));
    EXPECT_EQ(fake::Count("IDirect3DVertexBuffer9::Unlock"), 1);
    EXPECT_LT(fake::IndexOf("IDirect3DVertexBuffer9::Lock"), fake::IndexOf("IDirect3DVertexBuffer9::Unlock"));

    // Position in pixels, z and rhw 0, opaque colour.
    const ScreenVertex expected[] = {
        {200.0f, 100.0f, 0.0f, 0.0f, 0xFFFF0000},
        {300.0f, 300.0f, 0.0f, 0.0f, 0xFF00FF00},
        {100.0f, 300.0f, 0.0f, 0.0f, 0xFF0000FF},
        {350.0f, 100.0f, 0.0f, 0.0f, 0xFF0000FF},
        {550.0f, 100.0f, 0.0f, 0.0f, 0xFF00FF00},
        {550.0f, 300.0f, 0.0f, 0.0f, 0xFFFF0000},
        {350.0f, 300.0f, 0.0f, 0.0f, 0xFFFFFF00},
    };
    ASSERT_EQ(state.vertexBufferBytes.size(), 140u);
    for (size_t i = 0; i < 7; ++i)
    {
        SCOPED_TRACE("vertex " + std::to_string(i));
        ScreenVertex copied;
        std::memcpy(&copied, state.vertexBufferBytes.data() + i * sizeof copied, sizeof copied);
        EXPECT_EQ(copied.x, expected[i].x);
        EXPECT_EQ(copied.y, expected[i].y);
        EXPECT_EQ(copied.z, expected[i].z);
        EXPECT_EQ(copied.rhw, expected[i].rhw);
        EXPECT_EQ(copied.colour, expected[i].colour);
    }
    EXPECT_EQ(std::memcmp(state.vertexBufferBytes.data(), expected, sizeof expected), 0);
}

TEST(D3DRendererFrame, ClearsDrawsBothShapesFromTheBufferAndPresents)
{
    RunWindowed({VK_F2});
    const IDirect3DVertexBuffer9* vertexBuffer = fake::Get().newestVertexBuffer;
    ASSERT_NE(vertexBuffer, nullptr);

    const std::vector<std::string> expected = {
        CallText("IDirect3DDevice9::Clear", 0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0),
        CallText("IDirect3DDevice9::BeginScene"),
        CallText("IDirect3DDevice9::SetStreamSource", 0, vertexBuffer, 0, 20),
        CallText("IDirect3DDevice9::SetFVF", 0x44),
        CallText("IDirect3DDevice9::DrawPrimitive", D3DPT_TRIANGLELIST, 0, 1),
        CallText("IDirect3DDevice9::DrawPrimitive", D3DPT_TRIANGLEFAN, 3, 2),
        CallText("IDirect3DDevice9::EndScene"),
        CallText("IDirect3DDevice9::Present", nullptr, nullptr, nullptr, nullptr),
    };
    EXPECT_EQ(CallsOfPoll(kDirect3DFramePoll, IsGraphics), expected);
}

TEST(D3DRendererFrame, FailedBeginSceneDrawsNothingButStillPresents)
{
    fake::Fail("IDirect3DDevice9::BeginScene");
    RunWindowed({VK_F2});

    EXPECT_EQ(
        CallsOfPoll(kDirect3DFramePoll, IsGraphics),
        (std::vector<std::string>{
            CallText("IDirect3DDevice9::Clear", 0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0),
            CallText("IDirect3DDevice9::BeginScene"),
            CallText("IDirect3DDevice9::Present", nullptr, nullptr, nullptr, nullptr),
        }));
    EXPECT_EQ(fake::Count("IDirect3DDevice9::DrawPrimitive"), 0);
    EXPECT_EQ(fake::Count("IDirect3DDevice9::EndScene"), 0);
}

// Shut down behind the loop's back: the frames the loop still draws, and the teardown's
// second Shutdown on quit, must not reach Direct3D.
TEST(D3DRendererShutdown, ReleasesBufferDeviceObjectThenLaterCallsDoNothing)
{
    fake::State& state = fake::Get();
    std::vector<std::string> released;
    size_t afterShutdown = 0;
    RunWindowed({VK_F2},
                [&](int poll)
                {
                    if (poll != kDirect3DFramePoll - 1)
                        return;
                    size_t mark = fake::Mark();
                    D3DRenderer::Instance()->Shutdown();
                    released = fake::NamesSince(mark);
                    EXPECT_EQ(state.liveVertexBuffers + state.liveDevices + state.liveDirect3D, 0);
                    afterShutdown = fake::Mark();
                    D3DRenderer::Instance()->Shutdown();
                    D3DRenderer::Instance()->Draw();
                    D3DRenderer::Resize(640, 480, 45.0f);
                });

    EXPECT_EQ(released,
              (std::vector<std::string>{
                  "IDirect3DVertexBuffer9::Release", "IDirect3DDevice9::Release", "IDirect3D9::Release"}));
    ASSERT_GT(afterShutdown, 0u);
    EXPECT_GT(fake::CountSince(afterShutdown, "Sleep"), 0) << "the loop drew no frame after the shutdown";
    EXPECT_EQ(fake::CountPrefix("IDirect3D", afterShutdown), 0);
}

struct StartFailure
{
    const char* name;
    const char* call;
    const char* message;
    // What the teardown inside the report releases, in order.
    std::vector<std::string> released;
};

class D3DRendererStartFailure : public ::testing::TestWithParam<StartFailure>
{
};

// The failing start is torn down through the Direct3D back end, which the dispatcher names
// before it starts it.
TEST_P(D3DRendererStartFailure, ReleasesWhatWasMadeReportsOnceAndEndsTheProgram)
{
    const StartFailure& c = GetParam();
    fake::Fail(c.call);
    RunWindowed({VK_F2});

    ExpectOneErrorBoxEndingTheRun(c.message);
    int toggle = fake::IndexOf("PeekMessageA", 0);
    EXPECT_EQ(NamesBetween(toggle, static_cast<int>(fake::Mark()), IsRelease), c.released);
    EXPECT_EQ(fake::Count("IDirect3DDevice9::Clear"), 0);
    EXPECT_EQ(fake::Count("PeekMessageA"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, D3DRendererStartFailure,
    ::testing::Values(StartFailure{"Direct3DCreate9", "Direct3DCreate9", "Невозможно определить COM-интерфейс!", {}},
                      StartFailure{"CreateDevice",
                                   "IDirect3D9::CreateDevice",
                                   "Невозможно создать DirectX устройство!",
                                   {"IDirect3D9::Release"}},
                      StartFailure{"CreateVertexBuffer",
                                   "IDirect3DDevice9::CreateVertexBuffer",
                                   "Невозможно создать буфер вершин!",
                                   {"IDirect3DDevice9::Release", "IDirect3D9::Release"}},
                      StartFailure{
                          "Lock",
                          "IDirect3DVertexBuffer9::Lock",
                          "Невозможно скопировать в буфер вершин!",
                          {"IDirect3DVertexBuffer9::Release", "IDirect3DDevice9::Release", "IDirect3D9::Release"}}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

struct LostAdaptersCase
{
    const char* name;
    // The program's waits before the system has its display devices again.
    int waits;
    // Wine 8's answer meanwhile: no object at all, where Wine 10 gives one without adapters.
    bool noObject;
    int objectsAskedFor;
    // The box after the last try, or null when the device was made.
    const char* box;
};

class D3DRendererLostAdapters : public ::testing::TestWithParam<LostAdaptersCase>
{
};

// While the system has lost its display devices a Direct3D object lists no adapter, or cannot be
// made at all: it is released and asked for again a short wait later, for a bounded while, and
// the device is made from the first that lists one; after the last try the failure is reported
// as ever.
TEST_P(D3DRendererLostAdapters, MakesTheObjectAgainUntilItListsAnAdapter)
{
    const LostAdaptersCase& c = GetParam();
    fake::State& state = fake::Get();
    state.lossFailsDirect3DCreate = c.noObject;
    int liveObjects = -1;
    RunWindowed({VK_F2},
                [&](int poll)
                {
                    if (poll == 0)
                        fake::LoseDisplayDevices(c.waits);
                    if (poll == kDirect3DFramePoll)
                        liveObjects = state.liveDirect3D;
                });

    EXPECT_EQ(fake::Count("Direct3DCreate9"), c.objectsAskedFor);
    EXPECT_EQ(fake::Count("Sleep", fake::Args(DWORD(50))), c.objectsAskedFor - 1);
    if (c.box)
    {
        ExpectOneErrorBoxEndingTheRun(c.box);
        EXPECT_EQ(state.liveDirect3D, 0);
    }
    else
    {
        EXPECT_EQ(state.messageBoxes.size(), 1u) << "the start's question only";
        EXPECT_EQ(liveObjects, 1) << "the objects without an adapter are released";
        EXPECT_GT(fake::Count("IDirect3DDevice9::Present"), 0);
    }
}

const char kNoDevice[] = "Невозможно создать DirectX устройство!";
const char kNoObject[] = "Невозможно определить COM-интерфейс!";

INSTANTIATE_TEST_SUITE_P(Waits, D3DRendererLostAdapters,
                         ::testing::Values(LostAdaptersCase{"None", 0, false, 1, nullptr},
                                           LostAdaptersCase{"Three", 3, false, 4, nullptr},
                                           LostAdaptersCase{"NineteenTheLastTry", 19, false, 20, nullptr},
                                           LostAdaptersCase{"Twenty", 20, false, 20, kNoDevice},
                                           LostAdaptersCase{"NoObjectThree", 3, true, 4, nullptr},
                                           LostAdaptersCase{"NoObjectTwenty", 20, true, 20, kNoObject}),
                         [](const ::testing::TestParamInfo<LostAdaptersCase>& info) { return info.param.name; });

bool IsLifecycle(const std::string& name)
{
    return (IsGraphics(name) && !StartsWith(name, "gl")) || name == "DestroyWindow" || name == "CreateWindowExA" ||
           name == "GetDC" || name == "ShowWindow";
}

struct ToggleCase
{
    const char* name;
    std::vector<WPARAM> presses;
    std::vector<std::string> sequence;
};

class D3DRendererToggle : public ::testing::TestWithParam<ToggleCase>
{
};

// The old back end is stopped before its window goes; the WM_SIZE of the new window's
// creation reaches the stopped back end and does nothing (GetDC follows CreateWindowExA
// directly); the new back end starts on the new window before it is shown.
TEST_P(D3DRendererToggle, StopsTheOldBackEndThenStartsTheNewOnTheNewWindow)
{
    const ToggleCase& c = GetParam();
    fake::State& state = fake::Get();
    RunWindowed(c.presses);

    int toggle = fake::IndexOf("PeekMessageA", (static_cast<int>(c.presses.size()) - 1) * kPollsPerPress);
    int next = fake::IndexOf("PeekMessageA", (static_cast<int>(c.presses.size()) - 1) * kPollsPerPress + 1);
    EXPECT_EQ(NamesBetween(toggle, next, IsLifecycle), c.sequence);
    for (int window = 0; window < static_cast<int>(state.windows.size()); ++window)
        EXPECT_EQ(fake::IndexOf("GetDC", window), fake::IndexOf("CreateWindowExA", window) + 2)
            << "calls between creating window " << window << " and taking its device context";
    EXPECT_EQ(fake::Count("SetThreadExecutionState"), 2 * static_cast<int>(state.windows.size()))
        << "the display kept on for each window and let go with it";
    EXPECT_EQ(state.glCallsWithoutContext, 0);
    EXPECT_EQ(state.messageBoxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Directions, D3DRendererToggle,
                         ::testing::Values(ToggleCase{"OpenGLToDirect3D",
                                                      {VK_F2},
                                                      {"wglMakeCurrent",
                                                       "wglDeleteContext",
                                                       "DestroyWindow",
                                                       "CreateWindowExA",
                                                       "GetDC",
                                                       "Direct3DCreate9",
                                                       "IDirect3D9::GetAdapterCount",
                                                       "IDirect3D9::CreateDevice",
                                                       "IDirect3DDevice9::SetRenderState",
                                                       "ShowWindow",
                                                       "IDirect3DDevice9::CreateVertexBuffer",
                                                       "IDirect3DVertexBuffer9::Lock",
                                                       "IDirect3DVertexBuffer9::Unlock"}},
                                           ToggleCase{"Direct3DBackToOpenGL",
                                                      {VK_F2, VK_F2},
                                                      {"IDirect3DVertexBuffer9::Release",
                                                       "IDirect3DDevice9::Release",
                                                       "IDirect3D9::Release",
                                                       "DestroyWindow",
                                                       "CreateWindowExA",
                                                       "GetDC",
                                                       "ChoosePixelFormat",
                                                       "SetPixelFormat",
                                                       "wglCreateContext",
                                                       "wglMakeCurrent",
                                                       "ShowWindow"}}),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) { return info.param.name; });

// After every toggle exactly the current back end's objects, one window and one class brush
// are alive; after the run nothing is.
TEST(D3DRendererToggle, FiftyTogglesLeaveOnlyTheCurrentObjectsAlive)
{
    fake::State& state = fake::Get();
    const int toggles = 50;
    int checked = 0;
    RunWindowed(std::vector<WPARAM>(toggles, VK_F2),
                [&](int poll)
                {
                    int done = poll / kPollsPerPress + 1;
                    if (poll % kPollsPerPress != kPollsPerPress - 1 || done > toggles)
                        return;
                    bool direct3D = done % 2 == 1;
                    SCOPED_TRACE("after toggle " + std::to_string(done));
                    EXPECT_EQ(state.liveDirect3D, direct3D ? 1 : 0);
                    EXPECT_EQ(state.liveDevices, direct3D ? 1 : 0);
                    EXPECT_EQ(state.liveVertexBuffers, direct3D ? 1 : 0);
                    EXPECT_EQ(state.liveContexts, direct3D ? 0 : 1);
                    EXPECT_EQ(fake::LiveWindowCount(), 1);
                    EXPECT_EQ(state.liveBrushes, 1);
                    ++checked;
                });

    EXPECT_EQ(checked, toggles);
    EXPECT_EQ(state.messageBoxes.size(), 1u);
    EXPECT_EQ(fake::Count("Direct3DCreate9"), toggles / 2);
    EXPECT_EQ(fake::Count("IDirect3D9::Release"), toggles / 2);
    EXPECT_EQ(state.contextsCreated, toggles / 2 + 1);
    EXPECT_EQ(state.windows.back().caption, "OpenGL: Marrowlight");
    EXPECT_EQ(state.glCallsWithoutContext, 0);
    EXPECT_EQ(state.liveDirect3D + state.liveDevices + state.liveVertexBuffers, 0);
    EXPECT_EQ(state.liveContexts, 0);
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_EQ(state.liveBrushes, 0);
}

} // namespace
