#pragma once

#include <windows.h>

// Draws the scene with OpenGL 1.1 through a WGL context on the window's own device context.
class GLRenderer
{
public:
    static GLRenderer* Instance();

    bool Init();
    void Shutdown();
    static void InitScene();
    void Resize(int width, int height, float fieldOfView);
    void Draw();

private:
    HDC hdc = NULL;
    HGLRC hglrc = NULL;
};
