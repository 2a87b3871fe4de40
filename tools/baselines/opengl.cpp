// The program's OpenGL 1.1 scene: the same pixel format, projection and drawing.
#include "baseline.h"

#include <GL/gl.h>
#include <GL/glu.h>

// Draws a triangle and a square in OpenGL's immediate mode on a window's device context.
// StartOpenGL makes the context current, which the resize, scene and drawing calls all need, and
// glDc keeps the device context for the buffer swap. ResizeOpenGL leaves the modelview matrix
// selected, and DrawOpenGL relies on that when it resets and moves the matrix.
static const BYTE kColorBits = 32;
static const BYTE kDepthBits = 32;
static const GLdouble kFieldOfView = 45.0f;
static const GLfloat kNearPlane = 0.1f;
static const GLdouble kFarPlane = 1000.0;

static HDC glDc = NULL;
static HGLRC context = NULL;

bool StartOpenGL(HDC hdc)
{
    PIXELFORMATDESCRIPTOR pixelFormat = {};
    pixelFormat.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    pixelFormat.nVersion = 1;
    pixelFormat.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pixelFormat.iPixelType = PFD_TYPE_RGBA;
    pixelFormat.cColorBits = kColorBits;
    pixelFormat.cDepthBits = kDepthBits;
    pixelFormat.iLayerType = PFD_MAIN_PLANE;

    int format = ChoosePixelFormat(hdc, &pixelFormat);
    if (format == 0)
        return Fail("choose a pixel format");
    // A context can be created only once the device context has a pixel format, and a window's
    // format can be set only once.
    if (!SetPixelFormat(hdc, format, &pixelFormat))
        return Fail("set the pixel format");
    context = wglCreateContext(hdc);
    if (!context)
        return Fail("create an OpenGL context");
    glDc = hdc;
    if (!wglMakeCurrent(hdc, context))
    {
        StopOpenGL();
        return Fail("make the OpenGL context current");
    }
    return true;
}

void StopOpenGL()
{
    if (context)
    {
        // The context is released from the thread before it is deleted. The device context is only
        // forgotten here, not released.
        wglMakeCurrent(NULL, NULL);
        wglDeleteContext(context);
        context = NULL;
    }
    glDc = NULL;
}

void ResizeOpenGL(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The cast keeps the division in floating point: 624 by 441 gives about 1.41, where integers
    // would give 1.
    gluPerspective(kFieldOfView, static_cast<GLdouble>(width) / height, kNearPlane, kFarPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void InitOpenGLScene()
{
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

void DrawOpenGL()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(-1.5f, 0.0f, -6.0f);
    glBegin(GL_TRIANGLES);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 1.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(-1.0f, -1.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(1.0f, -1.0f, 0.0f);
    glEnd();
    // Translations add up, so 3 to the right of -1.5 puts the square's centre at x = 1.5, still at
    // z = -6. The triangle spans x from -2.5 to -0.5 and the square from 0.5 to 2.5.
    glTranslatef(3.0f, 0.0f, 0.0f);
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
    SwapBuffers(glDc);
}
