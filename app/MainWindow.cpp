#include "app/Application.h"

#include "app/WindowProc.h"
#include "render/Renderer.h"

// "Невозможно зарегистрировать класс окна: "
static const char kRegisterClassFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xE7\xE0\xF0\xE5\xE3\xE8\xF1\xF2\xF0\xE8\xF0\xEE\xE2\xE0\xF2\xFC "
    "\xEA\xEB\xE0\xF1\xF1 \xEE\xEA\xED\xE0: ";
// Полноэкранный режим не поддерживается вашей видеокартой. Запустить в оконном режиме?
static const char kFullscreenUnsupported[] =
    "\xCF\xEE\xEB\xED\xEE\xFD\xEA\xF0\xE0\xED\xED\xFB\xE9 \xF0\xE5\xE6\xE8\xEC \xED\xE5 "
    "\xEF\xEE\xE4\xE4\xE5\xF0\xE6\xE8\xE2\xE0\xE5\xF2\xF1\xFF \xE2\xE0\xF8\xE5\xE9 "
    "\xE2\xE8\xE4\xE5\xEE\xEA\xE0\xF0\xF2\xEE\xE9. \xC7\xE0\xEF\xF3\xF1\xF2\xE8\xF2\xFC \xE2 "
    "\xEE\xEA\xEE\xED\xED\xEE\xEC \xF0\xE5\xE6\xE8\xEC\xE5?";
// Программа будет закрыта
static const char kProgramWillClose[] =
    "\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0 \xE1\xF3\xE4\xE5\xF2 \xE7\xE0\xEA\xF0\xFB\xF2\xE0";
// "Невозможно создать окно: "
static const char kCreateWindowFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xF1\xEE\xE7\xE4\xE0\xF2\xFC \xEE\xEA\xED\xEE: ";
// Невозможно создать контекст устройства!
static const char kGetDcFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xF1\xEE\xE7\xE4\xE0\xF2\xFC "
    "\xEA\xEE\xED\xF2\xE5\xEA\xF1\xF2 \xF3\xF1\xF2\xF0\xEE\xE9\xF1\xF2\xE2\xE0!";

static const char kCaptionSeparator[] = ": ";

static const DWORD kFullscreenStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static const DWORD kFullscreenExStyle = WS_EX_APPWINDOW;
static const DWORD kWindowedStyle = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static const DWORD kWindowedExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;

static const COLORREF kBlack = 0;

bool Application::CreateMainWindow()
{
    if (!RegisterWindowClass())
        return false;
    if (fullscreen && !EnterFullscreen())
        return false;

    DWORD style = kWindowedStyle;
    DWORD exStyle = kWindowedExStyle;
    if (fullscreen)
    {
        ShowCursor(FALSE);
        style = kFullscreenStyle;
        exStyle = kFullscreenExStyle;
    }

    // The size is the window's outer size; a popup at CW_USEDEFAULT lands at the screen's origin.
    hwnd = CreateWindowExA(exStyle,
                           className.c_str(),
                           ComposeCaption().c_str(),
                           style,
                           CW_USEDEFAULT,
                           CW_USEDEFAULT,
                           width,
                           height,
                           NULL,
                           NULL,
                           windowClass.hInstance,
                           NULL);
    if (!hwnd)
        return FatalError(kCreateWindowFailed + caption);
    // The power manager's idle timer would switch the display off under the scene.
    KeepDisplayOn(true);

    hdc = GetDC(hwnd);
    if (!hdc)
        return FatalError(kGetDcFailed);

    // A failed start has been reported and torn down by the back end.
    if (!Renderer::Instance()->Init(api))
        return false;

    ShowWindow(hwnd, SW_SHOW);
    bool inFront = SetForegroundWindow(hwnd) != FALSE;
    SetFocus(hwnd);
    Renderer::Instance()->Resize(width, height, kFieldOfView);
    if (!Renderer::Instance()->InitScene())
        return false;
    // Refused (another process had the last input), no WM_ACTIVATEAPP will come: the display
    // must not stay switched under the program in front.
    if (fullscreen && !inFront)
        StepAside();
    return true;
}

// Safe in any state and repeatedly: every handle is checked, released and cleared.
void Application::DestroyMainWindow()
{
    comingBack = false;
    if (fullscreen)
    {
        GiveDisplayBack();
        ShowCursor(TRUE);
    }
    Renderer::Instance()->Shutdown();
    if (hdc)
    {
        ReleaseDC(hwnd, hdc);
        hdc = NULL;
    }
    if (hwnd)
    {
        DestroyWindow(hwnd);
        // The display request goes with the window.
        KeepDisplayOn(false);
        hwnd = NULL;
    }
    UnregisterClassA(className.c_str(), windowClass.hInstance);
}

// The system deletes the background brush when the class is unregistered.
bool Application::RegisterWindowClass()
{
    windowClass = WNDCLASSEXA();
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WndProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.hbrBackground = CreateSolidBrush(kBlack);
    windowClass.lpszClassName = className.c_str();
    if (RegisterClassExA(&windowClass) == 0)
        return FatalError(kRegisterClassFailed + className);
    return true;
}

// Switches the display to the window's size and depth; when that is refused, offers
// windowed mode and reports a failure only if the offer is declined.
bool Application::EnterFullscreen()
{
    KeepDesktopMode();
    if (SetDisplayMode())
        return true;

    if (MessageBoxA(NULL, kFullscreenUnsupported, kErrorTitle, MB_ICONWARNING | MB_YESNO) != IDYES)
        return FatalError(kProgramWillClose);
    fullscreen = false;
    return true;
}

Text Application::ComposeCaption() const
{
    const Text& apiName = api == API_OPENGL ? openglName : direct3dName;
    return apiName + kCaptionSeparator + caption;
}
