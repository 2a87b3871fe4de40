// The program's scene and nothing else: one window, one back end, the 16 ms pacing.
//
//     scene.exe opengl|direct3d windowed|fullscreen
//
// Caption "OpenGL: Scene" or "DirectX: Scene". Esc or closing the window ends it
// with exit code 0; a failure is printed on stderr and ends it with exit code 1.
#include <stdio.h>
#include <stdlib.h>

#include "args.h"
#include "baseline.h"

static const char kUsage[] = "usage: scene.exe opengl|direct3d windowed|fullscreen\n";

static bool ParseConfig(int argc, char** argv, Config* config)
{
    if (argc != 3)
        return false;
    bool apiKnown = Is(argv[1], "opengl") || Is(argv[1], "direct3d");
    bool modeKnown = Is(argv[2], "windowed") || Is(argv[2], "fullscreen");
    config->direct3d = Is(argv[1], "direct3d");
    config->fullscreen = Is(argv[2], "fullscreen");
    return apiKnown && modeKnown;
}

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/)
{
    Config config;
    if (!ParseConfig(__argc, __argv, &config))
    {
        fputs(kUsage, stderr);
        return 2;
    }
    char caption[64];
    snprintf(caption, sizeof(caption), "%s: Scene", ApiName(config));
    if (!CreateSceneWindow(config, caption))
        return 1;
    while (!quitAsked)
        Step();
    DestroySceneWindow();
    return 0;
}
