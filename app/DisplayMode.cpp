#include "app/Application.h"

#include "app/DisplayLoss.h"
#include "app/WindowProc.h"

// A mode lost while in front is asked for again no more often than this, in milliseconds: the
// secure desktop refuses every change until it hands the input back, and says nothing then.
static const DWORD kModeRetryInterval = 1000;

// Reads the display's present mode; false when the system cannot tell it.
static bool ReadDisplayMode(DEVMODEA& mode)
{
    mode = DEVMODEA();
    mode.dmSize = sizeof(DEVMODEA);
    return EnumDisplaySettingsA(NULL, ENUM_CURRENT_SETTINGS, &mode) != FALSE;
}

// Reads the present mode, waiting out a loss of the display devices; when restoring, the
// restore is asked for again after each wait. False when the mode still cannot be read.
static bool AwaitDisplayMode(DEVMODEA& mode, bool restoring)
{
    return WaitOutDisplayLoss([&mode] { return ReadDisplayMode(mode); },
                              [restoring]
                              {
                                  if (restoring)
                                      ChangeDisplaySettingsA(NULL, 0);
                              });
}

// Called before the program switches the display from the desktop's own mode.
void Application::KeepDesktopMode()
{
    desktopModeKnown = AwaitDisplayMode(desktopMode, false);
}

// True when the mode is of this size.
static bool HasSize(const DEVMODEA& mode, int width, int height)
{
    return static_cast<int>(mode.dmPelsWidth) == width && static_cast<int>(mode.dmPelsHeight) == height;
}

// Asks for the window's size and depth as a temporary mode, which Windows expects the program
// to give back whenever it is not in front. True when the display took it.
bool Application::SetDisplayMode()
{
    DEVMODEA mode = {};
    mode.dmSize = sizeof(DEVMODEA);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmBitsPerPel = bitsPerPixel;
    displayGivenBack = false;
    askingForMode = true;
    bool taken = ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
    askingForMode = false;
    return taken;
}

// Sets the mode while in front; a refusal is not reported but tried again later.
void Application::TakeDisplayMode()
{
    modeLost = !SetDisplayMode();
    if (modeLost)
        modeTriedAt = GetTickCount();
}

// Called on every pass of the main loop; reads the clock only while a mode is owed.
void Application::RetryDisplayMode()
{
    if (!modeLost || !fullscreen || !hwnd || displayGivenBack)
        return;
    if (GetTickCount() - modeTriedAt >= kModeRetryInterval)
        TakeDisplayMode();
}

// Restores the registry mode; the display changes this causes are not answered. Wine 8 can
// write our mode in the registry's place: when the restore leaves it, the desktop's own is set.
void Application::GiveDisplayBack()
{
    displayGivenBack = true;
    modeLost = false;
    ChangeDisplaySettingsA(NULL, 0);
    DEVMODEA mode;
    if (AwaitDisplayMode(mode, true) && desktopModeKnown && !HasSize(desktopMode, width, height) &&
        HasSize(mode, width, height))
        ChangeDisplaySettingsA(&desktopMode, 0);
}

// Fullscreen only: another program in front gets the desktop at its own size and our window
// steps aside until it is restored and in front again. The activation at creation changes
// nothing unless the mode is still owed. A loss of the activation while coming back steps
// aside again.
void Application::OnActivateApp(bool activated)
{
    if (!fullscreen || !hwnd)
        return;
    if (!activated && (!displayGivenBack || comingBack))
        StepAside();
    else if (activated && displayGivenBack)
        ComeBackIfRestored();
    else if (activated && modeLost)
        TakeDisplayMode();
}

// The window is no longer minimised: a return when it is also in front.
void Application::OnRestored()
{
    if (fullscreen && hwnd && displayGivenBack)
        ComeBackIfRestored();
}

// A return needs both the activation and the restore, in whichever order they come. The
// activation alone is the system picking the next window when the one in front goes (a box
// answered, another copy ending), and Windows leaves a minimised window minimised for it.
void Application::ComeBackIfRestored()
{
    if (comingBack || IsIconic(hwnd) || GetForegroundWindow() != hwnd)
        return;
    ComeBack();
}

// Nothing is drawn while minimised; the window was not active, so no WM_ACTIVATE says so.
void Application::StepAside()
{
    comingBack = false;
    LetGoOfTheMonitor();
    GiveDisplayBack();
    ShowWindow(hwnd, SW_MINIMIZE);
    KeepDisplayOn(false);
    active = false;
}

// Wine on X: one line short of the screen the window covers no monitor, so no window manager
// keeps it fullscreen while minimised or fits it to another monitor (docs/wine-notes.md, "Two
// monitors"). The return sets the size again.
void Application::LetGoOfTheMonitor()
{
    SetWindowPos(hwnd, NULL, 0, 0, width, height - 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The mode and the window's place follow once the activation's messages are handled.
void Application::ComeBack()
{
    KeepDisplayOn(true);
    comingBack = true;
    active = true;
}

// Takes the mode again and covers the screen from its origin; not from inside the activation,
// where Wine's X driver passes on no placement. A refused mode is tried again later. Should the
// mode change hand the activation to another program (a step aside from inside it), the window
// stays where it is: it never takes the activation back itself.
void Application::FinishComingBack()
{
    if (!comingBack || !hwnd)
        return;
    comingBack = false;
    TakeDisplayMode();
    if (displayGivenBack)
        return;
    SetWindowPos(hwnd, HWND_TOP, 0, 0, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

// A desktop switch (lock screen, Ctrl+Alt+Del, an elevation prompt) drops a temporary mode:
// while in front, each change to another size sets it again. A change the program's own request
// causes is not answered, also when the display took the mode at another size.
void Application::OnDisplayChange(int displayWidth, int displayHeight)
{
    if (!fullscreen || !hwnd || displayGivenBack || askingForMode)
        return;
    if (displayWidth != width || displayHeight != height)
        TakeDisplayMode();
}

// The monitor may go dark while the window is minimised or stepped aside. Creation and
// teardown make their own requests; the size sent from inside CreateWindowEx comes before the
// window is ours and is left to the creation.
void Application::KeepDisplayOn(bool on)
{
    if (!hwnd || on == displayKeptOn)
        return;
    displayKeptOn = on;
    SetThreadExecutionState(on ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
}
