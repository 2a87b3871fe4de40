// The program's Direct3D 9 scene: the same device, vertex buffer and drawing.
#include "baseline.h"

#include <d3d9.h>
#include <string.h>

// Draws a red-green-blue triangle and a four-coloured square through one Direct3D 9 device, from
// vertices already in screen space, so no matrices are set. StartDirect3D must succeed first, then
// InitDirect3DScene fills the vertex buffer that DrawDirect3D reads each frame. All of them share
// the three static pointers, which StopDirect3D clears. The field order here has to match kFvf:
// position, rhw, then diffuse colour.
struct ScreenVertex
{
    float x;
    float y;
    float z;
    float rhw;
    D3DCOLOR colour;
};

static const DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
static const UINT kSdkVersion = 31;
static const D3DCOLOR kRed = 0xFFFF0000;
static const D3DCOLOR kGreen = 0xFF00FF00;
static const D3DCOLOR kBlue = 0xFF0000FF;
static const D3DCOLOR kYellow = 0xFFFFFF00;
static const D3DCOLOR kOpaqueBlack = 0xFF000000;

// A triangle list of three, then a fan of four, in back-buffer pixels.
static const ScreenVertex vertices[] = {
    {200.0f, 100.0f, 0.0f, 0.0f, kRed},
    {300.0f, 300.0f, 0.0f, 0.0f, kGreen},
    {100.0f, 300.0f, 0.0f, 0.0f, kBlue},
    {350.0f, 100.0f, 0.0f, 0.0f, kBlue},
    {550.0f, 100.0f, 0.0f, 0.0f, kGreen},
    {550.0f, 300.0f, 0.0f, 0.0f, kRed},
    {350.0f, 300.0f, 0.0f, 0.0f, kYellow},
};

Keep keep = kKeepNothing;

static IDirect3D9* d3d = NULL;
static IDirect3DDevice9* device = NULL;
static IDirect3DVertexBuffer9* vertexBuffer = NULL;

// Windowed device on the window; fullscreen comes from the display mode, as in the program.
bool StartDirect3D(HWND hwnd)
{
    d3d = Direct3DCreate9(kSdkVersion);
    if (!d3d)
        return Fail("create the Direct3D 9 object");
    D3DPRESENT_PARAMETERS parameters = {};
    // The back buffer's size is left at zero, so a windowed device takes it from the client area;
    // the unknown format means that of the current display mode.
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_UNKNOWN;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    if (FAILED(d3d->CreateDevice(
            D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device)))
    {
        // Here device is still null, so only the Direct3D object is dealt with, as keep says.
        StopDirect3D();
        return Fail("create the Direct3D device");
    }
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    return true;
}

bool InitDirect3DScene()
{
    if (FAILED(device->CreateVertexBuffer(sizeof(vertices), 0, kFvf, D3DPOOL_DEFAULT, &vertexBuffer, NULL)))
        return Fail("create the vertex buffer");
    void* data = NULL;
    if (FAILED(vertexBuffer->Lock(0, sizeof(vertices), &data, 0)))
        return Fail("lock the vertex buffer");
    memcpy(data, vertices, sizeof(vertices));
    vertexBuffer->Unlock();
    return true;
}

void DrawDirect3D()
{
    device->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kOpaqueBlack, 1.0f, 0);
    if (SUCCEEDED(device->BeginScene()))
    {
        device->SetStreamSource(0, vertexBuffer, 0, sizeof(ScreenVertex));
        device->SetFVF(kFvf);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
        // The fan starts at vertex 3 and its two triangles share that corner: 3, 4, 5 and 3, 5, 6.
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, 3, 2);
        device->EndScene();
    }
    device->Present(NULL, NULL, NULL, NULL);
}

void StopDirect3D()
{
    if (vertexBuffer)
    {
        vertexBuffer->Release();
        vertexBuffer = NULL;
    }
    if (device)
    {
        // Each pointer is cleared even when its object is kept, so a second call does nothing and
        // a new start can follow. kKeepDevice skips this release and the one of d3d below;
        // kKeepDirect3D skips only the latter.
        if (keep != kKeepDevice)
            device->Release();
        device = NULL;
    }
    if (d3d)
    {
        if (keep == kKeepNothing)
            d3d->Release();
        d3d = NULL;
    }
}
