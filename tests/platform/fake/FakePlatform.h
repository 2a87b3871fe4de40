// The recording fake behind the test stand-in of the platform. Every platform call the
// program makes is recorded with its arguments, in order; tests script the answers (message
// boxes, queued messages, key state, ticks, failures) and read back what the program did.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace fake
{

// One platform call: its name ("CreateWindowExA", "IDirect3DDevice9::Clear") and arguments,
// each formatted by Format below.
struct Call
{
    std::string name;
    std::vector<std::string> args;
    // The message the system was sending to the program's window procedure when the call was
    // made (0: none), as an X driver under Wine that handles the event behind it.
    UINT during = 0;
};

// A message box as the user saw it, with what was on the screen at that moment.
struct MessageBoxShown
{
    HWND owner;
    std::string text;
    std::string title;
    UINT type;
    int answer;
    int liveWindows;
    bool displayChanged;
};

struct Window
{
    HWND hwnd;
    std::string className;
    std::string caption;
    DWORD exStyle;
    DWORD style;
    int x;
    int y;
    int width;
    int height;
    HINSTANCE instance;
    WNDPROC proc;
    bool alive;
    bool minimised;
};

struct Failure
{
    int succeedFirst;
    int seen;
};

struct State
{
    // What the program did.
    std::vector<Call> calls;
    std::vector<MessageBoxShown> messageBoxes;
    std::vector<Window> windows;

    // Scripted answers.
    std::deque<int> messageBoxAnswers;
    int defaultAnswer = IDOK;
    // What DefWindowProcA returns, so that a test can tell its result was passed on.
    LRESULT defWindowProcResult = 0;
    std::deque<MSG> messages;
    std::function<void(int poll)> onPeek;
    int idleLimit = 1000;
    std::deque<DWORD> tickScript;
    DWORD tick = 1000;
    SHORT asyncKeyState[256] = {};
    LONG displayChangeResult = DISP_CHANGE_SUCCESSFUL;
    bool sendSizeOnCreate = true;
    int pixelFormatIndex = 7;
    std::map<std::string, Failure> failures;
    // Results of the device's Present and TestCooperativeLevel, one per call; S_OK once used up.
    std::deque<HRESULT> presentResults;
    std::deque<HRESULT> cooperativeLevels;
    // Results of Reset, one per call, before the failures set with Fail.
    std::deque<HRESULT> resetResults;
    // Results of CreateDevice, one per call, likewise (D3DERR_NOTAVAILABLE while the adapter
    // recovers); a failure set with Fail answers D3DERR_INVALIDCALL.
    std::deque<HRESULT> createDeviceResults;
    // The display's mode when no program has changed it, and whether a change of mode is
    // sent to the live windows as WM_DISPLAYCHANGE, as the system does.
    int registryWidth = 1024;
    int registryHeight = 768;
    // Wine wrote another mode in the registry's place (OverwriteRegistryMode): the restore
    // sets this one.
    bool registryOverwritten = false;
    int overwrittenWidth = 0;
    int overwrittenHeight = 0;
    bool sendDisplayChange = true;
    // A display that takes every mode at this size instead of the one asked for (0: as asked).
    int takenWidth = 0;
    int takenHeight = 0;
    // Wine has lost its display devices (LoseDisplayDevices) for this many more of the
    // program's waits; meanwhile Direct3DCreate9 gives no object at all, as Wine 8 does, when set.
    int devicesLostForWaits = 0;
    bool lossFailsDirect3DCreate = false;
    // SetForegroundWindow refused, as when another process had the last input event.
    bool refuseForeground = false;
    // Called inside every ChangeDisplaySettingsA that sets a mode, after the switch (as a
    // message another program's reaction sends while the call runs); cleared before it runs.
    std::function<void()> onModeChange;

    // The Windows timer (TimerModel.cpp), off unless a test turns it on: a clock in
    // microseconds that the waits and the draws move on.
    bool timerModel = false;
    // The model's timer ignores timeBeginPeriod, as for a program that never called it.
    bool ignoreTimerPeriod = false;
    long long clockMicroseconds = 0;
    long long drawMicroseconds = 0;

    // The session ended (EndSession) and the session's answer.
    bool sessionEnded = false;
    bool endSessionAnsweredYes = false;
    // The process ended (ExitProcess, or the session's end), and what the program had left on
    // the system at that moment.
    bool processEnded = false;
    bool displayChangedAtEnd = false;
    EXECUTION_STATE executionStateAtEnd = 0;
    int liveWindowsAtEnd = -1;
    // How often the system's modal menu loop ran inside DefWindowProcA, and the messages it took
    // from the queue meanwhile.
    int menuLoops = 0;
    int messagesTakenByMenu = 0;

    // The platform's own state.
    // The messages the system is sending to the program right now, innermost last.
    std::vector<UINT> sending;
    int polls = 0;
    int idlePolls = 0;
    bool idleLimitReached = false;
    bool quitPosted = false;
    bool classRegistered = false;
    std::string registeredClassName;
    WNDCLASSEXA registeredClass = {};
    int registrations = 0;
    int liveBrushes = 0;
    int cursorCount = 0;
    // The display is not at the registry's size.
    bool displayChanged = false;
    int displayWidth = 1024;
    int displayHeight = 768;
    DEVMODEA lastDisplayMode = {};
    int timerPeriodRequests = 0;
    EXECUTION_STATE executionState = ES_CONTINUOUS;
    // The window with the activation; null while another program's window has it.
    HWND foreground = nullptr;
    // The window with the keyboard focus: set by SetFocus and by a restore with the activation.
    HWND focus = nullptr;
    // Another desktop (lock screen, Ctrl+Alt+Del, an elevation prompt) has the input: every
    // change of mode is refused.
    bool otherDesktop = false;
    PIXELFORMATDESCRIPTOR chosenFormat = {};
    PIXELFORMATDESCRIPTOR setFormat = {};
    const PIXELFORMATDESCRIPTOR* chosenFormatAddress = nullptr;
    const PIXELFORMATDESCRIPTOR* setFormatAddress = nullptr;
    int contextsCreated = 0;
    HGLRC newestContext = nullptr;
    int liveContexts = 0;
    HGLRC currentContext = nullptr;
    int glCallsWithoutContext = 0;
    int liveDirect3D = 0;
    int liveDevices = 0;
    int liveVertexBuffers = 0;
    D3DPRESENT_PARAMETERS presentParameters = {};
    D3DPRESENT_PARAMETERS resetParameters = {};
    std::vector<unsigned char> vertexBufferBytes;
    const IDirect3DVertexBuffer9* newestVertexBuffer = nullptr;
};

State& Get();

// Makes the named call fail once it has succeeded succeedFirst times.
void Fail(const std::string& call, int succeedFirst = 0);

// Queues a message for the newest live window, as PostMessage would.
void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Another program gives the display its registry mode back, as a desktop switch does; the
// live windows are told with WM_DISPLAYCHANGE.
void DropDisplayMode();

// Wine loses the registry mode and writes the display's present one in its place, as two of
// its processes rebuilding their display devices at once do: from then on the restore sets
// that mode.
void OverwriteRegistryMode();

// Wine loses its display devices, as when two of its processes rebuild them at once after a
// mode change, until its next rebuild, which comes after the program has waited (Sleep) this
// many times: meanwhile the present mode cannot be read, every mode asked for is refused, a
// restore of the registry mode changes nothing and says it succeeded, and a Direct3D object
// made lists no adapter and gives no device (Wine 10), or none is made (Wine 8, with
// lossFailsDirect3DCreate).
void LoseDisplayDevices(int waits);

// A switch to the secure desktop: the mode dropped (with WM_DISPLAYCHANGE), then every change
// of mode refused until the input desktop comes back, which sends nothing.
void SwitchDesktop();
void ReturnFromDesktop();

// Another program's window takes the activation: WM_ACTIVATE (WA_INACTIVE), then
// WM_ACTIVATEAPP (FALSE), as the system sends them.
void OtherProgramActivates();

// A click on the taskbar button of the newest live window: restored with the activation when
// minimised, otherwise activated.
void ClickTaskbarButton();

// The newest live window activated while still minimised and left so: the system picks it as
// the next window when the one in front goes (a box answered, another program's window
// destroyed), and restores nothing for it.
void ActivateMinimised();

// The window manager restores the newest live window from minimised, as Wine's X driver passes
// a de-iconify on: the activation while still minimised, then WM_SYSCOMMAND SC_RESTORE, which
// the default handling carries out.
void WindowManagerRestores();

// Another thread hands the activation to the newest live window: the system counts it in front
// at once, and its WM_ACTIVATEAPP and WM_ACTIVATE arrive with the next message it takes, as
// activation messages between input queues do.
void ActivateFromAnotherThread();

// The user ends the session: WM_QUERYENDSESSION to every live window, then WM_ENDSESSION with
// whether all agreed; when they did, the process is ended once the last returns, if it has not
// ended itself already.
void EndSession();

// The process ends here (the first time only): what the program left is noted.
void NoteProcessEnd();

// The user minimises the newest live window (its button, the taskbar): the size, then the
// activation handed to another program's window.
void UserMinimises();

// The newest live window restored from minimised without the activation, as when the user
// undoes a minimise of all windows while another program keeps the focus.
void RestoredBehind();

// The Windows timer's model: the tick counter, a wait, and the time a frame's draw takes.
DWORD ModelTickCount();
void ModelSleep(DWORD milliseconds);
void ModelDraw();

// The newest window that has not been destroyed, or null.
HWND LiveWindow();
const Window* FindWindow(HWND hwnd);
int LiveWindowCount();

// Queries of the record.
std::vector<std::string> Names();
std::vector<std::string> NamesSince(size_t mark);
size_t Mark();
int Count(const std::string& name);
// How many calls of that name had these arguments (as Args writes them).
int Count(const std::string& name, const std::vector<std::string>& args);
int CountSince(size_t mark, const std::string& name);
// Index in the record of the nth call of that name, or -1.
int IndexOf(const std::string& name, int nth = 0);
// The nth call of that name; a call with the name "<missing>" when there is none.
Call Find(const std::string& name, int nth = 0);
// Calls whose name starts with the prefix ("gl", "IDirect3D").
int CountPrefix(const std::string& prefix, size_t mark = 0);
// Calls since the mark that pass the filter.
int CountIf(size_t mark, const std::function<bool(const std::string& name)>& filter);

// Which interface a recorded call belongs to: OpenGL with WGL, GLU and the pixel-format
// calls of GDI, or Direct3D 9.
bool IsOpenGLCall(const std::string& name);
bool IsDirect3DCall(const std::string& name);

// Formatting shared by the record and the tests' expectations.
std::string FormatText(const char* text);
std::string FormatPointer(const void* pointer);
std::string FormatFloat(float value);
std::string FormatDouble(double value);

template <typename T> std::string Format(const T& value)
{
    if constexpr (std::is_same_v<T, std::string>)
        return value;
    else if constexpr (std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>)
        return FormatText(value);
    else if constexpr (std::is_same_v<T, float>)
        return FormatFloat(value);
    else if constexpr (std::is_same_v<T, double>)
        return FormatDouble(value);
    else if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(value));
    else if constexpr (std::is_integral_v<T>)
        return std::to_string(value);
    else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return FormatPointer(value);
    else
        static_assert(sizeof(T) == 0, "no format for this argument type");
}

template <typename... T> std::vector<std::string> Args(const T&... values)
{
    return std::vector<std::string>{Format(values)...};
}

// Used by the fake's calls: records one and tells whether it is to fail.
template <typename... T> void Record(const std::string& name, const T&... values)
{
    State& state = Get();
    state.calls.push_back(Call{name, Args(values...), state.sending.empty() ? 0u : state.sending.back()});
}
bool ShouldFail(const std::string& name);

} // namespace fake
