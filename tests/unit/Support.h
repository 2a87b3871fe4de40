// Helpers shared by the unit tests: scripting a run of the program against the fake and
// spelling the texts it must show.
#pragma once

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

} // namespace support
