#pragma once

#include <windows.h>

// Measures one frame against the system tick counter and sleeps out the rest.
class FrameTimer
{
public:
    FrameTimer();
    ~FrameTimer();

    void Start();
    DWORD Elapsed() const;
    static void Wait(DWORD milliseconds);

private:
    DWORD start;
};
