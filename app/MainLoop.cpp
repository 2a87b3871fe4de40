#include "app/Application.h"

#include "app/FrameTimer.h"
#include "app/WindowProc.h"
#include "render/Renderer.h"

static const int kMillisecondsPerSecond = 1000;

// Computed on the first loop and kept for the life of the process.
static DWORD frameInterval;
static bool frameIntervalSet;

static bool IsEscapeDown()
{
    return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
}

// The previous-state bit of a key message: set for the keyboard's auto-repeat.
static const LPARAM kKeyWasDown = 1 << 30;

// Esc counts only when it went down in our window: its own fresh key-down (a tap between two
// passes is seen too), or the key held while our window is in front, unless it was already
// down when the window came there (held in another program, or in a copy that just ended,
// whose going hands us the activation). The asynchronous state alone is the physical key,
// whichever program the user pressed it in.
bool Application::IsEscapeFor(const MSG& msg)
{
    if (!hwnd)
        return false;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && msg.hwnd == hwnd && (msg.lParam & kKeyWasDown) == 0)
    {
        escapeFromBefore = false;
        return true;
    }
    if (GetForegroundWindow() != hwnd)
        return false;
    bool down = IsEscapeDown();
    // In front before its activation has reached us.
    if (!frontSeen)
    {
        frontSeen = true;
        escapeFromBefore = down;
    }
    if (!down)
        escapeFromBefore = false;
    return down && !escapeFromBefore;
}

// Notes whether Esc is already down as our window comes to the front.
void Application::OnActivate(bool activated)
{
    if (!hwnd)
        return;
    frontSeen = activated;
    if (activated)
        escapeFromBefore = IsEscapeDown();
}

int Application::MainLoop()
{
    if (!frameIntervalSet)
    {
        frameInterval = static_cast<DWORD>(kMillisecondsPerSecond / framesPerSecond);
        frameIntervalSet = true;
    }

    MSG msg = {};
    while (msg.message != WM_QUIT)
    {
        if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT || IsEscapeFor(msg))
            {
                DestroyMainWindow();
                PostQuitMessage(0);
            }
            else
            {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        else
        {
            FinishComingBack();
            RetryDisplayMode();
            // Minimised: poll again at once, drawing nothing.
            if (!active)
                continue;
            if (!DrawFrame())
                return 0;
        }
        if (!HandleToggles())
            return 0;
    }
    return 0;
}

// Draws one frame and sleeps out what the draw left of the frame interval.
// False when the frame failed, which has already been reported and torn down.
bool Application::DrawFrame()
{
    timer->Start();
    if (!Renderer::Instance()->Draw())
        return false;
    DWORD elapsed = timer->Elapsed();
    if (elapsed < frameInterval)
        FrameTimer::Wait(frameInterval - elapsed);
    return true;
}

// F1 flips fullscreen, then F2 flips the API; each re-creates the window.
// False when a re-creation failed, which has already been reported.
bool Application::HandleToggles()
{
    if (!active)
        return true;
    if (keys[VK_F1])
    {
        keys[VK_F1] = false;
        DestroyMainWindow();
        fullscreen = !fullscreen;
        if (!CreateMainWindow())
            return false;
    }
    if (active && keys[VK_F2])
    {
        keys[VK_F2] = false;
        DestroyMainWindow();
        api = 1 - api;
        if (!CreateMainWindow())
            return false;
    }
    return true;
}
