#include <d3d9.h>

#include "FakePlatform.h"

using fake::Get;
using fake::Record;
using fake::ShouldFail;

namespace
{

// Counts references as COM does and keeps the fake's live counts in step.
class RefCounted
{
protected:
    explicit RefCounted(int* live) : live(live) { ++*live; }
    virtual ~RefCounted() { --*live; }

    ULONG DropReference()
    {
        ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    ULONG references = 1;
    int* live;
};

// The next scripted result, or success when the script has run out.
HRESULT NextResult(std::deque<HRESULT>& script)
{
    if (script.empty())
        return S_OK;
    HRESULT result = script.front();
    script.pop_front();
    return result;
}

class FakeVertexBuffer : public IDirect3DVertexBuffer9, private RefCounted
{
public:
    explicit FakeVertexBuffer(UINT length) : RefCounted(&Get().liveVertexBuffers), memory(length, 0xCD) {}

    ULONG WINAPI Release() override
    {
        Record("IDirect3DVertexBuffer9::Release");
        return DropReference();
    }

    HRESULT WINAPI Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) override
    {
        Record("IDirect3DVertexBuffer9::Lock", offsetToLock, sizeToLock, flags);
        if (ShouldFail("IDirect3DVertexBuffer9::Lock") || offsetToLock + sizeToLock > memory.size())
            return D3DERR_INVALIDCALL;
        *data = memory.data() + offsetToLock;
        return S_OK;
    }

    // What the program wrote becomes visible to the tests when it unlocks.
    HRESULT WINAPI Unlock() override
    {
        Record("IDirect3DVertexBuffer9::Unlock");
        Get().vertexBufferBytes = memory;
        return S_OK;
    }

private:
    std::vector<unsigned char> memory;
};

class FakeDevice : public IDirect3DDevice9, private RefCounted
{
public:
    FakeDevice() : RefCounted(&Get().liveDevices) {}

    ULONG WINAPI Release() override
    {
        Record("IDirect3DDevice9::Release");
        return DropReference();
    }

    HRESULT WINAPI TestCooperativeLevel() override
    {
        Record("IDirect3DDevice9::TestCooperativeLevel");
        return NextResult(Get().cooperativeLevels);
    }

    // Like the real device, refuses while a default-pool resource is still alive.
    HRESULT WINAPI Reset(D3DPRESENT_PARAMETERS* presentationParameters) override
    {
        Record("IDirect3DDevice9::Reset");
        Get().resetParameters = *presentationParameters;
        HRESULT scripted = NextResult(Get().resetResults);
        if (FAILED(scripted))
            return scripted;
        if (ShouldFail("IDirect3DDevice9::Reset") || Get().liveVertexBuffers > 0)
            return D3DERR_INVALIDCALL;
        return S_OK;
    }

    HRESULT WINAPI SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        Record("IDirect3DDevice9::SetRenderState", state, value);
        return S_OK;
    }

    HRESULT WINAPI CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                      IDirect3DVertexBuffer9** vertexBuffer, HANDLE* sharedHandle) override
    {
        Record("IDirect3DDevice9::CreateVertexBuffer", length, usage, fvf, pool, sharedHandle);
        if (ShouldFail("IDirect3DDevice9::CreateVertexBuffer"))
        {
            *vertexBuffer = nullptr;
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        *vertexBuffer = new FakeVertexBuffer(length);
        Get().newestVertexBuffer = *vertexBuffer;
        return S_OK;
    }

    HRESULT WINAPI Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                         DWORD stencil) override
    {
        Record("IDirect3DDevice9::Clear", count, rects, flags, colour, z, stencil);
        return S_OK;
    }

    HRESULT WINAPI BeginScene() override
    {
        Record("IDirect3DDevice9::BeginScene");
        return ShouldFail("IDirect3DDevice9::BeginScene") ? D3DERR_INVALIDCALL : S_OK;
    }

    HRESULT WINAPI EndScene() override
    {
        Record("IDirect3DDevice9::EndScene");
        return S_OK;
    }

    HRESULT WINAPI SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                                   UINT stride) override
    {
        Record("IDirect3DDevice9::SetStreamSource", streamNumber, streamData, offsetInBytes, stride);
        return S_OK;
    }

    HRESULT WINAPI SetFVF(DWORD fvf) override
    {
        Record("IDirect3DDevice9::SetFVF", fvf);
        return S_OK;
    }

    HRESULT WINAPI DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex, UINT primitiveCount) override
    {
        Record("IDirect3DDevice9::DrawPrimitive", primitiveType, startVertex, primitiveCount);
        return S_OK;
    }

    HRESULT WINAPI Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                           const RGNDATA* dirtyRegion) override
    {
        Record("IDirect3DDevice9::Present", sourceRect, destRect, destWindowOverride, dirtyRegion);
        fake::ModelDraw();
        return NextResult(Get().presentResults);
    }
};

class FakeDirect3D : public IDirect3D9, private RefCounted
{
public:
    // The adapters are listed once, as the object is made.
    FakeDirect3D() : RefCounted(&Get().liveDirect3D), adapters(Get().devicesLostForWaits > 0 ? 0 : 1) {}

    ULONG WINAPI Release() override
    {
        Record("IDirect3D9::Release");
        return DropReference();
    }

    UINT WINAPI GetAdapterCount() override
    {
        Record("IDirect3D9::GetAdapterCount");
        return adapters;
    }

    HRESULT WINAPI CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                D3DPRESENT_PARAMETERS* presentationParameters,
                                IDirect3DDevice9** returnedDevice) override
    {
        Record("IDirect3D9::CreateDevice", adapter, deviceType, focusWindow, behaviorFlags);
        Get().presentParameters = *presentationParameters;
        *returnedDevice = nullptr;
        if (adapter >= adapters)
            return D3DERR_INVALIDCALL;
        // A minimised window's client area of 0 x 0 gives no back buffer to size.
        const fake::Window* window = fake::FindWindow(focusWindow);
        if (window && window->alive && window->minimised)
            return D3DERR_INVALIDCALL;
        HRESULT scripted = NextResult(Get().createDeviceResults);
        if (FAILED(scripted))
            return scripted;
        if (ShouldFail("IDirect3D9::CreateDevice"))
            return D3DERR_INVALIDCALL;
        *returnedDevice = new FakeDevice;
        return S_OK;
    }

private:
    UINT adapters;
};

} // namespace

IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion)
{
    Record("Direct3DCreate9", sdkVersion);
    if (ShouldFail("Direct3DCreate9") || (Get().devicesLostForWaits > 0 && Get().lossFailsDirect3DCreate))
        return nullptr;
    return new FakeDirect3D;
}
