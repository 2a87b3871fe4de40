// Only what a toggle of the program does: release the window and its back end and
// make them again, COUNT times, with one frame drawn in each.
//
//     recreate.exe API MODE COUNT [every K] [keep direct3d|device]
//
// API opengl | direct3d | alternate (each re-creation switches, as F2 does);
// MODE windowed | fullscreen | alternate (each switches, with the display change,
// as F1 does). With both alternating, re-creations switch the mode and the API in
// turn, like F1, F2, F1, F2. The first window is OpenGL (unless API is direct3d)
// and windowed (unless MODE is fullscreen).
//
// After each re-creation it prints "recreated N" on stdout (flushed) and the
// caption is "OpenGL: Recreate N" or "DirectX: Recreate N" (0 for the first
// window). With "every K" it stops after the first window and after every K-th
// re-creation, drawing the scene with the 16 ms pacing, until Space is pressed.
// After the last one it prints "done N" and keeps drawing until Esc or a close,
// which also end the loop early. Exit code 0, or 1 after a failure (on stderr).
// "keep" leaves the IDirect3D9 object or the whole device unreleased at each
// Direct3D teardown: a program that leaks, for the memory verdict to catch.
#include <stdio.h>
#include <stdlib.h>

#include "args.h"
#include "baseline.h"

static const char kUsage[] =
    "usage: recreate.exe opengl|direct3d|alternate windowed|fullscreen|alternate COUNT "
    "[every K] [keep direct3d|device]\n";

struct Plan
{
    Config first;
    bool switchApi;
    bool switchMode;
    long count;
    long every;
};

static bool ParseCount(const char* text, long* value)
{
    char* end = NULL;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && *value >= 0;
}

// One "every K" or "keep WHAT" pair of the options after COUNT.
static bool ParseOption(const char* name, const char* value, Plan* plan)
{
    if (Is(name, "every"))
        return ParseCount(value, &plan->every) && plan->every > 0;
    if (Is(name, "keep") && Is(value, "direct3d"))
        keep = kKeepDirect3D;
    else if (Is(name, "keep") && Is(value, "device"))
        keep = kKeepDevice;
    else
        return false;
    return true;
}

static bool ParsePlan(int argc, char** argv, Plan* plan)
{
    if (argc < 4 || argc % 2 != 0)
        return false;
    bool apiKnown = Is(argv[1], "opengl") || Is(argv[1], "direct3d") || Is(argv[1], "alternate");
    bool modeKnown = Is(argv[2], "windowed") || Is(argv[2], "fullscreen") || Is(argv[2], "alternate");
    plan->first.direct3d = Is(argv[1], "direct3d");
    plan->first.fullscreen = Is(argv[2], "fullscreen");
    plan->switchApi = Is(argv[1], "alternate");
    plan->switchMode = Is(argv[2], "alternate");
    plan->every = 0;
    for (int i = 4; i < argc; i += 2)
        if (!ParseOption(argv[i], argv[i + 1], plan))
            return false;
    return apiKnown && modeKnown && ParseCount(argv[3], &plan->count);
}

// The configuration of re-creation n (1, 2, ...) after `previous`, as the keys would make it.
static Config Next(const Plan& plan, const Config& previous, long n)
{
    Config next = previous;
    bool modeTurn = plan.switchMode && (!plan.switchApi || n % 2 == 1);
    bool apiTurn = plan.switchApi && (!plan.switchMode || n % 2 == 0);
    if (modeTurn)
        next.fullscreen = !next.fullscreen;
    if (apiTurn)
        next.direct3d = !next.direct3d;
    return next;
}

static bool Create(const Config& config, long n)
{
    char caption[64];
    snprintf(caption, sizeof(caption), "%s: Recreate %ld", ApiName(config), n);
    if (!CreateSceneWindow(config, caption))
        return false;
    DrainMessages();
    DrawFrame();
    printf("recreated %ld\n", n);
    fflush(stdout);
    return true;
}

// Draws paced frames until Space (when `untilSpace`) or Esc or a close.
static void Hold(bool untilSpace)
{
    spacePressed = false;
    while (!quitAsked && !(untilSpace && spacePressed))
        Step();
}

static bool IsCheckpoint(const Plan& plan, long n)
{
    return plan.every > 0 && n % plan.every == 0;
}

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/)
{
    Plan plan;
    if (!ParsePlan(__argc, __argv, &plan))
    {
        fputs(kUsage, stderr);
        return 2;
    }
    Config config = plan.first;
    if (!Create(config, 0))
        return 1;
    long made = 0;
    while (made < plan.count && !quitAsked)
    {
        if (IsCheckpoint(plan, made))
            Hold(true);
        if (quitAsked)
            break;
        DestroySceneWindow();
        ++made;
        config = Next(plan, config, made);
        if (!Create(config, made))
            return 1;
    }
    printf("done %ld\n", made);
    fflush(stdout);
    Hold(false);
    DestroySceneWindow();
    return 0;
}
