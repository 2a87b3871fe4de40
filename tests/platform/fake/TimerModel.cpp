// The timer of Windows 10 and later, which Wine does not have: the system tick is 15.625 ms,
// GetTickCount moves in whole ticks (15 or 16 ms) whatever resolution was asked for, and
// Sleep wakes on the first timer interrupt at or after its end, one tick apart unless the
// process raised the resolution to 1 ms with timeBeginPeriod.
#include <mmsystem.h>

#include "FakePlatform.h"

using fake::Get;
using fake::Record;

static const long long kMicrosecondsPerMillisecond = 1000;
static const long long kSystemTickMicroseconds = 15625;
static const UINT kFinestPeriod = 1;

namespace fake
{

static long long InterruptMicroseconds()
{
    const State& state = Get();
    if (state.timerPeriodRequests > 0 && !state.ignoreTimerPeriod)
        return kFinestPeriod * kMicrosecondsPerMillisecond;
    return kSystemTickMicroseconds;
}

DWORD ModelTickCount()
{
    long long ticks = Get().clockMicroseconds / kSystemTickMicroseconds;
    return static_cast<DWORD>(ticks * kSystemTickMicroseconds / kMicrosecondsPerMillisecond);
}

void ModelSleep(DWORD milliseconds)
{
    State& state = Get();
    long long end = state.clockMicroseconds + milliseconds * kMicrosecondsPerMillisecond;
    long long interrupt = InterruptMicroseconds();
    state.clockMicroseconds = (end + interrupt - 1) / interrupt * interrupt;
}

void ModelDraw()
{
    State& state = Get();
    if (state.timerModel)
        state.clockMicroseconds += state.drawMicroseconds;
}

} // namespace fake

// Only 1 ms is modelled; the requests nest and must be paired, as on the system.
MMRESULT WINAPI timeBeginPeriod(UINT period)
{
    Record("timeBeginPeriod", period);
    if (period != kFinestPeriod || fake::ShouldFail("timeBeginPeriod"))
        return TIMERR_NOCANDO;
    ++Get().timerPeriodRequests;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT period)
{
    Record("timeEndPeriod", period);
    fake::State& state = Get();
    if (period != kFinestPeriod || state.timerPeriodRequests == 0)
        return TIMERR_NOCANDO;
    --state.timerPeriodRequests;
    return TIMERR_NOERROR;
}
