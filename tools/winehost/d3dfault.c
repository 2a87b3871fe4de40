/* Test helper: a d3d9.dll put beside a copy of the program under test that
 * passes everything on to the prefix's d3d9 (Wine's own, or DXVK's) but
 * plays one device loss that the driver then gives up, as a Windows driver may:
 *
 *   after FAULT_AFTER presents  Present answers D3DERR_DEVICELOST,
 *   then TestCooperativeLevel   answers D3DERR_DEVICENOTRESET,
 *   then Reset                  answers D3DERR_DRIVERINTERNALERROR,
 *   then CreateDevice           answers D3DERR_NOTAVAILABLE NOT_YET times,
 *                               as while the adapter recovers,
 *
 * in that order; everything else is the prefix's d3d9. It prints a line to standard
 * output at each step and for each device made: device=N, lost=1,
 * notreset=1, reseterror=1, notavailable=N. The program is started with
 * d3d9 loaded native first (WINEDLLOVERRIDES d3d9=n,b).
 */
#define COBJMACROS
#include <windows.h>
#include <d3d9.h>
#include <stdio.h>

#define FAULT_AFTER 30
#define NOT_YET 3

typedef IDirect3D9 *(WINAPI *CreateFunction)(UINT);
typedef HRESULT(STDMETHODCALLTYPE *CreateDeviceFunction)(IDirect3D9 *, UINT, D3DDEVTYPE, HWND, DWORD,
                                                          D3DPRESENT_PARAMETERS *, IDirect3DDevice9 **);
typedef HRESULT(STDMETHODCALLTYPE *PresentFunction)(IDirect3DDevice9 *, const RECT *, const RECT *, HWND,
                                                     const RGNDATA *);
typedef HRESULT(STDMETHODCALLTYPE *TestFunction)(IDirect3DDevice9 *);
typedef HRESULT(STDMETHODCALLTYPE *ResetFunction)(IDirect3DDevice9 *, D3DPRESENT_PARAMETERS *);

enum Step { PRESENTING, LOST, NOT_RESET, GIVEN_UP };

static CreateFunction real_create;
static CreateDeviceFunction real_create_device;
static PresentFunction real_present;
static TestFunction real_test;
static ResetFunction real_reset;
static enum Step step = PRESENTING;
static int presents;
static int devices;
static int refusals;

static void say(const char *line)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)lstrlenA(line), &written, NULL);
}

/* The vtables are the prefix d3d9's, read-only and shared by every object of
 * the kind: patched in place (DXVK crashes at the Release of an object whose
 * vtable was swapped for one of ours). */
static void patch(void **entry, void *hook, void **real)
{
    DWORD old;
    if (*entry == hook) return;
    *real = *entry;
    VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old);
    *entry = hook;
    VirtualProtect(entry, sizeof *entry, old, &old);
}

static HRESULT STDMETHODCALLTYPE present(IDirect3DDevice9 *device, const RECT *source, const RECT *dest,
                                         HWND window, const RGNDATA *dirty)
{
    if (step == PRESENTING && ++presents > FAULT_AFTER) {
        step = LOST;
        say("lost=1\n");
        return D3DERR_DEVICELOST;
    }
    return real_present(device, source, dest, window, dirty);
}

static HRESULT STDMETHODCALLTYPE test_level(IDirect3DDevice9 *device)
{
    if (step == LOST) {
        step = NOT_RESET;
        say("notreset=1\n");
        return D3DERR_DEVICENOTRESET;
    }
    return real_test(device);
}

static HRESULT STDMETHODCALLTYPE reset(IDirect3DDevice9 *device, D3DPRESENT_PARAMETERS *parameters)
{
    if (step == NOT_RESET) {
        step = GIVEN_UP;
        say("reseterror=1\n");
        return D3DERR_DRIVERINTERNALERROR;
    }
    return real_reset(device, parameters);
}

static HRESULT STDMETHODCALLTYPE create_device(IDirect3D9 *d3d, UINT adapter, D3DDEVTYPE type, HWND window,
                                               DWORD flags, D3DPRESENT_PARAMETERS *parameters,
                                               IDirect3DDevice9 **device)
{
    if (step == GIVEN_UP && refusals < NOT_YET) {
        char line[32];
        snprintf(line, sizeof line, "notavailable=%d\n", ++refusals);
        say(line);
        *device = NULL;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT made = real_create_device(d3d, adapter, type, window, flags, parameters, device);
    if (SUCCEEDED(made)) {
        char line[32];
        IDirect3DDevice9Vtbl *vtbl = (*device)->lpVtbl;
        patch((void **)&vtbl->Present, (void *)present, (void **)&real_present);
        patch((void **)&vtbl->TestCooperativeLevel, (void *)test_level, (void **)&real_test);
        patch((void **)&vtbl->Reset, (void *)reset, (void **)&real_reset);
        snprintf(line, sizeof line, "device=%d\n", ++devices);
        say(line);
    }
    return made;
}

__declspec(dllexport) IDirect3D9 *WINAPI Direct3DCreate9(UINT version)
{
    if (!real_create) {
        char path[MAX_PATH];
        GetSystemDirectoryA(path, sizeof path);
        lstrcatA(path, "\\d3d9.dll");
        HMODULE wine_d3d9 = LoadLibraryA(path);
        if (!wine_d3d9) return NULL;
        real_create = (CreateFunction)(void *)GetProcAddress(wine_d3d9, "Direct3DCreate9");
        if (!real_create) return NULL;
    }
    IDirect3D9 *d3d = real_create(version);
    if (d3d)
        patch((void **)&d3d->lpVtbl->CreateDevice, (void *)create_device, (void **)&real_create_device);
    return d3d;
}
