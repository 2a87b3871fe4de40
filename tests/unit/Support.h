// Helpers shared by the unit tests: scripting a run of the program against the fake and
// spelling the texts it must show.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "FakePlatform.h"

namespace support
{

// The Windows-1251 bytes of a UTF-8 text, converted independently of how the program spells it.
std::string Cp1251(const std::string& utf8);

// Runs WinMain and returns its result.
int RunProgram();

// Messages the program's window procedure would receive from the system.
void PressKey(WPARAM key);

// The texts of every message box shown, in order.
std::vector<std::string> MessageBoxTexts();

// Steps of a run, each called at its poll of PeekMessageA; it installs itself in the fake, so it
// must outlive the run (a fixture's member does).
class PollScript
{
public:
    PollScript();
    void At(int poll, std::function<void()> step);

private:
    std::map<int, std::function<void()>> steps;
};

// GoogleTest names a row of a table of cases by what the row prints: its `name`. A test
// file brings this in with `using support::operator<<;` in the namespace of its rows, where
// GoogleTest looks for it.
template <typename Row> auto operator<<(std::ostream& os, const Row& row) -> decltype(os << row.name)
{
    return os << row.name;
}

} // namespace support
