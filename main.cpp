#include <windows.h>

#include "app/Application.h"

// The program takes no arguments; its exit code is always 0.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Application::Instance()->Run();
    return 0;
}
