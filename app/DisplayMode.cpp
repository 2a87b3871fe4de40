#include "app/Application.h"

#include "app/WindowProc.h"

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
    return ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
}

// Restores the registry mode; the display change this causes is not answered.
void Application::GiveDisplayBack()
{
    displayGivenBack = true;
    ChangeDisplaySettingsA(NULL, 0);
}

// Fullscreen only: another program in front gets the desktop at its own size and our window
// steps aside until it is activated again. The activation at creation changes nothing.
void Application::OnActivateApp(bool activated)
{
    if (!fullscreen || !hwnd)
        return;
    if (!activated && !displayGivenBack)
        StepAside();
    else if (activated && displayGivenBack)
        ComeBack();
}

// Nothing is drawn while minimised; the window was not active, so no WM_ACTIVATE says so.
void Application::StepAside()
{
    GiveDisplayBack();
    ShowWindow(hwnd, SW_MINIMIZE);
    active = false;
}

// Restores the window, then takes the mode again and covers the screen from its origin. The
// restore comes first so that the window is no longer minimised when the window manager hands
// it the focus (Wine on an X desktop otherwise leaves the keys with the other program). When
// the mode is refused the window carries on as it is; F1 still leads to windowed mode.
void Application::ComeBack()
{
    ShowWindow(hwnd, SW_RESTORE);
    SetDisplayMode();
    SetWindowPos(hwnd, HWND_TOP, 0, 0, width, height, SWP_SHOWWINDOW);
    active = true;
}

// A desktop switch (lock screen, Ctrl+Alt+Del, an elevation prompt) drops a temporary mode:
// while in front, each change to another size sets it again.
void Application::OnDisplayChange(int displayWidth, int displayHeight)
{
    if (!fullscreen || !hwnd || displayGivenBack)
        return;
    if (displayWidth != width || displayHeight != height)
        SetDisplayMode();
}
