// The window procedure called directly, as the system would call it: what each message does to
// the key table, the active flag and the renderer, and which messages reach DefWindowProcA.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Support.h"
#include "app/WindowProc.h"
#include "render/Renderer.h"

namespace
{

using support::operator<<;

// Message codes the stand-in header has no name for.
const UINT kDestroy = 0x0002;
const UINT kKillFocus = 0x0008;
const UINT kEraseBackground = 0x0014;
const UINT kNonClientHitTest = 0x0084;
const UINT kApp = 0x8000;

// Distinct from 0, so that a handled message returning the default result shows.
const LRESULT kDefaultResult = 0x5A5A;

int KeysDown()
{
    return static_cast<int>(std::count(keys, keys + kKeyCount, true));
}

class WindowProcTest : public ::testing::Test
{
protected:
    void SetUp() override { fake::Get().defWindowProcResult = kDefaultResult; }

    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) { return WndProc(hwnd, message, wParam, lParam); }

    HWND hwnd = reinterpret_cast<HWND>(0x1234);
};

TEST_F(WindowProcTest, StartsActiveWithNoKeyDown)
{
    EXPECT_TRUE(active);
    EXPECT_EQ(KeysDown(), 0);
}

// Every message the procedure acts on returns 0 itself and makes only its own platform calls.
struct HandledMessage
{
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<std::string> calls;
};

class HandledMessageTest : public WindowProcTest, public ::testing::WithParamInterface<HandledMessage>
{
};

TEST_P(HandledMessageTest, ReturnsZeroWithoutDefaultProcessing)
{
    const HandledMessage& row = GetParam();
    size_t mark = fake::Mark();
    EXPECT_EQ(Send(row.message, row.wParam, row.lParam), 0);
    EXPECT_EQ(fake::NamesSince(mark), row.calls);
}

INSTANTIATE_TEST_SUITE_P(
    WindowProc, HandledMessageTest,
    ::testing::Values(
        HandledMessage{"ActivateMinimised", WM_ACTIVATE, static_cast<WPARAM>(MAKELONG(WA_INACTIVE, 1)), 0, {}},
        HandledMessage{"ActivateRestored", WM_ACTIVATE, WA_ACTIVE, 0, {}},
        HandledMessage{"ScreenSaver", WM_SYSCOMMAND, SC_SCREENSAVE, 0, {}},
        HandledMessage{"MonitorPowerOff", WM_SYSCOMMAND, SC_MONITORPOWER, 2, {}},
        HandledMessage{"MonitorPowerLow", WM_SYSCOMMAND, SC_MONITORPOWER, 1, {}},
        // The low four bits are the system's own, whatever they hold.
        HandledMessage{"ScreenSaverLowBit", WM_SYSCOMMAND, SC_SCREENSAVE | 1, 0, {}},
        HandledMessage{"ScreenSaverAllLowBits", WM_SYSCOMMAND, SC_SCREENSAVE | 0xF, 0, {}},
        HandledMessage{"MonitorPowerLowBits", WM_SYSCOMMAND, SC_MONITORPOWER | 1, 2, {}},
        // A bare Alt or F10: no character, so no system menu's modal loop.
        HandledMessage{"BareMenuKey", WM_SYSCOMMAND, SC_KEYMENU, 0, {}},
        HandledMessage{"BareMenuKeyLowBits", WM_SYSCOMMAND, SC_KEYMENU | 3, 0, {}},
        // Only a session that goes on changes nothing; there is no window of the program's here.
        HandledMessage{"SessionGoesOn", WM_ENDSESSION, FALSE, 0, {}},
        HandledMessage{"Close", WM_CLOSE, 0, 0, {"PostQuitMessage"}},
        HandledMessage{"KeyDown", WM_KEYDOWN, VK_F1, 1, {}},
        HandledMessage{"KeyUp", WM_KEYUP, VK_F1, static_cast<LPARAM>(0xC0000001u), {}},
        HandledMessage{"Size", WM_SIZE, SIZE_RESTORED, MAKELONG(640, 480), {}},
        HandledMessage{"Paint", WM_PAINT, 0, 0, {"ValidateRect"}},
        // With no window of the program's own, the activation and the display are not its business.
        HandledMessage{"ActivateAppLost", WM_ACTIVATEAPP, FALSE, 0, {}},
        HandledMessage{"ActivateAppGained", WM_ACTIVATEAPP, TRUE, 0, {}},
        HandledMessage{"DisplayChange", WM_DISPLAYCHANGE, 32, MAKELONG(1024, 768), {}}),
    [](const ::testing::TestParamInfo<HandledMessage>& info) { return std::string(info.param.name); });

// Everything else goes to DefWindowProcA with its own arguments, and its result is passed on.
struct OtherMessage
{
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class OtherMessageTest : public WindowProcTest, public ::testing::WithParamInterface<OtherMessage>
{
};

TEST_P(OtherMessageTest, GoesToDefWindowProcWithItsArguments)
{
    const OtherMessage& row = GetParam();
    size_t mark = fake::Mark();
    EXPECT_EQ(Send(row.message, row.wParam, row.lParam), kDefaultResult);
    ASSERT_EQ(fake::NamesSince(mark), std::vector<std::string>{"DefWindowProcA"});
    EXPECT_EQ(fake::Find("DefWindowProcA").args, fake::Args(hwnd, row.message, row.wParam, row.lParam));
    EXPECT_TRUE(active);
    EXPECT_EQ(KeysDown(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    WindowProc, OtherMessageTest,
    ::testing::Values(
        // Only the two power-saving commands are swallowed, whatever their low bits; the
        // neighbouring commands are not.
        OtherMessage{"SysCommandClose", WM_SYSCOMMAND, SC_CLOSE, 0},
        OtherMessage{"SysCommandMinimize", WM_SYSCOMMAND, SC_MINIMIZE, 0},
        OtherMessage{"SysCommandKeyMenu", WM_SYSCOMMAND, SC_KEYMENU, 'f'},
        // Alt+Space opens the system menu; a click on its icon too.
        OtherMessage{"SysCommandSystemMenu", WM_SYSCOMMAND, SC_KEYMENU, ' '},
        OtherMessage{"SysCommandMouseMenu", WM_SYSCOMMAND, SC_MOUSEMENU, MAKELONG(5, 5)},
        OtherMessage{"SysCommandRestore", WM_SYSCOMMAND, SC_RESTORE, 0},
        OtherMessage{"SysCommandAfterScreenSave", WM_SYSCOMMAND, SC_SCREENSAVE + 0x10, 0},
        OtherMessage{"SysCommandAfterMonitorPower", WM_SYSCOMMAND, SC_MONITORPOWER + 0x10, 0},
        // A key with Alt down is a system key and never reaches the key table.
        OtherMessage{"SysKeyDown", WM_SYSKEYDOWN, VK_F1, 0x20000001}, OtherMessage{"Char", WM_CHAR, 'x', 0x001E0001},
        OtherMessage{"MouseMove", WM_MOUSEMOVE, 1, MAKELONG(10, 20)}, OtherMessage{"Create", WM_CREATE, 0, 0x7F00},
        OtherMessage{"Destroy", kDestroy, 0, 0}, OtherMessage{"KillFocus", kKillFocus, 0, 0},
        OtherMessage{"EraseBackground", kEraseBackground, 0x2000, 0},
        OtherMessage{"NonClientHitTest", kNonClientHitTest, 0, MAKELONG(100, 200)}, OtherMessage{"Quit", WM_QUIT, 0, 0},
        OtherMessage{"App", kApp, 0xDEAD, -1}),
    [](const ::testing::TestParamInfo<OtherMessage>& info) { return std::string(info.param.name); });

// The session may end: the program agrees, and tears down only when it does end.
TEST_F(WindowProcTest, AgreesToEndTheSession)
{
    size_t mark = fake::Mark();
    EXPECT_EQ(Send(WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(fake::NamesSince(mark), std::vector<std::string>{});
}

// WM_ACTIVATE looks at the high word only: minimised or not.
struct Activation
{
    const char* name;
    WPARAM wParam;
    bool active;
};

class ActivationTest : public WindowProcTest, public ::testing::WithParamInterface<Activation>
{
};

TEST_P(ActivationTest, ActiveExactlyWhileNotMinimised)
{
    const Activation& row = GetParam();
    for (bool before : {true, false})
    {
        active = before;
        Send(WM_ACTIVATE, row.wParam, 0);
        EXPECT_EQ(active, row.active) << "active before: " << before;
    }
}

INSTANTIATE_TEST_SUITE_P(
    WindowProc, ActivationTest,
    ::testing::Values(Activation{"Activated", WA_ACTIVE, true}, Activation{"ClickActivated", 2, true},
                      // Losing the focus to another window keeps the scene running.
                      Activation{"DeactivatedNotMinimised", WA_INACTIVE, true},
                      Activation{"DeactivatedMinimised", static_cast<WPARAM>(MAKELONG(WA_INACTIVE, 1)), false},
                      Activation{"ActivatedWhileMinimised", static_cast<WPARAM>(MAKELONG(WA_ACTIVE, 1)), false},
                      Activation{"AnyNonZeroHighWord", static_cast<WPARAM>(MAKELONG(WA_ACTIVE, 0x8000)), false}),
    [](const ::testing::TestParamInfo<Activation>& info) { return std::string(info.param.name); });

// The size says it too, for a window minimised or restored without the activation; the kinds
// that tell of another window maximised or restored leave the flag as it was.
const WPARAM kOtherMaximisedShown = 3;
const WPARAM kOtherMaximisedHidden = 4;

struct SizeActivity
{
    const char* name;
    WPARAM kind;
    // The flag after it, whatever it was before; or unchanged.
    bool changes;
    bool active;
};

class SizeActivityTest : public WindowProcTest, public ::testing::WithParamInterface<SizeActivity>
{
};

TEST_P(SizeActivityTest, ActiveExactlyWhileNotMinimised)
{
    const SizeActivity& row = GetParam();
    for (bool before : {true, false})
    {
        active = before;
        Send(WM_SIZE, row.kind, 0);
        EXPECT_EQ(active, row.changes ? row.active : before) << "active before: " << before;
    }
}

INSTANTIATE_TEST_SUITE_P(WindowProc, SizeActivityTest,
                         ::testing::Values(SizeActivity{"Minimised", SIZE_MINIMIZED, true, false},
                                           SizeActivity{"Restored", SIZE_RESTORED, true, true},
                                           SizeActivity{"Maximised", SIZE_MAXIMIZED, true, true},
                                           SizeActivity{"OtherMaximisedShown", kOtherMaximisedShown, false, false},
                                           SizeActivity{"OtherMaximisedHidden", kOtherMaximisedHidden, false, false}),
                         [](const ::testing::TestParamInfo<SizeActivity>& info)
                         { return std::string(info.param.name); });

// Key codes within the table: down sets exactly that entry, repeats keep it, up clears it.
class KeyTest : public WindowProcTest, public ::testing::WithParamInterface<WPARAM>
{
};

TEST_P(KeyTest, DownSetsAndUpClearsItsEntry)
{
    WPARAM key = GetParam();
    Send(WM_KEYDOWN, key, 1);
    EXPECT_TRUE(keys[key]);
    EXPECT_EQ(KeysDown(), 1);

    // Auto-repeat: the previous-state bit is set.
    Send(WM_KEYDOWN, key, 0x40000001);
    EXPECT_TRUE(keys[key]);
    EXPECT_EQ(KeysDown(), 1);

    Send(WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    EXPECT_FALSE(keys[key]);
    EXPECT_EQ(KeysDown(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowProc, KeyTest, ::testing::Values(0, VK_ESCAPE, VK_F1, VK_F2, 0xFF));

TEST_F(WindowProcTest, KeyUpLeavesOtherKeysDown)
{
    Send(WM_KEYDOWN, VK_F1, 1);
    Send(WM_KEYDOWN, VK_F2, 1);
    Send(WM_KEYUP, VK_F1, static_cast<LPARAM>(0xC0000001u));
    EXPECT_FALSE(keys[VK_F1]);
    EXPECT_TRUE(keys[VK_F2]);
}

// Codes past the table change nothing, not even the entry their low byte would name.
class OutOfRangeKeyTest : public WindowProcTest, public ::testing::WithParamInterface<WPARAM>
{
};

TEST_P(OutOfRangeKeyTest, IsIgnored)
{
    WPARAM key = GetParam();
    EXPECT_EQ(Send(WM_KEYDOWN, key, 1), 0);
    EXPECT_EQ(KeysDown(), 0);

    std::fill(keys, keys + kKeyCount, true);
    EXPECT_EQ(Send(WM_KEYUP, key, 1), 0);
    EXPECT_EQ(KeysDown(), static_cast<int>(kKeyCount));
    EXPECT_EQ(fake::Count("DefWindowProcA"), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowProc, OutOfRangeKeyTest,
                         ::testing::Values(0x100, 0x170, 0x171, 0x1FF, 0x10070, ~static_cast<WPARAM>(0)));

TEST_F(WindowProcTest, CloseOnlyPostsQuit)
{
    EXPECT_EQ(Send(WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(fake::Find("PostQuitMessage").args, fake::Args(0));
    EXPECT_EQ(fake::Count("DestroyWindow"), 0);
}

TEST_F(WindowProcTest, PaintValidatesTheWholeWindow)
{
    EXPECT_EQ(Send(WM_PAINT, 0, 0), 0);
    ASSERT_EQ(fake::Count("ValidateRect"), 1);
    EXPECT_EQ(fake::Find("ValidateRect").args, fake::Args(hwnd, static_cast<const RECT*>(nullptr)));
}

// WM_SIZE hands the new client size to the renderer, with the field of view of 45 degrees; the
// OpenGL back end is started so that the size shows in its viewport and projection.
struct SizeCase
{
    const char* name;
    WPARAM kind;
    LPARAM lParam;
    int width;
    int height;
    double aspect;
};

class SizeTest : public WindowProcTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(SizeTest, ReachesTheRendererWithFieldOfView45)
{
    const SizeCase& row = GetParam();
    ASSERT_TRUE(Renderer::Instance()->Init(API_OPENGL));
    size_t mark = fake::Mark();

    EXPECT_EQ(Send(WM_SIZE, row.kind, row.lParam), 0);

    ASSERT_EQ(fake::CountSince(mark, "glViewport"), 1);
    EXPECT_EQ(fake::Find("glViewport").args, fake::Args(0, 0, row.width, row.height));
    ASSERT_EQ(fake::CountSince(mark, "gluPerspective"), 1);
    std::vector<std::string> perspective = fake::Find("gluPerspective").args;
    EXPECT_EQ(perspective[0], fake::Format(45.0));
    EXPECT_EQ(perspective[1], fake::Format(row.aspect));
    EXPECT_EQ(fake::CountSince(mark, "DefWindowProcA"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    WindowProc, SizeTest,
    ::testing::Values(SizeCase{"Restored", SIZE_RESTORED, MAKELONG(800, 600), 800, 600, 800.0 / 600.0},
                      SizeCase{"FramedClient", SIZE_RESTORED, MAKELONG(624, 441), 624, 441, 624.0 / 441.0},
                      // Minimising gives a zero size; no back end sees a zero height.
                      SizeCase{"Minimised", SIZE_MINIMIZED, 0, 0, 1, 0.0},
                      // Both words are unsigned.
                      SizeCase{
                          "LargestWords", SIZE_RESTORED, MAKELONG(0xFFFF, 0x8000), 65535, 32768, 65535.0 / 32768.0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

} // namespace
