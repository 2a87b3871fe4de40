// Test stand-in: the Direct3D 9 interfaces, records and values the program uses. The
// interfaces carry only the methods it calls; the recording fake implements them. Program and
// fake are both built against this header, so its slots need not match the real vtables.
#pragma once

#include <windows.h>

// Declares a chain of abstract interfaces through which a program reaches the graphics device.
// Direct3DCreate9 returns the root object, its CreateDevice hands back a device through an out
// pointer, and the device's CreateVertexBuffer hands back a buffer the same way. Each object is
// given up through its own Release. Most calls report through an HRESULT, where a negative value
// is a failure.
typedef DWORD D3DCOLOR;

#define D3DADAPTER_DEFAULT 0
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
// Combined as 0x044, these describe a vertex already in screen space: four floats (x, y, z, rhw)
// and then a 32-bit colour, so the stride is 16 + 4 = 20 bytes.
#define D3DFVF_XYZRHW 0x004
#define D3DFVF_DIFFUSE 0x040
#define D3DCLEAR_TARGET 0x00000001L
#define D3DCLEAR_ZBUFFER 0x00000002L
// The cast to a signed 32-bit HRESULT makes these codes negative, which is what FAILED tests:
// 0x8876086C becomes -2005530516.
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086C)
#define D3DERR_NOTAVAILABLE ((HRESULT)0x8876086A)
#define D3DERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017C)
// A lost device cannot be reset yet and the program has to wait; D3DERR_DEVICENOTRESET means that
// Reset may now be tried.
#define D3DERR_DEVICELOST ((HRESULT)0x88760868)
#define D3DERR_DEVICENOTRESET ((HRESULT)0x88760869)
#define D3DERR_DRIVERINTERNALERROR ((HRESULT)0x88760827)

typedef enum _D3DDEVTYPE
{
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
} D3DDEVTYPE;

typedef enum _D3DFORMAT
{
    D3DFMT_UNKNOWN = 0,
    D3DFMT_D16 = 80,
} D3DFORMAT;

typedef enum _D3DSWAPEFFECT
{
    D3DSWAPEFFECT_DISCARD = 1,
} D3DSWAPEFFECT;

typedef enum _D3DMULTISAMPLE_TYPE
{
    D3DMULTISAMPLE_NONE = 0,
} D3DMULTISAMPLE_TYPE;

typedef enum _D3DRENDERSTATETYPE
{
    D3DRS_ZENABLE = 7,
} D3DRENDERSTATETYPE;

typedef enum _D3DZBUFFERTYPE
{
    D3DZB_FALSE = 0,
    D3DZB_TRUE = 1,
} D3DZBUFFERTYPE;

typedef enum _D3DPOOL
{
    D3DPOOL_DEFAULT = 0,
} D3DPOOL;

typedef enum _D3DPRIMITIVETYPE
{
    // A list takes three vertices for each triangle, a fan two more than its triangles: a quad
    // drawn as a fan is 2 primitives from 4 vertices.
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLEFAN = 6,
} D3DPRIMITIVETYPE;

typedef struct _D3DPRESENT_PARAMETERS_
{
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    // Has effect only while EnableAutoDepthStencil is TRUE.
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
} D3DPRESENT_PARAMETERS;

typedef struct _D3DRECT
{
    LONG x1;
    LONG y1;
    LONG x2;
    LONG y2;
} D3DRECT;

struct IDirect3DVertexBuffer9
{
    virtual ULONG WINAPI Release() = 0;
    virtual HRESULT WINAPI Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) = 0;
    virtual HRESULT WINAPI Unlock() = 0;

protected:
    // Protected and not virtual, so delete through an interface pointer does not compile and
    // Release is the only way to give the object up.
    ~IDirect3DVertexBuffer9() {}
};

struct IDirect3DDevice9
{
    virtual ULONG WINAPI Release() = 0;
    virtual HRESULT WINAPI TestCooperativeLevel() = 0;
    // Direct3D 9 refuses this while resources from D3DPOOL_DEFAULT are still held, so release such
    // vertex buffers first and create them again afterwards.
    virtual HRESULT WINAPI Reset(D3DPRESENT_PARAMETERS* presentationParameters) = 0;
    virtual HRESULT WINAPI SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT WINAPI CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                              IDirect3DVertexBuffer9** vertexBuffer, HANDLE* sharedHandle) = 0;
    virtual HRESULT WINAPI Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                                 DWORD stencil) = 0;
    virtual HRESULT WINAPI BeginScene() = 0;
    virtual HRESULT WINAPI EndScene() = 0;
    virtual HRESULT WINAPI SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                                           UINT stride) = 0;
    virtual HRESULT WINAPI SetFVF(DWORD fvf) = 0;
    virtual HRESULT WINAPI DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex, UINT primitiveCount) = 0;
    virtual HRESULT WINAPI Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                                   const RGNDATA* dirtyRegion) = 0;

protected:
    ~IDirect3DDevice9() {}
};

struct IDirect3D9
{
    virtual ULONG WINAPI Release() = 0;
    virtual UINT WINAPI GetAdapterCount() = 0;
    virtual HRESULT WINAPI CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                        D3DPRESENT_PARAMETERS* presentationParameters,
                                        IDirect3DDevice9** returnedDevice) = 0;

protected:
    ~IDirect3D9() {}
};

IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion);
