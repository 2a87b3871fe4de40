#include "render/Renderer.h"

#include "render/D3DRenderer.h"
#include "render/GLRenderer.h"

static Renderer renderer;

Renderer* Renderer::Instance()
{
    return &renderer;
}

// Stores the selector before starting, so a failing start is torn down through the new back end.
bool Renderer::Init(int requestedApi)
{
    api = requestedApi;
    if (api == API_OPENGL)
        return GLRenderer::Instance()->Init();
    if (api == API_DIRECT3D)
        return D3DRenderer::Instance()->Init();
    return true;
}

void Renderer::Shutdown()
{
    if (api == API_OPENGL)
        GLRenderer::Instance()->Shutdown();
    else if (api == API_DIRECT3D)
        D3DRenderer::Instance()->Shutdown();
}

bool Renderer::InitScene()
{
    if (api == API_OPENGL)
    {
        GLRenderer::InitScene();
        return true;
    }
    if (api == API_DIRECT3D)
        return D3DRenderer::Instance()->InitScene();
    return true;
}

// No back end ever sees a zero height.
void Renderer::Resize(int width, int height, float fieldOfView)
{
    if (height == 0)
        height = 1;
    if (api == API_OPENGL)
        GLRenderer::Instance()->Resize(width, height, fieldOfView);
    else if (api == API_DIRECT3D)
        D3DRenderer::Resize(width, height, fieldOfView);
}

// False when Direct3D could not bring a lost device back, which it has reported.
bool Renderer::Draw()
{
    if (api == API_OPENGL)
    {
        GLRenderer::Instance()->Draw();
        return true;
    }
    if (api == API_DIRECT3D)
        return D3DRenderer::Instance()->Draw();
    return true;
}
