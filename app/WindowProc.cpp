#include "app/WindowProc.h"

#include "app/Application.h"
#include "render/Renderer.h"

bool keys[kKeyCount];
bool active = true;

static void SetKey(WPARAM key, bool down)
{
    if (key < kKeyCount)
        keys[key] = down;
}

// The system uses the low four bits of a system command itself: the WM_SYSCOMMAND page asks for
// them to be masked off before the command is compared.
static const WPARAM kSystemCommandMask = 0xFFF0;

// Keeps the screen saver and monitor power-saving from starting while the scene runs. Not a
// screen saver that policy protects with a password: from Windows Vista on it starts whatever
// the answer (Microsoft's "Handling Screen Savers").
static bool IsPowerSaving(WPARAM command)
{
    WPARAM kind = command & kSystemCommandMask;
    return kind == SC_SCREENSAVE || kind == SC_MONITORPOWER;
}

// A bare Alt or F10 (no character) would enter the system menu's modal loop inside
// DispatchMessage: no frame is drawn and F1, F2 and Esc are lost until the next key. Alt+Space
// names its character and still opens the menu.
static bool IsBareMenuKey(WPARAM command, LPARAM character)
{
    return (command & kSystemCommandMask) == SC_KEYMENU && character == 0;
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_ACTIVATE:
        // The high word is the minimised state; losing the focus alone keeps us drawing.
        active = HIWORD(wParam) == 0;
        Application::Instance()->OnActivate(LOWORD(wParam) != WA_INACTIVE);
        return 0;
    case WM_ACTIVATEAPP:
        Application::Instance()->OnActivateApp(wParam != FALSE);
        return 0;
    case WM_DISPLAYCHANGE:
        Application::Instance()->OnDisplayChange(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_SYSCOMMAND:
        if (IsPowerSaving(wParam) || IsBareMenuKey(wParam, lParam))
            return 0;
        break;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns.
        if (wParam)
            Application::Instance()->EndSession();
        return 0;
    case WM_CLOSE:
        // The main loop tears the window down when it takes the quit message.
        PostQuitMessage(0);
        return 0;
    case WM_KEYDOWN:
        SetKey(wParam, true);
        return 0;
    case WM_KEYUP:
        SetKey(wParam, false);
        return 0;
    case WM_SIZE:
        // A window minimised while another program is in front gets no WM_ACTIVATE: the size
        // says it as well, and so does the restore.
        if (wParam == SIZE_MINIMIZED || wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED)
            active = wParam != SIZE_MINIMIZED;
        if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED)
            Application::Instance()->OnRestored();
        Application::Instance()->KeepDisplayOn(wParam != SIZE_MINIMIZED);
        Renderer::Instance()->Resize(LOWORD(lParam), HIWORD(lParam), kFieldOfView);
        return 0;
    case WM_PAINT:
        // Every frame is drawn by the main loop.
        ValidateRect(hwnd, NULL);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}
