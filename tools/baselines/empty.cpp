// A program that does nothing: what the compiler and the static runtime alone add to
// an exe built with the program's options, for the size comparison.
#include <windows.h>

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/)
{
    return 0;
}
