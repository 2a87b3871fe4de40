#include <windows.h>

#include "app/Application.h"

// The program takes no arguments; its exit code is always 0.
int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/)
{
    Application::Instance()->Run();
    return 0;
}
