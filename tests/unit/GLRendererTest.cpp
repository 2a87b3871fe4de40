/*
 * These tests pin down which Win32, WGL and OpenGL calls the OpenGL back end makes, with which
 * arguments and in which order. A fake platform logs the calls by name and arguments; a test
 * arranges the fake's state or failures first, runs the program or calls the renderer directly,
 * then compares slices of the log with expected text. Slices are bounded by an event such as a
 * PeekMessageA poll or by a mark taken before the action. The tests cover start, first resize, one
 * frame, shutdown, failed starts, and toggles that re-create the window.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>

#include "BackEndRun.h"
#include "Support.h"
#include "app/Application.h"
#include "render/GLRenderer.h"
#include "render/Renderer.h"

namespace
{

using support::operator<<;

using namespace backend;

// Log filter for rendering calls. The "gl" prefix also lets gluPerspective through, while wgl
// names fall outside it. SwapBuffers lacks the prefix and is named separately, because it ends a
// frame and its place after the drawing calls matters.
bool IsGL(const std::string& name)
{
    return StartsWith(name, "gl") || name == "SwapBuffers";
}

// Builds the log expected from one resize. The height is the one the viewport should receive,
// which for a zero client height is 1 and not 0. The sequence ends in modelview mode, so that
// later translations do not land in the projection matrix.
std::vector<std::string> ResizeCalls(int width, int height, float fieldOfView, double aspect)
{
    return {
        CallText("glViewport", 0, 0, width, height),
        CallText("glMatrixMode", GL_PROJECTION),
        CallText("glLoadIdentity"),
        // The near plane is the single-precision 0.1 widened.
        CallText("gluPerspective", static_cast<double>(fieldOfView), aspect, 0.10000000149011612, 1000.0),
        CallText("glMatrixMode", GL_MODELVIEW),
        CallText("glLoadIdentity"),
    };
}

// Turns the record into integers so that a comparison covers all 40 bytes, including fields the
// test never names, and a mismatch prints readable values.
std::vector<int> Bytes(const PIXELFORMATDESCRIPTOR& record)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    return std::vector<int>(bytes, bytes + sizeof record);
}

TEST(GLRendererStart, PixelFormatRecordIsChosenAndSetOnTheWindowsDc)
{
    fake::State& state = fake::Get();
    // A chosen index that SetPixelFormat must receive unchanged below, which shows that the result
    // of ChoosePixelFormat is passed on.
    state.pixelFormatIndex = 13;
    HDC hdc = NULL;
    // The handle is read inside the callback, while the run is still going on, and kept for the
    // comparisons made after it ends.
    RunWindowed({}, [&hdc](int) { hdc = Application::Instance()->GetHdc(); });
    ASSERT_NE(hdc, nullptr);

    static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "the record is laid out as the platform's");
    PIXELFORMATDESCRIPTOR expected;
    // Zeroing first makes zero the expected value of the fields not assigned below, so a stray
    // value in any of them fails the byte comparison.
    std::memset(&expected, 0, sizeof expected);
    expected.nSize = 40;
    expected.nVersion = 1;
    expected.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    expected.iPixelType = PFD_TYPE_RGBA;
    expected.cColorBits = 32;
    expected.cDepthBits = 32;
    expected.iLayerType = PFD_MAIN_PLANE;

    EXPECT_EQ(state.chosenFormat.nSize, 40);
    // The literal guards the flag constants themselves: draw-to-window 0x04, OpenGL support 0x20
    // and double buffer 0x01 add up to 0x25.
    EXPECT_EQ(state.chosenFormat.dwFlags, 0x25u);
    EXPECT_EQ(Bytes(state.chosenFormat), Bytes(expected));
    EXPECT_EQ(Bytes(state.setFormat), Bytes(expected));
    EXPECT_EQ(state.setFormatAddress, state.chosenFormatAddress) << "a different record was set than chosen";

    EXPECT_EQ(fake::Find("GetDC").args, fake::Args(state.windows.at(0).hwnd));
    EXPECT_EQ(fake::Find("ChoosePixelFormat").args, fake::Args(hdc, state.chosenFormatAddress));
    EXPECT_EQ(fake::Find("SetPixelFormat").args, fake::Args(hdc, 13, state.chosenFormatAddress));
    EXPECT_EQ(fake::Find("wglCreateContext").args, fake::Args(hdc));
    EXPECT_EQ(fake::Find("wglMakeCurrent").args, fake::Args(hdc, state.newestContext));
    EXPECT_EQ(fake::Count("ChoosePixelFormat"), 1);
    EXPECT_EQ(fake::Count("SetPixelFormat"), 1);
    EXPECT_EQ(fake::Count("wglCreateContext"), 1);

    // Each step needs the one before it: a DC to choose a format for, a format on the DC before a
    // context can be created, and a context before it can be made current. The window is shown
    // after all of them.
    EXPECT_LT(fake::IndexOf("GetDC"), fake::IndexOf("ChoosePixelFormat"));
    EXPECT_LT(fake::IndexOf("ChoosePixelFormat"), fake::IndexOf("SetPixelFormat"));
    EXPECT_LT(fake::IndexOf("SetPixelFormat"), fake::IndexOf("wglCreateContext"));
    EXPECT_LT(fake::IndexOf("wglCreateContext"), fake::IndexOf("wglMakeCurrent"));
    EXPECT_LT(fake::IndexOf("wglMakeCurrent"), fake::IndexOf("ShowWindow"));
}

// Everything GL does before the loop's first poll: the WM_SIZE of the window's creation
// comes before the context exists and must leave no trace, then the first resize at the
// configured 640 x 480, then the scene state.
TEST(GLRendererStart, FirstResizeAtTheConfiguredSizeThenTheSceneState)
{
    fake::State& state = fake::Get();
    ASSERT_TRUE(state.sendSizeOnCreate) << "the creation must send its WM_SIZE for this test to mean anything";
    RunWindowed({});

    std::vector<std::string> expected = ResizeCalls(640, 480, 45.0f, 640.0 / 480.0);
    std::vector<std::string> scene = {
        CallText("glShadeModel", GL_SMOOTH),
        CallText("glClearColor", 0.0f, 0.0f, 0.0f, 0.0f),
        CallText("glClearDepth", 1.0),
        CallText("glEnable", GL_DEPTH_TEST),
        CallText("glDepthFunc", GL_LEQUAL),
        CallText("glHint", GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST),
    };
    expected.insert(expected.end(), scene.begin(), scene.end());
    // The slice runs from the start of the log to the first poll, so an extra GL call from the
    // early WM_SIZE would appear in it and break the equality. The counter below separately
    // catches GL calls made with no current context.
    EXPECT_EQ(CallsBetween(0, fake::IndexOf("PeekMessageA"), IsGL), expected);
    EXPECT_EQ(state.glCallsWithoutContext, 0);
}

TEST(GLRendererFrame, ClearsDrawsTheTriangleThenTheSquareAndSwaps)
{
    HDC hdc = NULL;
    RunWindowed({}, [&hdc](int) { hdc = Application::Instance()->GetHdc(); });

    // The two translations accumulate, since the matrix is not reset between the shapes: the
    // triangle sits at x = -1.5, and adding 3.0 puts the square at x = 1.5. Colour precedes each
    // vertex because glVertex3f takes the colour current at that moment.
    const std::vector<std::string> expected = {
        CallText("glClear", GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT),
        CallText("glLoadIdentity"),
        CallText("glTranslatef", -1.5f, 0.0f, -6.0f),
        CallText("glBegin", GL_TRIANGLES),
        CallText("glColor3f", 1.0f, 0.0f, 0.0f),
        CallText("glVertex3f", 0.0f, 1.0f, 0.0f),
        CallText("glColor3f", 0.0f, 1.0f, 0.0f),
        CallText("glVertex3f", -1.0f, -1.0f, 0.0f),
        CallText("glColor3f", 0.0f, 0.0f, 1.0f),
        CallText("glVertex3f", 1.0f, -1.0f, 0.0f),
        CallText("glEnd"),
        CallText("glTranslatef", 3.0f, 0.0f, 0.0f),
        CallText("glBegin", GL_QUADS),
        CallText("glColor3f", 0.0f, 0.0f, 1.0f),
        CallText("glVertex3f", -1.0f, 1.0f, 0.0f),
        CallText("glColor3f", 0.0f, 1.0f, 0.0f),
        CallText("glVertex3f", 1.0f, 1.0f, 0.0f),
        CallText("glColor3f", 1.0f, 0.0f, 0.0f),
        CallText("glVertex3f", 1.0f, -1.0f, 0.0f),
        CallText("glColor3f", 1.0f, 1.0f, 0.0f),
        CallText("glVertex3f", -1.0f, -1.0f, 0.0f),
        CallText("glEnd"),
        CallText("SwapBuffers", hdc),
    };
    // The first poll finds no message, so one frame is drawn before the second.
    EXPECT_EQ(CallsBetween(fake::IndexOf("PeekMessageA", 0), fake::IndexOf("PeekMessageA", 1), IsGL), expected);
    EXPECT_EQ(fake::Get().glCallsWithoutContext, 0);
}

// Resize called on the back end itself, after a window and its context have been made.
class GLRendererResize : public ::testing::Test
{
protected:
    // A fatal failure here makes the framework skip the test body, so no test calls the renderer
    // without a window. TearDown still runs in that case.
    void SetUp() override { ASSERT_TRUE(Application::Instance()->CreateMainWindow()); }
    void TearDown() override { Application::Instance()->DestroyMainWindow(); }
};

// One resize request with its expected outcome: the first three numbers go into Resize, the last
// two describe what must come out.
struct ResizeCase
{
    const char* name;
    int width;
    int height;
    float fieldOfView;
    // Kept apart from height because the two differ when height is zero.
    int viewportHeight;
    double aspect;
};

// Joins the window-making fixture to the parameter interface, so each case gets a fresh window and
// context.
class GLRendererResizeTable : public GLRendererResize, public ::testing::WithParamInterface<ResizeCase>
{
};

TEST_P(GLRendererResizeTable, SetsViewportAndPerspective)
{
    const ResizeCase& c = GetParam();
    // Creating the window has already logged a resize of its own; the mark keeps those calls out
    // of the comparison.
    size_t mark = fake::Mark();
    GLRenderer::Instance()->Resize(c.width, c.height, c.fieldOfView);
    EXPECT_EQ(CallsBetween(static_cast<int>(mark), static_cast<int>(fake::Mark()), IsGL),
              ResizeCalls(c.width, c.viewportHeight, c.fieldOfView, c.aspect));
    EXPECT_EQ(fake::Get().glCallsWithoutContext, 0);
}

// The zero-height rows show the divisor raised to 1: 800 x 0 gives a viewport height of 1 and an
// aspect of 800 / 1 = 800.0, and 0 x 0 gives 0 / 1 = 0.0. The width is passed through even when it
// is zero.
INSTANTIATE_TEST_SUITE_P(Sizes, GLRendererResizeTable,
                         ::testing::Values(ResizeCase{"Configured", 640, 480, 45.0f, 480, 640.0 / 480.0},
                                           ResizeCase{"FramedClientArea", 624, 441, 45.0f, 441, 624.0 / 441.0},
                                           ResizeCase{"ZeroHeight", 800, 0, 45.0f, 1, 800.0},
                                           ResizeCase{"Minimised", 0, 0, 45.0f, 1, 0.0},
                                           ResizeCase{"OtherFieldOfView", 640, 480, 60.0f, 480, 640.0 / 480.0}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return info.param.name; });

TEST_F(GLRendererResize, ShutdownReleasesTheContextOnceAndLaterCallsDoNothing)
{
    fake::State& state = fake::Get();
    // Saved before the shutdown, so that the deletion can be matched to this very handle.
    HGLRC context = state.newestContext;
    ASSERT_NE(context, nullptr);

    size_t mark = fake::Mark();
    GLRenderer::Instance()->Shutdown();
    // No filter is given here, so any additional logged call would fail the test. The context is
    // released from the thread before it is deleted.
    EXPECT_EQ(CallsBetween(static_cast<int>(mark), static_cast<int>(fake::Mark())),
              (std::vector<std::string>{CallText("wglMakeCurrent", nullptr, nullptr),
                                        CallText("wglDeleteContext", context)}));
    EXPECT_EQ(state.liveContexts, 0);
    EXPECT_EQ(state.currentContext, nullptr);

    // From here on there is no context. Shutdown, Draw and Resize must all return without a logged
    // call, whether reached through GLRenderer or through Renderer.
    mark = fake::Mark();
    GLRenderer::Instance()->Shutdown();
    GLRenderer::Instance()->Draw();
    GLRenderer::Instance()->Resize(640, 480, 45.0f);
    Renderer::Instance()->Shutdown();
    Renderer::Instance()->Draw();
    EXPECT_EQ(fake::NamesSince(mark), std::vector<std::string>{});
    EXPECT_EQ(state.glCallsWithoutContext, 0);
}

// One start step made to fail, with the message the user must see and the calls that must have
// been made by then.
struct StartFailure
{
    const char* name;
    const char* call;
    const char* message;
    // The pixel-format and WGL calls made, including those of the teardown.
    std::vector<std::string> wglCalls;
};

class GLRendererStartFailure : public ::testing::TestWithParam<StartFailure>
{
};

// Searches for PixelFormat anywhere in the name, since ChoosePixelFormat and SetPixelFormat have
// it after their verb.
bool IsPixelFormatOrWgl(const std::string& name)
{
    return StartsWith(name, "wgl") || name.find("PixelFormat") != std::string::npos;
}

TEST_P(GLRendererStartFailure, ReportsOnceAfterTeardownAndEndsTheProgram)
{
    const StartFailure& c = GetParam();
    // Armed before the run, because the start being tested happens inside RunWindowed.
    fake::Fail(c.call);
    RunWindowed({});

    ExpectOneErrorBoxEndingTheRun(c.message);
    EXPECT_EQ(NamesBetween(0, static_cast<int>(fake::Mark()), IsPixelFormatOrWgl), c.wglCalls);
    // Occurrences count from zero, so index 1 is the second message box of the run. The window
    // must be gone before that box appears.
    EXPECT_LT(fake::IndexOf("DestroyWindow"), fake::IndexOf("MessageBoxA", 1));
    // The false result went back through CreateMainWindow: not shown, no scene, no loop.
    EXPECT_EQ(fake::Count("ShowWindow"), 0);
    EXPECT_EQ(fake::CountPrefix("gl"), 0);
    EXPECT_EQ(fake::Count("PeekMessageA"), 0);
}

// Complements the table with the handle: the deleted context must be the one created in this run,
// deleted once and before the error box.
TEST(GLRendererStartFailure, FailedActivationDeletesTheContextJustMade)
{
    fake::State& state = fake::Get();
    fake::Fail("wglMakeCurrent");
    RunWindowed({});

    ASSERT_EQ(state.contextsCreated, 1);
    EXPECT_EQ(fake::Find("wglDeleteContext").args, fake::Args(state.newestContext));
    EXPECT_LT(fake::IndexOf("wglDeleteContext"), fake::IndexOf("MessageBoxA", 1));
    EXPECT_EQ(state.liveContexts, 0);
    EXPECT_EQ(fake::Count("wglDeleteContext"), 1);
}

// The call list grows by one step per case, as nothing after the failed step may run. The last
// case is longer: its second wglMakeCurrent and the wglDeleteContext come from the teardown, which
// has a context to release, unlike in the first three.
INSTANTIATE_TEST_SUITE_P(Steps, GLRendererStartFailure,
                         ::testing::Values(StartFailure{"ChoosePixelFormat",
                                                        "ChoosePixelFormat",
                                                        "Невозможно определить формат пикселей!",
                                                        {"ChoosePixelFormat"}},
                                           StartFailure{"SetPixelFormat",
                                                        "SetPixelFormat",
                                                        "Невозможно назначить формат пикселей!",
                                                        {"ChoosePixelFormat", "SetPixelFormat"}},
                                           StartFailure{"wglCreateContext",
                                                        "wglCreateContext",
                                                        "Невозможно создать контекст рендеринга!",
                                                        {"ChoosePixelFormat", "SetPixelFormat", "wglCreateContext"}},
                                           StartFailure{"wglMakeCurrent",
                                                        "wglMakeCurrent",
                                                        "Невозможно активировать контекст рендеринга!",
                                                        {"ChoosePixelFormat",
                                                         "SetPixelFormat",
                                                         "wglCreateContext",
                                                         "wglMakeCurrent",
                                                         "wglMakeCurrent",
                                                         "wglDeleteContext"}}),
                         [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

struct ToggleFailure
{
    const char* name;
    std::vector<WPARAM> presses;
    const char* call;
    // How many calls succeed before the failure, which moves it past the first start and into a
    // later one.
    int succeedFirst;
    const char* message;
};

class GLRendererToggleFailure : public ::testing::TestWithParam<ToggleFailure>
{
};

// A start that fails while a toggle re-creates the window ends the program just the same.
TEST_P(GLRendererToggleFailure, EndsTheProgramAfterOneBox)
{
    const ToggleFailure& c = GetParam();
    fake::Fail(c.call, c.succeedFirst);
    RunWindowed(c.presses);

    ExpectOneErrorBoxEndingTheRun(c.message);
    // One window for the start and one for each press: two F2 presses give three. The window whose
    // start fails is counted too.
    EXPECT_EQ(fake::Count("CreateWindowExA"), static_cast<int>(c.presses.size()) + 1);
    EXPECT_EQ(fake::Get().windows.back().caption, "OpenGL: Marrowlight");
}

// The first start uses up one SetPixelFormat and one wglCreateContext, so letting one succeed
// makes the next OpenGL start fail. For F2 pressed twice that is the third window, since the
// Direct3D one in between creates no context.
INSTANTIATE_TEST_SUITE_P(
    Toggles, GLRendererToggleFailure,
    ::testing::Values(
        ToggleFailure{"F1SetPixelFormat", {VK_F1}, "SetPixelFormat", 1, "Невозможно назначить формат пикселей!"},
        ToggleFailure{"F2BackFromDirect3DCreateContext",
                      {VK_F2, VK_F2},
                      "wglCreateContext",
                      1,
                      "Невозможно создать контекст рендеринга!"},
        // The first start makes one context current and the F2 teardown releases it.
        ToggleFailure{"F2BackFromDirect3DMakeCurrent",
                      {VK_F2, VK_F2},
                      "wglMakeCurrent",
                      2,
                      "Невозможно активировать контекст рендеринга!"}),
    [](const ::testing::TestParamInfo<ToggleFailure>& info) { return info.param.name; });

// The windows are OpenGL, Direct3D and OpenGL again, at indexes 0, 1 and 2. Two contexts for three
// windows shows that the middle one made none.
TEST(GLRendererToggle, BackFromDirect3DMakesANewContextOnTheNewWindow)
{
    fake::State& state = fake::Get();
    HDC hdc = NULL;
    // The callback overwrites the handle when it is called again, so the value left at the end
    // belongs to the last window.
    RunWindowed({VK_F2, VK_F2}, [&hdc](int) { hdc = Application::Instance()->GetHdc(); });

    ASSERT_EQ(state.windows.size(), 3u);
    EXPECT_EQ(state.windows[2].caption, "OpenGL: Marrowlight");
    EXPECT_EQ(state.contextsCreated, 2);
    EXPECT_EQ(fake::Find("GetDC", 2).args, fake::Args(state.windows[2].hwnd));
    EXPECT_NE(fake::Find("SetPixelFormat", 0).args[0], fake::Find("SetPixelFormat", 1).args[0]);
    EXPECT_EQ(fake::Find("SetPixelFormat", 1).args, fake::Args(hdc, 7, state.chosenFormatAddress));
    // Index 0 is the first start, index 1 the release on leaving OpenGL, and index 2 the
    // activation on the new window.
    EXPECT_EQ(fake::Find("wglMakeCurrent", 2).args, fake::Args(hdc, state.newestContext));
    EXPECT_EQ(state.chosenFormat.nSize, 40);
    EXPECT_EQ(state.chosenFormat.cDepthBits, 32);

    // The frame after the second toggle is the OpenGL one, presented on the new window.
    int frame = fake::IndexOf("PeekMessageA", 2 * kPollsPerPress);
    // The slice ends at the next poll and so holds a single frame. It is checked for being
    // non-empty first, because back() on an empty vector is undefined.
    std::vector<std::string> drawn = CallsBetween(frame, fake::IndexOf("PeekMessageA", 2 * kPollsPerPress + 1), IsGL);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), CallText("SwapBuffers", hdc));
    EXPECT_EQ(state.glCallsWithoutContext, 0);
    // Checked after the run has ended, so both contexts must have been deleted: the first by the
    // toggle, the second by the program's end.
    EXPECT_EQ(state.liveContexts, 0);
}

} // namespace
