#pragma once

#include <windows.h>

// Wine: two of its processes rebuilding their display devices at once after a mode change leave
// them lost for a moment (the mode unreadable, every change refused, a restore that does nothing
// yet succeeds, a Direct3D object without an adapter). What the loss spoils is asked for again,
// this often and this many milliseconds apart, before the failure counts.
// Measured: docs/wine-notes.md, "The Wine faults the program waits out".
const int kDisplayLossTries = 20;
const DWORD kDisplayLossWait = 50;

// True once attempt() succeeds; between tries, waits and calls again() (what the next try needs
// first). False when the last try failed too.
template <typename Attempt, typename Again> bool WaitOutDisplayLoss(Attempt attempt, Again again)
{
    for (int tried = 1; !attempt(); ++tried)
    {
        if (tried == kDisplayLossTries)
            return false;
        Sleep(kDisplayLossWait);
        again();
    }
    return true;
}
