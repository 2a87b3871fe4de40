// What the window and its run look like from the outside: the styles of both modes, the
// names the program registers and shows, and small scripting helpers for whole runs.
#pragma once

#include <string>
#include <vector>

#include "Support.h"

namespace expect
{

// Spelled from the platform's flags here, not taken from the program.
const DWORD kFullscreenStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
const DWORD kFullscreenExStyle = WS_EX_APPWINDOW;
const DWORD kWindowedStyle = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
const DWORD kWindowedExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;

const char kClassName[] = "KestrunHostClass";

inline std::string ErrorTitle()
{
    return support::Cp1251("Ошибка");
}

// The module handle the program is expected to register and create with. Asking for it adds
// a GetModuleHandleA call to the record, so call this after the record has been examined.
inline std::string ModuleHandle()
{
    return fake::Format(GetModuleHandleA(nullptr));
}

// The record's names from the nth call of that name to the end.
inline std::vector<std::string> NamesFrom(const std::string& name, int nth = 0)
{
    int index = fake::IndexOf(name, nth);
    if (index < 0)
        return {"<no " + name + ">"};
    return fake::NamesSince(static_cast<size_t>(index));
}

// Error boxes shown so far (the start-up question and the fullscreen warning are not errors).
inline int ErrorBoxCount()
{
    int count = 0;
    for (const fake::MessageBoxShown& box : fake::Get().messageBoxes)
        count += box.type == MB_ICONERROR ? 1 : 0;
    return count;
}

// Queues a close for whichever window is live at the given poll.
inline void CloseAtPoll(int closePoll)
{
    fake::Get().onPeek = [closePoll](int poll)
    {
        if (poll == closePoll)
            fake::Post(WM_CLOSE);
    };
}

} // namespace expect
