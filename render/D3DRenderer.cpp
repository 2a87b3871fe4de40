#include "render/D3DRenderer.h"

#include <string.h>

#include "app/Application.h"
#include "app/DisplayLoss.h"

// Невозможно определить COM-интерфейс!
static const char kDirect3DCreateFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE8\xF2\xFC "
    "COM-\xE8\xED\xF2\xE5\xF0\xF4\xE5\xE9\xF1!";
// Невозможно создать DirectX устройство!
static const char kCreateDeviceFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xF1\xEE\xE7\xE4\xE0\xF2\xFC DirectX "
    "\xF3\xF1\xF2\xF0\xEE\xE9\xF1\xF2\xE2\xEE!";
// Невозможно создать буфер вершин!
static const char kCreateVertexBufferFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xF1\xEE\xE7\xE4\xE0\xF2\xFC \xE1\xF3\xF4\xE5\xF0 "
    "\xE2\xE5\xF0\xF8\xE8\xED!";
// Невозможно скопировать в буфер вершин!
static const char kLockVertexBufferFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xF1\xEA\xEE\xEF\xE8\xF0\xEE\xE2\xE0\xF2\xFC \xE2 "
    "\xE1\xF3\xF4\xE5\xF0 \xE2\xE5\xF0\xF8\xE8\xED!";

// The interface version this program was written against.
static const UINT kSdkVersion = 31;

static const D3DCOLOR kRed = 0xFFFF0000;
static const D3DCOLOR kGreen = 0xFF00FF00;
static const D3DCOLOR kBlue = 0xFF0000FF;
static const D3DCOLOR kYellow = 0xFFFFFF00;
static const D3DCOLOR kOpaqueBlack = 0xFF000000;
static const float kFarDepth = 1.0f;

// A triangle list of three, then a fan of four; both wound clockwise on screen, which the
// default culling keeps. rhw is 0 throughout.
static const ScreenVertex sceneVertices[] = {
    {200.0f, 100.0f, 0.0f, 0.0f, kRed},
    {300.0f, 300.0f, 0.0f, 0.0f, kGreen},
    {100.0f, 300.0f, 0.0f, 0.0f, kBlue},
    {350.0f, 100.0f, 0.0f, 0.0f, kBlue},
    {550.0f, 100.0f, 0.0f, 0.0f, kGreen},
    {550.0f, 300.0f, 0.0f, 0.0f, kRed},
    {350.0f, 300.0f, 0.0f, 0.0f, kYellow},
};
static const UINT kTriangleStart = 0;
static const UINT kTriangleCount = 1;
static const UINT kSquareStart = 3;
static const UINT kSquareTriangles = 2;

static D3DRenderer d3dRenderer;

D3DRenderer* D3DRenderer::Instance()
{
    return &d3dRenderer;
}

// What the device is created and reset with. Zero leaves the back buffer at the client size,
// one buffer, no multisampling.
static D3DPRESENT_PARAMETERS PresentationParameters()
{
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_UNKNOWN;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    return parameters;
}

// The device is always windowed; fullscreen comes from the display mode the shell set.
bool D3DRenderer::Init()
{
    hwnd = Application::Instance()->GetHwnd();
    return MakeDevice(false);
}

// Makes the Direct3D object, unless one is kept from a try before, and asks for it again while
// a loss of the display devices leaves none or one without an adapter; the last one without is
// kept for the device's creation to fail on. False only after a reported failure.
bool D3DRenderer::MakeDirect3D()
{
    WaitOutDisplayLoss(
        [this]
        {
            if (!d3d)
                d3d = Direct3DCreate9(kSdkVersion);
            return d3d && d3d->GetAdapterCount() > 0;
        },
        [this]
        {
            if (d3d)
            {
                d3d->Release();
                d3d = NULL;
            }
        });
    if (!d3d)
        return Application::Instance()->FatalError(kDirect3DCreateFailed);
    return true;
}

// Makes the Direct3D object and the device. A re-creation may wait: while the adapter is still
// recovering (a driver reset, another desktop) it cannot give a device yet, and the device stays
// owed. False only after a reported failure.
bool D3DRenderer::MakeDevice(bool mayWait)
{
    Application* application = Application::Instance();
    if (!MakeDirect3D())
        return false;

    D3DPRESENT_PARAMETERS parameters = PresentationParameters();
    HRESULT created = d3d->CreateDevice(
        D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device);
    deviceOwed = mayWait && (created == D3DERR_DEVICELOST || created == D3DERR_NOTAVAILABLE);
    if (deviceOwed)
        return true;
    if (FAILED(created))
        return application->FatalError(kCreateDeviceFailed);

    ApplyRenderState();
    return true;
}

// The state a new or reset device needs before it draws.
void D3DRenderer::ApplyRenderState()
{
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
}

// Releases in reverse order of creation; safe to repeat.
void D3DRenderer::Shutdown()
{
    ReleaseVertexBuffer();
    if (device)
    {
        device->Release();
        device = NULL;
    }
    if (d3d)
    {
        d3d->Release();
        d3d = NULL;
    }
    deviceLost = false;
    deviceOwed = false;
}

// The buffer lives in the default pool, so a reset needs it gone as well as a shutdown.
void D3DRenderer::ReleaseVertexBuffer()
{
    if (vertexBuffer)
    {
        vertexBuffer->Release();
        vertexBuffer = NULL;
    }
}

// Makes and fills the vertex buffer, at the start and again after every reset.
bool D3DRenderer::InitScene()
{
    Application* application = Application::Instance();
    if (FAILED(device->CreateVertexBuffer(
            sizeof(sceneVertices), 0, kScreenVertexFvf, D3DPOOL_DEFAULT, &vertexBuffer, NULL)))
        return application->FatalError(kCreateVertexBufferFailed);

    void* data = NULL;
    if (FAILED(vertexBuffer->Lock(0, sizeof(sceneVertices), &data, 0)))
        return application->FatalError(kLockVertexBufferFailed);
    memcpy(data, sceneVertices, sizeof(sceneVertices));
    vertexBuffer->Unlock();
    return true;
}

// The vertices are in pixels and Present scales the back buffer to the client area.
void D3DRenderer::Resize(int /*width*/, int /*height*/, float /*fieldOfView*/)
{
}

// One frame, or while the device is lost or owed one attempt to bring it back. False only when
// that failed, which has been reported and torn down.
bool D3DRenderer::Draw()
{
    if (deviceOwed)
        return MakeOwedDevice();
    if (!device)
        return true;
    if (deviceLost)
        return Recover();
    DrawScene();
    HRESULT presented = device->Present(NULL, NULL, NULL, NULL);
    if (presented == D3DERR_DRIVERINTERNALERROR)
        return Remake();
    if (presented == D3DERR_DEVICELOST)
        deviceLost = true;
    return true;
}

// Clears and draws both shapes; when the scene cannot begin, only the clear is presented.
void D3DRenderer::DrawScene()
{
    device->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kOpaqueBlack, kFarDepth, 0);
    if (SUCCEEDED(device->BeginScene()))
    {
        device->SetStreamSource(0, vertexBuffer, 0, sizeof(ScreenVertex));
        device->SetFVF(kScreenVertexFvf);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, kTriangleStart, kTriangleCount);
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, kSquareStart, kSquareTriangles);
        device->EndScene();
    }
}

// Draws nothing: waits while the device stays lost, resets it once it can be reset, and makes
// a new one when the driver has given it up.
bool D3DRenderer::Recover()
{
    HRESULT level = device->TestCooperativeLevel();
    if (level == D3DERR_DEVICELOST)
        return true;
    if (level == D3DERR_DRIVERINTERNALERROR)
        return Remake();
    if (level == D3DERR_DEVICENOTRESET)
    {
        // A minimised window has no client area to size the back buffer from.
        if (IsIconic(hwnd))
            return true;
        return ResetDevice();
    }
    deviceLost = false;
    return true;
}

// Reset refuses while a default-pool resource lives, so the buffer goes first and is made
// again afterwards. A device lost again since the test stays lost and is tried again, one the
// driver gave up is made again; any other failure is reported as the device's creation would be.
bool D3DRenderer::ResetDevice()
{
    ReleaseVertexBuffer();
    D3DPRESENT_PARAMETERS parameters = PresentationParameters();
    HRESULT reset = device->Reset(&parameters);
    if (reset == D3DERR_DEVICELOST)
        return true;
    if (reset == D3DERR_DRIVERINTERNALERROR)
        return Remake();
    if (FAILED(reset))
        return Application::Instance()->FatalError(kCreateDeviceFailed);
    deviceLost = false;
    ApplyRenderState();
    return InitScene();
}

// An unusable device is not reset but replaced, as at the window's creation; a failure there
// is reported by that step.
bool D3DRenderer::Remake()
{
    Shutdown();
    deviceOwed = true;
    return MakeOwedDevice();
}

// Makes the owed device and its buffer; until the adapter can give one, or while the window is
// minimised (its client area of 0 x 0 has no back buffer to size), it is tried again on a later
// pass and nothing is drawn.
bool D3DRenderer::MakeOwedDevice()
{
    if (IsIconic(hwnd))
        return true;
    if (!MakeDevice(true))
        return false;
    // Still owed.
    if (!device)
        return true;
    return InitScene();
}
