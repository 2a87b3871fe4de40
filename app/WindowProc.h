#pragma once

#include <windows.h>

// Virtual-key codes the key table can hold; larger codes are ignored.
const unsigned kKeyCount = 256;

// Key-down state by virtual-key code, set by the window procedure, consumed by the main loop.
extern bool keys[kKeyCount];

// False exactly while the window is minimised.
extern bool active;

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
