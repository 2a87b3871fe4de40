#include "FakePlatform.h"

#include <cstring>

using fake::Get;
using fake::Record;
using fake::ShouldFail;

static const uintptr_t kFirstWindow = 0x1000;
static const uintptr_t kFirstDeviceContext = 0x2000;
static const ATOM kClassAtom = 0xC001;

// The frame of an overlapped window takes this much of its outer size.
static const int kFrameWidth = 16;
static const int kFrameHeight = 39;

static fake::Window* MutableWindow(HWND hwnd)
{
    return const_cast<fake::Window*>(fake::FindWindow(hwnd));
}

static bool IsLive(HWND hwnd)
{
    const fake::Window* window = fake::FindWindow(hwnd);
    return window && window->alive;
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass)
{
    Record("RegisterClassExA", windowClass->lpszClassName);
    fake::State& state = Get();
    if (ShouldFail("RegisterClassExA") || state.classRegistered)
        return 0;
    state.classRegistered = true;
    state.registeredClass = *windowClass;
    state.registeredClassName = windowClass->lpszClassName;
    state.registeredClass.lpszClassName = state.registeredClassName.c_str();
    ++state.registrations;
    return kClassAtom;
}

// Fails, as the system does, while the class is unknown or still has windows; the class's
// background brush goes with it.
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance)
{
    Record("UnregisterClassA", className, instance);
    fake::State& state = Get();
    if (!state.classRegistered || state.registeredClassName != className)
        return FALSE;
    for (const fake::Window& window : state.windows)
        if (window.alive && window.className == className)
            return FALSE;
    state.classRegistered = false;
    if (state.registeredClass.hbrBackground)
        --state.liveBrushes;
    return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    Record(
        "CreateWindowExA", exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
    fake::State& state = Get();
    if (ShouldFail("CreateWindowExA") || !state.classRegistered || state.registeredClassName != className)
        return nullptr;

    HWND hwnd = reinterpret_cast<HWND>(kFirstWindow + state.windows.size());
    state.windows.push_back(fake::Window{hwnd,
                                         className,
                                         windowName,
                                         exStyle,
                                         style,
                                         x,
                                         y,
                                         width,
                                         height,
                                         instance,
                                         state.registeredClass.lpfnWndProc,
                                         true,
                                         false});

    // The system sizes a new window before CreateWindowEx returns.
    if (state.sendSizeOnCreate)
    {
        bool framed = (style & WS_OVERLAPPEDWINDOW) != 0;
        int clientWidth = framed ? width - kFrameWidth : width;
        int clientHeight = framed ? height - kFrameHeight : height;
        state.registeredClass.lpfnWndProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(clientWidth, clientHeight));
    }
    return hwnd;
}

static LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam = 0)
{
    std::vector<UINT>& sending = Get().sending;
    sending.push_back(message);
    LRESULT result = fake::FindWindow(hwnd)->proc(hwnd, message, wParam, lParam);
    sending.pop_back();
    return result;
}

// The program's windows not yet destroyed, taken before a message to them can destroy one.
static std::vector<HWND> LiveWindows()
{
    std::vector<HWND> live;
    for (const fake::Window& window : Get().windows)
        if (window.alive)
            live.push_back(window.hwnd);
    return live;
}

// Sent to each of the program's live windows, as WM_ACTIVATEAPP is.
static void SendToLiveWindows(UINT message, WPARAM wParam, LPARAM lParam = 0)
{
    for (HWND hwnd : LiveWindows())
        Send(hwnd, message, wParam, lParam);
}

// WM_ACTIVATE's high word is the window's minimised state at the time it is sent.
static void SendActivate(HWND hwnd, WORD how)
{
    bool minimised = fake::FindWindow(hwnd)->minimised;
    Send(hwnd, WM_ACTIVATE, static_cast<WPARAM>(MAKELONG(how, minimised ? 1 : 0)));
}

// The activation moves to the window: within the program only WM_ACTIVATE; from another
// program WM_ACTIVATEAPP first.
static void Activate(HWND hwnd)
{
    fake::State& state = Get();
    HWND previous = state.foreground;
    if (previous == hwnd)
        return;
    state.foreground = hwnd;
    if (previous && IsLive(previous))
        SendActivate(previous, WA_INACTIVE);
    else
        SendToLiveWindows(WM_ACTIVATEAPP, TRUE);
    SendActivate(hwnd, WA_ACTIVE);
}

// The activation leaves the program for another program's window.
static void Deactivate()
{
    fake::State& state = Get();
    HWND previous = state.foreground;
    state.foreground = nullptr;
    state.focus = nullptr;
    if (!previous || !IsLive(previous))
        return;
    SendActivate(previous, WA_INACTIVE);
    SendToLiveWindows(WM_ACTIVATEAPP, FALSE);
}

// The active window is deactivated before it goes and another program's window activated.
BOOL WINAPI DestroyWindow(HWND hwnd)
{
    Record("DestroyWindow", hwnd);
    if (!IsLive(hwnd))
        return FALSE;
    if (Get().foreground == hwnd)
        Deactivate();
    MutableWindow(hwnd)->alive = false;
    return TRUE;
}

static void SendSize(HWND hwnd, WPARAM kind, int width, int height)
{
    Send(hwnd, WM_SIZE, kind, MAKELONG(width, height));
}

// The size first, then the activation, when it had it, handed to another program's window.
static void Minimise(HWND hwnd)
{
    MutableWindow(hwnd)->minimised = true;
    SendSize(hwnd, SIZE_MINIMIZED, 0, 0);
    if (Get().foreground == hwnd)
        Deactivate();
}

// A minimised window restored with the activation also gets the focus and WM_ACTIVATE
// (WA_ACTIVE), even when it was the active window already.
static void Restore(HWND hwnd, bool activate)
{
    fake::Window* window = MutableWindow(hwnd);
    window->minimised = false;
    SendSize(hwnd, SIZE_RESTORED, window->width, window->height);
    if (!activate)
        return;
    fake::State& state = Get();
    state.focus = hwnd;
    if (state.foreground == hwnd)
        SendActivate(hwnd, WA_ACTIVE);
    else
        Activate(hwnd);
}

// Showing or restoring a top-level window activates it, its messages arriving inside the call,
// unless the system refuses this process the foreground. Minimising resizes the client area
// and, for the active window, hands the activation to another program's window.
BOOL WINAPI ShowWindow(HWND hwnd, int command)
{
    Record("ShowWindow", hwnd, command);
    if (!IsLive(hwnd))
        return FALSE;
    bool activates = !Get().refuseForeground;
    bool wasMinimised = fake::FindWindow(hwnd)->minimised;
    if (command == SW_MINIMIZE && !wasMinimised)
        Minimise(hwnd);
    else if (command == SW_RESTORE && wasMinimised)
        Restore(hwnd, activates);
    else if ((command == SW_SHOW || command == SW_RESTORE) && activates)
        Activate(hwnd);
    return FALSE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    Record("SetWindowPos", hwnd, insertAfter, x, y, width, height, flags);
    if (!IsLive(hwnd))
        return FALSE;
    fake::Window* window = MutableWindow(hwnd);
    if ((flags & SWP_NOMOVE) == 0)
    {
        window->x = x;
        window->y = y;
    }
    if ((flags & SWP_NOSIZE) == 0)
    {
        window->width = width;
        window->height = height;
    }
    return TRUE;
}

BOOL WINAPI IsIconic(HWND hwnd)
{
    Record("IsIconic", hwnd);
    return IsLive(hwnd) && fake::FindWindow(hwnd)->minimised;
}

BOOL WINAPI SetForegroundWindow(HWND hwnd)
{
    Record("SetForegroundWindow", hwnd);
    if (!IsLive(hwnd) || Get().refuseForeground)
        return FALSE;
    Activate(hwnd);
    return TRUE;
}

HWND WINAPI GetForegroundWindow(void)
{
    Record("GetForegroundWindow");
    return Get().foreground;
}

// Returns the window that had the focus, as the system does.
HWND WINAPI SetFocus(HWND hwnd)
{
    Record("SetFocus", hwnd);
    if (!IsLive(hwnd))
        return nullptr;
    HWND previous = Get().focus;
    Get().focus = hwnd;
    return previous;
}

// Each window has its own device context, as with CS_OWNDC.
HDC WINAPI GetDC(HWND hwnd)
{
    Record("GetDC", hwnd);
    if (ShouldFail("GetDC") || !IsLive(hwnd))
        return nullptr;
    return reinterpret_cast<HDC>(kFirstDeviceContext + (reinterpret_cast<uintptr_t>(hwnd) - kFirstWindow));
}

int WINAPI ReleaseDC(HWND hwnd, HDC hdc)
{
    Record("ReleaseDC", hwnd, hdc);
    return 1;
}

// Queued messages first, then a posted quit; a loop that polls an empty queue too long is
// ended with a quit of its own so that a faulty loop cannot hang the test.
BOOL WINAPI PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage)
{
    Record("PeekMessageA", hwnd, filterMin, filterMax, removeMessage);
    fake::State& state = Get();
    int poll = state.polls++;
    if (state.onPeek)
        state.onPeek(poll);

    if (!state.messages.empty())
    {
        *msg = state.messages.front();
        state.messages.pop_front();
        return TRUE;
    }
    // An ended process takes nothing more; the quit only ends the test's run.
    if (state.processEnded)
    {
        *msg = MSG();
        msg->message = WM_QUIT;
        return TRUE;
    }
    if (state.quitPosted || ++state.idlePolls > state.idleLimit)
    {
        state.idleLimitReached = !state.quitPosted;
        state.quitPosted = false;
        *msg = MSG();
        msg->message = WM_QUIT;
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG* msg)
{
    Record("TranslateMessage", msg->hwnd, msg->message, msg->wParam, msg->lParam);
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg)
{
    Record("DispatchMessageA", msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (!IsLive(msg->hwnd))
        return 0;
    return fake::FindWindow(msg->hwnd)->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void WINAPI PostQuitMessage(int exitCode)
{
    Record("PostQuitMessage", exitCode);
    Get().quitPosted = true;
}

// The system menu's modal loop, entered from the keyboard: it takes the queued input itself
// until Esc leaves the menu mode (F1 becomes WM_HELP there, every other key is the menu's); with
// the queue empty the user is taken to press Esc next. Nothing else runs meanwhile.
static void RunMenuLoop()
{
    fake::State& state = Get();
    ++state.menuLoops;
    while (!state.messages.empty())
    {
        MSG msg = state.messages.front();
        state.messages.pop_front();
        ++state.messagesTakenByMenu;
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)
            return;
    }
}

static const WPARAM kSystemCommandMask = 0xFFF0;

// What the system's default handling does with the messages the fake models; every other
// message has the scripted result.
LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Record("DefWindowProcA", hwnd, message, wParam, lParam);
    const fake::Window* window = fake::FindWindow(hwnd);
    if (message == WM_SYSCOMMAND && window && window->alive)
    {
        WPARAM command = wParam & kSystemCommandMask;
        if (command == SC_KEYMENU && (window->style & WS_SYSMENU) != 0)
            RunMenuLoop();
        else if (command == SC_RESTORE && window->minimised)
            Restore(hwnd, true);
        return 0;
    }
    // A tap of Alt or F10 alone asks for the menu with no character; Alt with a key names it.
    if (message == WM_SYSKEYUP && (wParam == VK_MENU || wParam == VK_F10))
        return Send(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
    if (message == WM_SYSCHAR)
        return Send(hwnd, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    return Get().defWindowProcResult;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect)
{
    Record("ValidateRect", hwnd, rect);
    return TRUE;
}

SHORT WINAPI GetAsyncKeyState(int key)
{
    Record("GetAsyncKeyState", key);
    return Get().asyncKeyState[key & 0xFF];
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    Record("MessageBoxA", owner, text, caption, type);
    fake::State& state = Get();
    int answer = state.defaultAnswer;
    if (!state.messageBoxAnswers.empty())
    {
        answer = state.messageBoxAnswers.front();
        state.messageBoxAnswers.pop_front();
    }
    state.messageBoxes.push_back(
        fake::MessageBoxShown{owner, text, caption, type, answer, fake::LiveWindowCount(), state.displayChanged});
    return answer;
}

// Tells every live window of a new display size, when it is new.
static void SetDisplaySize(int width, int height)
{
    fake::State& state = Get();
    if (state.displayWidth == width && state.displayHeight == height)
        return;
    state.displayWidth = width;
    state.displayHeight = height;
    if (!state.sendDisplayChange)
        return;
    for (HWND hwnd : LiveWindows())
        fake::FindWindow(hwnd)->proc(hwnd, WM_DISPLAYCHANGE, 32, MAKELONG(width, height));
}

// Sets the display to a size, noting first whether that leaves the registry's.
static void SwitchDisplay(int width, int height)
{
    fake::State& state = Get();
    state.displayChanged = width != state.registryWidth || height != state.registryHeight;
    SetDisplaySize(width, height);
}

LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags)
{
    Record("ChangeDisplaySettingsA", mode, flags);
    fake::State& state = Get();
    if (!mode)
    {
        if (state.devicesLostForWaits > 0)
            return DISP_CHANGE_SUCCESSFUL;
        if (state.registryOverwritten)
            SwitchDisplay(state.overwrittenWidth, state.overwrittenHeight);
        else
            SwitchDisplay(state.registryWidth, state.registryHeight);
        return DISP_CHANGE_SUCCESSFUL;
    }
    state.lastDisplayMode = *mode;
    LONG result = ShouldFail("ChangeDisplaySettingsA") ? DISP_CHANGE_FAILED : state.displayChangeResult;
    if (state.otherDesktop || state.devicesLostForWaits > 0)
        result = DISP_CHANGE_FAILED;
    if (result == DISP_CHANGE_SUCCESSFUL)
        SwitchDisplay(state.takenWidth ? state.takenWidth : static_cast<int>(mode->dmPelsWidth),
                      state.takenHeight ? state.takenHeight : static_cast<int>(mode->dmPelsHeight));
    if (state.onModeChange)
    {
        std::function<void()> reaction = std::move(state.onModeChange);
        state.onModeChange = nullptr;
        reaction();
    }
    return result;
}

// Only the present mode is asked for; its depth and rate are the registry mode's.
BOOL WINAPI EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNumber, DEVMODEA* mode)
{
    Record("EnumDisplaySettingsA", deviceName, modeNumber, mode);
    fake::State& state = Get();
    if (state.devicesLostForWaits > 0 || ShouldFail("EnumDisplaySettingsA") || modeNumber != ENUM_CURRENT_SETTINGS ||
        mode->dmSize != sizeof(DEVMODEA))
        return FALSE;
    mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    mode->dmBitsPerPel = 32;
    mode->dmPelsWidth = static_cast<DWORD>(state.displayWidth);
    mode->dmPelsHeight = static_cast<DWORD>(state.displayHeight);
    mode->dmDisplayFrequency = 60;
    return TRUE;
}

namespace fake
{

// Not recorded, here and below: the program did not make these calls.
void OverwriteRegistryMode()
{
    State& state = Get();
    state.registryOverwritten = true;
    state.overwrittenWidth = state.displayWidth;
    state.overwrittenHeight = state.displayHeight;
}

void LoseDisplayDevices(int waits)
{
    Get().devicesLostForWaits = waits;
}

void DropDisplayMode()
{
    State& state = Get();
    state.displayChanged = false;
    SetDisplaySize(state.registryWidth, state.registryHeight);
}

// The mode is dropped before the switch completes, so the program's answer is refused.
void SwitchDesktop()
{
    Get().otherDesktop = true;
    DropDisplayMode();
}

void ReturnFromDesktop()
{
    Get().otherDesktop = false;
}

void OtherProgramActivates()
{
    Deactivate();
}

void ClickTaskbarButton()
{
    HWND hwnd = LiveWindow();
    if (!hwnd)
        return;
    if (FindWindow(hwnd)->minimised)
        Restore(hwnd, true);
    else
        Activate(hwnd);
}

void ActivateMinimised()
{
    HWND hwnd = LiveWindow();
    if (hwnd)
        Activate(hwnd);
}

void WindowManagerRestores()
{
    HWND hwnd = LiveWindow();
    if (!hwnd || !FindWindow(hwnd)->minimised)
        return;
    Activate(hwnd);
    Send(hwnd, WM_SYSCOMMAND, SC_RESTORE);
}

void ActivateFromAnotherThread()
{
    State& state = Get();
    HWND hwnd = LiveWindow();
    if (!hwnd || state.foreground == hwnd)
        return;
    state.foreground = hwnd;
    MSG activate = {};
    activate.hwnd = hwnd;
    activate.message = WM_ACTIVATE;
    activate.wParam = static_cast<WPARAM>(MAKELONG(WA_ACTIVE, FindWindow(hwnd)->minimised ? 1 : 0));
    MSG activateApp = activate;
    activateApp.message = WM_ACTIVATEAPP;
    activateApp.wParam = TRUE;
    state.messages.push_front(activate);
    state.messages.push_front(activateApp);
}

void EndSession()
{
    State& state = Get();
    std::vector<HWND> live = LiveWindows();
    bool agreed = true;
    for (HWND hwnd : live)
        agreed = Send(hwnd, WM_QUERYENDSESSION, 0) != 0 && agreed;
    for (HWND hwnd : live)
        if (IsLive(hwnd))
            Send(hwnd, WM_ENDSESSION, agreed ? TRUE : FALSE);
    state.endSessionAnsweredYes = agreed;
    if (!agreed)
        return;
    state.sessionEnded = true;
    NoteProcessEnd();
}

void NoteProcessEnd()
{
    State& state = Get();
    if (state.processEnded)
        return;
    state.processEnded = true;
    state.displayChangedAtEnd = state.displayChanged;
    state.executionStateAtEnd = state.executionState;
    state.liveWindowsAtEnd = LiveWindowCount();
}

void RestoredBehind()
{
    HWND hwnd = LiveWindow();
    if (!hwnd || !FindWindow(hwnd)->minimised)
        return;
    Restore(hwnd, false);
}

void UserMinimises()
{
    HWND hwnd = LiveWindow();
    if (!hwnd || FindWindow(hwnd)->minimised)
        return;
    Minimise(hwnd);
}

} // namespace fake

int WINAPI ShowCursor(BOOL show)
{
    Record("ShowCursor", show);
    fake::State& state = Get();
    state.cursorCount += show ? 1 : -1;
    return state.cursorCount;
}
