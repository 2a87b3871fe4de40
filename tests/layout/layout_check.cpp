// Compiled with the real Windows headers: the records the program fills must have the
// sizes a 32-bit Windows expects.
#include <windows.h>

#include "render/D3DRenderer.h"

#if !defined(_WIN64)
static_assert(sizeof(WNDCLASSEXA) == 48, "WNDCLASSEXA");
static_assert(sizeof(D3DPRESENT_PARAMETERS) == 56, "D3DPRESENT_PARAMETERS");
#endif
static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA");
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "PIXELFORMATDESCRIPTOR");
static_assert(sizeof(ScreenVertex) == 20, "ScreenVertex");
static_assert(kScreenVertexFvf == 0x44, "flexible vertex format");
