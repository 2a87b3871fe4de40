#pragma once

#include <windows.h>

#include <string>

class FrameTimer;

// Texts are Windows-1251 byte strings, handed to the A entry points as they are.
typedef std::string Text;

// Title of every error box, and of the warning that offers windowed mode.
extern const char kErrorTitle[];

// Vertical field of view, in degrees, of every resize the shell asks for.
const float kFieldOfView = 45.0f;

// The program's one window: its texts, display mode, handles, mode flags and timer.
class Application
{
public:
    static Application* Instance();

    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    HWND GetHwnd() const { return hwnd; }
    HDC GetHdc() const { return hdc; }

    int Run();
    int MainLoop();
    bool FatalError(const Text& text);

    bool CreateMainWindow();
    void DestroyMainWindow();

    void OnActivate(bool activated);
    void OnActivateApp(bool activated);
    void OnRestored();
    void OnDisplayChange(int displayWidth, int displayHeight);
    void EndSession();
    void KeepDisplayOn(bool on);
    bool IsEscapeFor(const MSG& msg);

private:
    void AskForFullscreen();
    bool DrawFrame();
    bool HandleToggles();

    bool RegisterWindowClass();
    bool EnterFullscreen();
    Text ComposeCaption() const;

    void KeepDesktopMode();
    bool SetDisplayMode();
    void TakeDisplayMode();
    void RetryDisplayMode();
    void GiveDisplayBack();
    void StepAside();
    void LetGoOfTheMonitor();
    void ComeBackIfRestored();
    void ComeBack();
    void FinishComingBack();

    Text className;
    Text caption;
    Text openglName;
    Text direct3dName;
    int width;
    int height;
    int bitsPerPixel;
    WNDCLASSEXA windowClass;
    HWND hwnd;
    HDC hdc;
    bool fullscreen;
    FrameTimer* timer;
    int framesPerSecond;
    int api;
    // The program gave the display its own mode back (teardown, loss of the activation), so
    // the display changes that follow are its own doing.
    bool displayGivenBack;
    // Set while the program's own mode request runs: the display change it causes is sent from
    // inside it and is not answered.
    bool askingForMode;
    // The display is not at the window's mode although the program is in front (a refusal,
    // a desktop switch): asked again every kModeRetryInterval from modeTriedAt.
    bool modeLost;
    DWORD modeTriedAt;
    // Restored after a step aside, the mode and the place still to be taken.
    bool comingBack;
    // The display requirement asked for while the window is shown.
    bool displayKeptOn;
    // The display's mode before the program took it, read at each fullscreen creation: set
    // when the system's own restore leaves the program's mode on the display.
    DEVMODEA desktopMode;
    bool desktopModeKnown;
    // Our window has been in front since the last message taken or activation seen, and Esc
    // was already down when it came there: that press is not ours until Esc is up again.
    bool frontSeen;
    bool escapeFromBefore;
};
