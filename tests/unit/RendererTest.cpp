// The dispatcher called directly: which back end each selector reaches, the zero height, the
// selector stored before a start, and the stale selector while a toggle re-creates the window.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "Support.h"
#include "render/Renderer.h"

namespace
{

using support::operator<<;

int OpenGLCalls(size_t mark)
{
    return fake::CountIf(mark, fake::IsOpenGLCall);
}

int Direct3DCalls(size_t mark)
{
    return fake::CountIf(mark, fake::IsDirect3DCall);
}

// Both back ends started and set up, the selector left at `last`.
void StartBoth(int last)
{
    Renderer* renderer = Renderer::Instance();
    int first = 1 - last;
    ASSERT_TRUE(renderer->Init(first));
    ASSERT_TRUE(renderer->InitScene());
    ASSERT_TRUE(renderer->Init(last));
    ASSERT_TRUE(renderer->InitScene());
}

// For selectors 0 and 1, with the other back end running too so that a call going astray shows:
// the call each operation must make in its own back end (none where the back end does nothing).
struct Route
{
    const char* name;
    int api;
    const char* start;
    const char* scene;
    const char* resize;
    const char* draw;
    const char* shutdown;
};

class RouteTest : public ::testing::TestWithParam<Route>
{
protected:
    int OwnCalls(size_t mark) const { return GetParam().api == API_OPENGL ? OpenGLCalls(mark) : Direct3DCalls(mark); }
    int OtherCalls(size_t mark) const { return GetParam().api == API_OPENGL ? Direct3DCalls(mark) : OpenGLCalls(mark); }
    void ExpectOnlyOwn(size_t mark, const char* call, const char* operation) const
    {
        if (call)
            EXPECT_EQ(fake::CountSince(mark, call), 1) << operation;
        else
            EXPECT_EQ(OwnCalls(mark), 0) << operation;
        EXPECT_EQ(OtherCalls(mark), 0) << operation;
    }
};

TEST_P(RouteTest, EachOperationReachesOnlyItsBackEnd)
{
    const Route& row = GetParam();
    Renderer* renderer = Renderer::Instance();
    ASSERT_TRUE(renderer->Init(1 - row.api));
    ASSERT_TRUE(renderer->InitScene());

    size_t mark = fake::Mark();
    EXPECT_TRUE(renderer->Init(row.api));
    ExpectOnlyOwn(mark, row.start, "Init");

    mark = fake::Mark();
    EXPECT_TRUE(renderer->InitScene());
    ExpectOnlyOwn(mark, row.scene, "InitScene");

    mark = fake::Mark();
    renderer->Resize(800, 600, 45.0f);
    ExpectOnlyOwn(mark, row.resize, "Resize");

    mark = fake::Mark();
    EXPECT_TRUE(renderer->Draw());
    ExpectOnlyOwn(mark, row.draw, "Draw");

    mark = fake::Mark();
    renderer->Shutdown();
    ExpectOnlyOwn(mark, row.shutdown, "Shutdown");

    // The other back end is still running.
    if (row.api == API_OPENGL)
        EXPECT_EQ(fake::Get().liveDevices, 1);
    else
        EXPECT_EQ(fake::Get().liveContexts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    RendererDispatch, RouteTest,
    ::testing::Values(
        Route{
            "OpenGL", API_OPENGL, "wglCreateContext", "glShadeModel", "glViewport", "SwapBuffers", "wglDeleteContext"},
        Route{"Direct3D",
              API_DIRECT3D,
              "Direct3DCreate9",
              "IDirect3DDevice9::CreateVertexBuffer",
              nullptr,
              "IDirect3DDevice9::Present",
              "IDirect3DDevice9::Release"}),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// Any other selector reaches neither back end, even while both are running.
class OtherSelectorTest : public ::testing::TestWithParam<int>
{
};

TEST_P(OtherSelectorTest, ReachesNoBackEnd)
{
    Renderer* renderer = Renderer::Instance();
    StartBoth(API_DIRECT3D);
    size_t mark = fake::Mark();

    EXPECT_TRUE(renderer->Init(GetParam()));
    EXPECT_TRUE(renderer->InitScene());
    renderer->Resize(800, 600, 45.0f);
    EXPECT_TRUE(renderer->Draw());
    renderer->Shutdown();

    EXPECT_EQ(fake::NamesSince(mark), std::vector<std::string>{});
    EXPECT_EQ(fake::Get().liveContexts, 1);
    EXPECT_EQ(fake::Get().liveDevices, 1);
    EXPECT_EQ(fake::Get().messageBoxes.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RendererDispatch, OtherSelectorTest, ::testing::Values(2, -1, 100, INT_MIN, INT_MAX));

// No back end ever gets a zero height.
struct ResizeCase
{
    const char* name;
    int width;
    int height;
    int viewportHeight;
    double aspect;
};

class ResizeTest : public ::testing::TestWithParam<ResizeCase>
{
};

TEST_P(ResizeTest, ZeroHeightReachesTheBackEndAsOne)
{
    const ResizeCase& row = GetParam();
    ASSERT_TRUE(Renderer::Instance()->Init(API_OPENGL));
    size_t mark = fake::Mark();

    Renderer::Instance()->Resize(row.width, row.height, 45.0f);

    ASSERT_EQ(fake::CountSince(mark, "glViewport"), 1);
    EXPECT_EQ(fake::Find("glViewport").args, fake::Args(0, 0, row.width, row.viewportHeight));
    ASSERT_EQ(fake::CountSince(mark, "gluPerspective"), 1);
    std::vector<std::string> perspective = fake::Find("gluPerspective").args;
    EXPECT_EQ(perspective[0], fake::Format(45.0));
    EXPECT_EQ(perspective[1], fake::Format(row.aspect));
}

INSTANTIATE_TEST_SUITE_P(RendererDispatch, ResizeTest,
                         ::testing::Values(ResizeCase{"ZeroHeight", 800, 0, 1, 800.0},
                                           ResizeCase{"ZeroSize", 0, 0, 1, 0.0},
                                           ResizeCase{"HeightOne", 640, 1, 1, 640.0},
                                           ResizeCase{"Configured", 640, 480, 480, 640.0 / 480.0}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// A failing start is torn down through the new selector, which stays set: the back end that ran
// before is left alone and no later call reaches it.
struct FailedStart
{
    const char* name;
    int api;
    const char* call;
};

class FailedStartTest : public ::testing::TestWithParam<FailedStart>
{
};

TEST_P(FailedStartTest, KeepsTheNewSelector)
{
    const FailedStart& row = GetParam();
    Renderer* renderer = Renderer::Instance();
    ASSERT_TRUE(renderer->Init(1 - row.api));
    ASSERT_TRUE(renderer->InitScene());
    fake::Fail(row.call);

    EXPECT_FALSE(renderer->Init(row.api));
    EXPECT_EQ(fake::Get().messageBoxes.size(), 1u);

    size_t mark = fake::Mark();
    renderer->Draw();
    renderer->Resize(800, 600, 45.0f);
    renderer->Shutdown();
    EXPECT_EQ(fake::NamesSince(mark), std::vector<std::string>{});

    if (row.api == API_OPENGL)
    {
        // The context made on the way is gone; Direct3D still runs.
        EXPECT_EQ(fake::Get().liveContexts, 0);
        EXPECT_EQ(fake::Get().liveDevices, 1);
    }
    else
    {
        // The interface made on the way is gone; OpenGL still runs.
        EXPECT_EQ(fake::Get().liveDirect3D, 0);
        EXPECT_EQ(fake::Get().liveContexts, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(RendererDispatch, FailedStartTest,
                         ::testing::Values(FailedStart{"OpenGL", API_OPENGL, "wglMakeCurrent"},
                                           FailedStart{"Direct3D", API_DIRECT3D, "IDirect3D9::CreateDevice"}),
                         [](const ::testing::TestParamInfo<FailedStart>& info)
                         { return std::string(info.param.name); });

TEST(RendererDispatch, PassesOnTheSceneResultOfDirect3D)
{
    Renderer* renderer = Renderer::Instance();
    ASSERT_TRUE(renderer->Init(API_DIRECT3D));
    fake::Fail("IDirect3DDevice9::CreateVertexBuffer");
    EXPECT_FALSE(renderer->InitScene());
    EXPECT_EQ(fake::Get().messageBoxes.size(), 1u);
}

TEST(RendererDispatch, Direct3DShutdownTwiceIsHarmless)
{
    Renderer* renderer = Renderer::Instance();
    ASSERT_TRUE(renderer->Init(API_DIRECT3D));
    ASSERT_TRUE(renderer->InitScene());
    renderer->Shutdown();
    EXPECT_EQ(fake::Get().liveDirect3D, 0);
    EXPECT_EQ(fake::Get().liveDevices, 0);
    EXPECT_EQ(fake::Get().liveVertexBuffers, 0);

    size_t mark = fake::Mark();
    renderer->Shutdown();
    renderer->Resize(800, 600, 45.0f);
    renderer->Draw();
    EXPECT_EQ(fake::NamesSince(mark), std::vector<std::string>{});
}

// After F2 the dispatcher names the old back end until the new one starts: the WM_SIZE the system
// sends while the new window is created reaches the stopped back end and does nothing. Between
// every window's creation and its back end's start there is only the device context.
TEST(RendererDispatch, SizeDuringCreationReachesTheStoppedBackEnd)
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDNO};
    state.onPeek = [](int poll)
    {
        if (poll == 1 || poll == 3)
            support::PressKey(VK_F2);
        if (poll == 6)
            fake::Post(WM_CLOSE);
    };
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    struct Creation
    {
        const char* start;
        int nth;
    };
    // OpenGL never started, OpenGL stopped, Direct3D stopped.
    const Creation creations[] = {{"ChoosePixelFormat", 0}, {"Direct3DCreate9", 0}, {"ChoosePixelFormat", 1}};
    ASSERT_EQ(state.windows.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        int created = fake::IndexOf("CreateWindowExA", i);
        int started = fake::IndexOf(creations[i].start, creations[i].nth);
        ASSERT_GE(created, 0);
        ASSERT_GT(started, created);
        std::vector<std::string> between;
        for (int call = created + 1; call < started; ++call)
            between.push_back(state.calls[call].name);
        EXPECT_EQ(between, (std::vector<std::string>{"SetThreadExecutionState", "GetDC"})) << "window " << i;
    }
    EXPECT_EQ(state.windows[1].caption, "DirectX: Marrowlight");
    EXPECT_EQ(state.glCallsWithoutContext, 0);
}

} // namespace
