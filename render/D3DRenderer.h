#pragma once

#include <windows.h>

#include <d3d9.h>

// A pre-transformed vertex: position in back-buffer pixels, then its colour.
struct ScreenVertex
{
    float x;
    float y;
    float z;
    float rhw;
    D3DCOLOR colour;
};

const DWORD kScreenVertexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Draws the scene with Direct3D 9 from one vertex buffer of pre-transformed vertices.
class D3DRenderer
{
public:
    static D3DRenderer* Instance();

    bool Init();
    void Shutdown();
    bool InitScene();
    static void Resize(int width, int height, float fieldOfView);
    bool Draw();

private:
    bool MakeDirect3D();
    bool MakeDevice(bool mayWait);
    void ApplyRenderState();
    void ReleaseVertexBuffer();
    void DrawScene();
    bool Recover();
    bool ResetDevice();
    bool Remake();
    bool MakeOwedDevice();

    HWND hwnd = NULL;
    IDirect3D9* d3d = NULL;
    IDirect3DDevice9* device = NULL;
    IDirect3DVertexBuffer9* vertexBuffer = NULL;
    // Set when Present reports the device lost; cleared once it can draw again.
    bool deviceLost = false;
    // Set while a device given up by the driver is still to be made again.
    bool deviceOwed = false;
};
