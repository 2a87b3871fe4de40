#include "FakePlatform.h"

using fake::Get;
using fake::Record;

static const uintptr_t kModuleHandle = 0x400000;

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    Record("GetModuleHandleA", moduleName);
    return reinterpret_cast<HMODULE>(kModuleHandle);
}

// Scripted ticks first; after them the counter stands still except for Sleep, unless the
// Windows timer is modelled.
DWORD WINAPI GetTickCount(void)
{
    Record("GetTickCount");
    fake::State& state = Get();
    if (state.timerModel)
        return fake::ModelTickCount();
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
    if (Get().devicesLostForWaits > 0)
        --Get().devicesLostForWaits;
    if (Get().timerModel)
        fake::ModelSleep(milliseconds);
    else
        Get().tick += milliseconds;
}

// Returns the previous requests, as the system does.
EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags)
{
    Record("SetThreadExecutionState", flags);
    fake::State& state = Get();
    EXECUTION_STATE previous = state.executionState;
    state.executionState = flags;
    return previous;
}

// The process ends: nothing the program does after this counts (the fake returns, so the
// program's loop is handed a quit at its next poll).
void WINAPI ExitProcess(UINT exitCode)
{
    Record("ExitProcess", exitCode);
    fake::NoteProcessEnd();
}
