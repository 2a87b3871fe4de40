#include "app/Application.h"

#include <mmsystem.h>

#include "app/FrameTimer.h"
#include "render/Renderer.h"

// Запустить приложение в полноэкранном режиме?
static const char kStartupQuestion[] =
    "\xC7\xE0\xEF\xF3\xF1\xF2\xE8\xF2\xFC \xEF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xE5 \xE2 "
    "\xEF\xEE\xEB\xED\xEE\xFD\xEA\xF0\xE0\xED\xED\xEE\xEC \xF0\xE5\xE6\xE8\xEC\xE5?";
// Выбор режима окна
static const char kStartupTitle[] = "\xC2\xFB\xE1\xEE\xF0 \xF0\xE5\xE6\xE8\xEC\xE0 \xEE\xEA\xED\xE0";
// Ошибка
const char kErrorTitle[] = "\xCE\xF8\xE8\xE1\xEA\xE0";

// Sleep wakes on the system tick, 15.625 ms, unless the process asks for this resolution;
// the frame interval is 16 ms.
static const UINT kTimerResolution = 1;

static Application application;

Application* Application::Instance()
{
    return &application;
}

Application::Application()
    : className("KestrunHostClass"),
      caption("Marrowlight"),
      openglName("OpenGL"),
      direct3dName("DirectX"),
      width(640),
      height(480),
      bitsPerPixel(32),
      windowClass(),
      hwnd(NULL),
      hdc(NULL),
      fullscreen(true),
      timer(NULL),
      framesPerSecond(60),
      api(API_OPENGL),
      displayGivenBack(false),
      askingForMode(false),
      modeLost(false),
      modeTriedAt(0),
      comingBack(false),
      displayKeptOn(false),
      desktopMode(),
      desktopModeKnown(false),
      frontSeen(false),
      escapeFromBefore(false)
{
    timer = new FrameTimer;
}

// Run deletes the timer before static destruction reaches us.
Application::~Application()
{
}

int Application::Run()
{
    bool timerRaised = timeBeginPeriod(kTimerResolution) == TIMERR_NOERROR;
    AskForFullscreen();
    if (CreateMainWindow())
        MainLoop();
    if (timer)
    {
        delete timer;
        timer = NULL;
    }
    // A refusal to end it leaves nothing to do: the resolution goes with the process.
    if (timerRaised)
        static_cast<void>(timeEndPeriod(kTimerResolution));
    return 0;
}

// Only an explicit No starts windowed; any other answer keeps fullscreen.
void Application::AskForFullscreen()
{
    if (MessageBoxA(NULL, kStartupQuestion, kStartupTitle, MB_ICONQUESTION | MB_YESNO) == IDNO)
        fullscreen = false;
}

// The session is ending, and the system ends the process once this returns: the display and
// the display request are given back first, as Esc does. Then the program ends itself with its
// own exit code: Wine killed a process still on its way out (exit -9 after a Direct3D device).
// What Run would free after the loop goes with the process.
void Application::EndSession()
{
    DestroyMainWindow();
    ExitProcess(0);
}

// Tears everything down first, so the box is seen on the restored desktop.
bool Application::FatalError(const Text& text)
{
    DestroyMainWindow();
    MessageBoxA(NULL, text.c_str(), kErrorTitle, MB_ICONERROR);
    return false;
}
