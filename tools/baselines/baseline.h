#pragma once

#include <windows.h>

// The window's outer size and the display mode of fullscreen, as in the program.
const int kWidth = 640;
const int kHeight = 480;
const int kBitsPerPixel = 32;

// One configuration: the back end that draws and how the window is shown.
struct Config
{
    bool direct3d;
    bool fullscreen;
};

// Name of the back end as the program's caption shows it.
const char* ApiName(const Config& config);

// Makes the window and its back end the way one start or toggle of the program does:
// class, display mode, window, device context, back end, show, resize, scene.
// False (reported on stderr) when a step failed; the half-made window is torn down.
bool CreateSceneWindow(const Config& config, const char* caption);

// Releases everything CreateSceneWindow made, in reverse; safe to repeat.
void DestroySceneWindow();

// One frame of the scene through the back end of the current window.
void DrawFrame();

// Handles one pending message, or else draws one frame and sleeps out the rest
// of the 16 ms interval, as the program's main loop does.
void Step();

// Handles every pending message without drawing.
void DrainMessages();

// Set by the window procedure: Esc or a close was asked for; Space was pressed.
extern bool quitAsked;
extern bool spacePressed;

// Prints a failure on stderr and returns false.
bool Fail(const char* what);

// Back ends: start on a window, set the projection, prepare the scene, draw, stop.
bool StartOpenGL(HDC hdc);
void ResizeOpenGL(int width, int height);
void InitOpenGLScene();
void DrawOpenGL();
void StopOpenGL();

// What StopDirect3D leaves unreleased, to model a program that leaks: nothing,
// the IDirect3D9 object (some 90 KB a start), or the whole device with it.
enum Keep
{
    kKeepNothing,
    kKeepDirect3D,
    kKeepDevice
};
extern Keep keep;

bool StartDirect3D(HWND hwnd);
bool InitDirect3DScene();
void DrawDirect3D();
void StopDirect3D();
