#include "FakePlatform.h"

using fake::Get;
using fake::Record;

static const uintptr_t kModuleHandle = 0x400000;

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    Record("GetModuleHandleA", moduleName);
    return reinterpret_cast<HMODULE>(kModuleHandle);
}

// Scripted ticks first; after them the counter stands still except for Sleep.
DWORD WINAPI GetTickCount(void)
{
    Record("GetTickCount");
    fake::State& state = Get();
    if (!state.tickScript.empty())
    {
        state.tick = state.tickScript.front();
        state.tickScript.pop_front();
    }
    return state.tick;
}

void WINAPI Sleep(DWORD milliseconds)
{
    Record("Sleep", milliseconds);
    Get().tick += milliseconds;
}
