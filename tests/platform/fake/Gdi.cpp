#include "FakePlatform.h"

using fake::Get;
using fake::Record;
using fake::ShouldFail;

static const uintptr_t kFirstBrush = 0x4000;
static const uintptr_t kFirstContext = 0x3000;

HBRUSH WINAPI CreateSolidBrush(COLORREF colour)
{
    Record("CreateSolidBrush", colour);
    fake::State& state = Get();
    ++state.liveBrushes;
    return reinterpret_cast<HBRUSH>(kFirstBrush + state.registrations);
}

int WINAPI ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* format)
{
    Record("ChoosePixelFormat", hdc, format);
    fake::State& state = Get();
    state.chosenFormat = *format;
    state.chosenFormatAddress = format;
    return ShouldFail("ChoosePixelFormat") ? 0 : state.pixelFormatIndex;
}

BOOL WINAPI SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR* descriptor)
{
    Record("SetPixelFormat", hdc, format, descriptor);
    fake::State& state = Get();
    state.setFormat = *descriptor;
    state.setFormatAddress = descriptor;
    return ShouldFail("SetPixelFormat") ? FALSE : TRUE;
}

BOOL WINAPI SwapBuffers(HDC hdc)
{
    Record("SwapBuffers", hdc);
    fake::ModelDraw();
    return TRUE;
}

HGLRC WINAPI wglCreateContext(HDC hdc)
{
    Record("wglCreateContext", hdc);
    fake::State& state = Get();
    if (ShouldFail("wglCreateContext"))
        return nullptr;
    ++state.liveContexts;
    state.newestContext = reinterpret_cast<HGLRC>(kFirstContext + ++state.contextsCreated);
    return state.newestContext;
}

BOOL WINAPI wglMakeCurrent(HDC hdc, HGLRC hglrc)
{
    Record("wglMakeCurrent", hdc, hglrc);
    if (ShouldFail("wglMakeCurrent"))
        return FALSE;
    Get().currentContext = hglrc;
    return TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC hglrc)
{
    Record("wglDeleteContext", hglrc);
    fake::State& state = Get();
    if (!hglrc)
        return FALSE;
    --state.liveContexts;
    if (state.currentContext == hglrc)
        state.currentContext = nullptr;
    return TRUE;
}
