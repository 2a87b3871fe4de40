/*
 * Makes and tears down one window with an OpenGL or Direct3D back end, pumps its messages and
 * draws its frames. CreateSceneWindow records the configuration and builds the parts in order;
 * file-level handles and flags note what exists, and DestroySceneWindow releases just that. The
 * caller then repeats Step until quitAsked, which the window procedure sets. A window must be
 * destroyed before the next is created, because the same variables hold both.
 */
#include "baseline.h"

#include <stdio.h>

static const char kClassName[] = "BaselineClass";
// Integer division makes this 16 ms.
static const DWORD kFrameInterval = 1000 / 60;

static const DWORD kFullscreenStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static const DWORD kFullscreenExStyle = WS_EX_APPWINDOW;
static const DWORD kWindowedStyle = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static const DWORD kWindowedExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;

// Nothing here resets these two: a quit request outlasts a re-creation, and a caller waiting for
// Space clears spacePressed first.
bool quitAsked = false;
bool spacePressed = false;

static Config current;
static HWND hwnd = NULL;
static HDC hdc = NULL;
static bool classRegistered = false;
static bool displayChanged = false;
static bool glStarted = false;
static bool d3dStarted = false;

const char* ApiName(const Config& config)
{
    return config.direct3d ? "DirectX" : "OpenGL";
}

// Returns false in every case, so a failing step can report and return in one statement.
bool Fail(const char* what)
{
    fprintf(stderr, "baseline: cannot %s\n", what);
    fflush(stderr);
    return false;
}

static void Resize(int width, int height)
{
    // A minimised window reports a height of 0, so 0 becomes 1 before it reaches the back end.
    if (height == 0)
        height = 1;
    if (glStarted)
        ResizeOpenGL(width, height);
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_ACTIVATE:
        // As in the program: taken here, so the default handling does not move the focus.
        return 0;
    // Only asks for the end. Skipping the default handling keeps the window alive until
    // DestroySceneWindow.
    case WM_CLOSE:
        quitAsked = true;
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE)
            quitAsked = true;
        if (wParam == VK_SPACE)
            spacePressed = true;
        return 0;
    case WM_SIZE:
        Resize(LOWORD(lParam), HIWORD(lParam));
        return 0;
    // An unvalidated window would keep producing WM_PAINT, and DrainMessages would never find the
    // queue empty.
    case WM_PAINT:
        // Every frame is drawn by the loop.
        ValidateRect(window, NULL);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The class is registered for each window and unregistered with it, as the program does.
static bool RegisterSceneClass()
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.hbrBackground = CreateSolidBrush(0);
    windowClass.lpszClassName = kClassName;
    if (RegisterClassExA(&windowClass) == 0)
        return Fail("register the window class");
    classRegistered = true;
    return true;
}

static bool EnterFullscreen()
{
    DEVMODEA mode = {};
    mode.dmSize = sizeof(DEVMODEA);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = kWidth;
    mode.dmPelsHeight = kHeight;
    mode.dmBitsPerPel = kBitsPerPixel;
    if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL)
        return Fail("switch the display to 640x480x32");
    // Set only after the switch succeeded, so teardown restores the mode and balances the
    // ShowCursor count exactly when needed.
    displayChanged = true;
    ShowCursor(FALSE);
    return true;
}

static bool StartBackEnd()
{
    if (current.direct3d)
        d3dStarted = StartDirect3D(hwnd);
    else
        glStarted = StartOpenGL(hdc);
    // Only the chosen flag was assigned; the other is still false from the last teardown, so this
    // is the chosen back end's result.
    return d3dStarted || glStarted;
}

static bool InitScene()
{
    if (current.direct3d)
        return InitDirect3DScene();
    InitOpenGLScene();
    return true;
}

static bool CreateParts(const char* caption)
{
    if (!RegisterSceneClass())
        return false;
    if (current.fullscreen && !EnterFullscreen())
        return false;
    DWORD style = current.fullscreen ? kFullscreenStyle : kWindowedStyle;
    DWORD exStyle = current.fullscreen ? kFullscreenExStyle : kWindowedExStyle;
    hwnd = CreateWindowExA(exStyle,
                           kClassName,
                           caption,
                           style,
                           CW_USEDEFAULT,
                           CW_USEDEFAULT,
                           kWidth,
                           kHeight,
                           NULL,
                           NULL,
                           GetModuleHandleA(NULL),
                           NULL);
    if (!hwnd)
        return Fail("create the window");
    hdc = GetDC(hwnd);
    if (!hdc)
        return Fail("get the window's device context");
    if (!StartBackEnd())
        return false;
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    // WM_SIZE messages sent during window creation were ignored because glStarted was still false,
    // so the size is given explicitly here.
    Resize(kWidth, kHeight);
    return InitScene();
}

bool CreateSceneWindow(const Config& config, const char* caption)
{
    current = config;
    if (CreateParts(caption))
        return true;
    // Undoes a partial build, whichever step failed.
    DestroySceneWindow();
    return false;
}

// Each part is checked and its mark cleared, so a second call does nothing. The back end goes
// before the device context and window it was started on, and the window before its class, which
// Windows will not unregister while a window uses it.
void DestroySceneWindow()
{
    if (displayChanged)
    {
        ChangeDisplaySettingsA(NULL, 0);
        ShowCursor(TRUE);
        displayChanged = false;
    }
    if (glStarted)
    {
        StopOpenGL();
        glStarted = false;
    }
    if (d3dStarted)
    {
        StopDirect3D();
        d3dStarted = false;
    }
    if (hdc)
    {
        ReleaseDC(hwnd, hdc);
        hdc = NULL;
    }
    if (hwnd)
    {
        DestroyWindow(hwnd);
        hwnd = NULL;
    }
    if (classRegistered)
    {
        UnregisterClassA(kClassName, GetModuleHandleA(NULL));
        classRegistered = false;
    }
}

void DrawFrame()
{
    if (glStarted)
        DrawOpenGL();
    if (d3dStarted)
        DrawDirect3D();
}

static bool HandleMessage()
{
    MSG msg;
    if (!PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        return false;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return true;
}

// Handles one message or draws one frame, so waiting messages go ahead of drawing. A frame that
// took 5 ms sleeps 11; one that took 20 does not sleep.
void Step()
{
    if (HandleMessage())
        return;
    DWORD start = GetTickCount();
    DrawFrame();
    // Unsigned subtraction stays correct when the tick count wraps to 0.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed < kFrameInterval)
        Sleep(kFrameInterval - elapsed);
}

void DrainMessages()
{
    while (HandleMessage())
    {
    }
}
