#include "render/GLRenderer.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "app/Application.h"

// Невозможно определить формат пикселей!
static const char kChoosePixelFormatFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE8\xF2\xFC "
    "\xF4\xEE\xF0\xEC\xE0\xF2 \xEF\xE8\xEA\xF1\xE5\xEB\xE5\xE9!";
// Невозможно назначить формат пикселей!
static const char kSetPixelFormatFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xED\xE0\xE7\xED\xE0\xF7\xE8\xF2\xFC "
    "\xF4\xEE\xF0\xEC\xE0\xF2 \xEF\xE8\xEA\xF1\xE5\xEB\xE5\xE9!";
// Невозможно создать контекст рендеринга!
static const char kCreateContextFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xF1\xEE\xE7\xE4\xE0\xF2\xFC "
    "\xEA\xEE\xED\xF2\xE5\xEA\xF1\xF2 \xF0\xE5\xED\xE4\xE5\xF0\xE8\xED\xE3\xE0!";
// Невозможно активировать контекст рендеринга!
static const char kMakeCurrentFailed[] =
    "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE \xE0\xEA\xF2\xE8\xE2\xE8\xF0\xEE\xE2\xE0\xF2\xFC "
    "\xEA\xEE\xED\xF2\xE5\xEA\xF1\xF2 \xF0\xE5\xED\xE4\xE5\xF0\xE8\xED\xE3\xE0!";

static const BYTE kColorBits = 32;
static const BYTE kDepthBits = 32;
// The near plane is the single-precision 0.1, widened on the way to GLU.
static const GLfloat kNearPlane = 0.1f;
static const GLdouble kFarPlane = 1000.0;

// Refilled at every start, before it is chosen and set.
static PIXELFORMATDESCRIPTOR pixelFormat;

static GLRenderer glRenderer;

GLRenderer* GLRenderer::Instance()
{
    return &glRenderer;
}

static void FillPixelFormat()
{
    pixelFormat = PIXELFORMATDESCRIPTOR();
    pixelFormat.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    pixelFormat.nVersion = 1;
    pixelFormat.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pixelFormat.iPixelType = PFD_TYPE_RGBA;
    pixelFormat.cColorBits = kColorBits;
    pixelFormat.cDepthBits = kDepthBits;
    pixelFormat.iLayerType = PFD_MAIN_PLANE;
}

// Every failure is reported here; its teardown deletes a context made on the way.
bool GLRenderer::Init()
{
    Application* application = Application::Instance();
    hdc = application->GetHdc();

    FillPixelFormat();
    int format = ChoosePixelFormat(hdc, &pixelFormat);
    if (format == 0)
        return application->FatalError(kChoosePixelFormatFailed);
    if (!SetPixelFormat(hdc, format, &pixelFormat))
        return application->FatalError(kSetPixelFormatFailed);

    hglrc = wglCreateContext(hdc);
    if (!hglrc)
        return application->FatalError(kCreateContextFailed);
    if (!wglMakeCurrent(hdc, hglrc))
        return application->FatalError(kMakeCurrentFailed);
    return true;
}

void GLRenderer::Shutdown()
{
    if (hglrc)
    {
        wglMakeCurrent(NULL, NULL);
        wglDeleteContext(hglrc);
        hglrc = NULL;
    }
}

void GLRenderer::InitScene()
{
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

// Without a context (a resize reaching us while another window is being made) there is
// nothing to set up.
void GLRenderer::Resize(int width, int height, float fieldOfView)
{
    if (!hglrc)
        return;
    if (height == 0)
        height = 1;

    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    GLdouble aspect = static_cast<GLdouble>(width) / static_cast<GLdouble>(height);
    gluPerspective(fieldOfView, aspect, kNearPlane, kFarPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

static void DrawTriangle()
{
    glBegin(GL_TRIANGLES);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 1.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(-1.0f, -1.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(1.0f, -1.0f, 0.0f);
    glEnd();
}

static void DrawSquare()
{
    glBegin(GL_QUADS);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(-1.0f, 1.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(1.0f, 1.0f, 0.0f);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(1.0f, -1.0f, 0.0f);
    glColor3f(1.0f, 1.0f, 0.0f);
    glVertex3f(-1.0f, -1.0f, 0.0f);
    glEnd();
}

// One frame: the triangle left of centre, the square three units to its right.
void GLRenderer::Draw()
{
    if (!hglrc)
        return;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(-1.5f, 0.0f, -6.0f);
    DrawTriangle();
    glTranslatef(3.0f, 0.0f, 0.0f);
    DrawSquare();
    SwapBuffers(hdc);
}
