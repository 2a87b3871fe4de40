#include "app/FrameTimer.h"

FrameTimer::FrameTimer() : start(0)
{
}

FrameTimer::~FrameTimer()
{
}

// Records the tick the frame began at.
void FrameTimer::Start()
{
    start = GetTickCount();
}

// Milliseconds since Start; unsigned, so a wrap of the tick counter still subtracts right.
DWORD FrameTimer::Elapsed() const
{
    return GetTickCount() - start;
}

void FrameTimer::Wait(DWORD milliseconds)
{
    Sleep(milliseconds);
}
