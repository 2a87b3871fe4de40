#include <GL/gl.h>
#include <GL/glu.h>

#include "FakePlatform.h"

// Records a GL call and counts it when no context is current, where it would have no effect.
template <typename... T> static void RecordGL(const char* name, const T&... values)
{
    fake::Record(name, values...);
    if (!fake::Get().currentContext)
        ++fake::Get().glCallsWithoutContext;
}

void glShadeModel(GLenum mode)
{
    RecordGL("glShadeModel", mode);
}
void glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha)
{
    RecordGL("glClearColor", red, green, blue, alpha);
}
void glClearDepth(GLclampd depth)
{
    RecordGL("glClearDepth", depth);
}
void glEnable(GLenum capability)
{
    RecordGL("glEnable", capability);
}
void glDepthFunc(GLenum function)
{
    RecordGL("glDepthFunc", function);
}
void glHint(GLenum target, GLenum mode)
{
    RecordGL("glHint", target, mode);
}
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    RecordGL("glViewport", x, y, width, height);
}
void glMatrixMode(GLenum mode)
{
    RecordGL("glMatrixMode", mode);
}
void glLoadIdentity(void)
{
    RecordGL("glLoadIdentity");
}
void glClear(GLbitfield mask)
{
    RecordGL("glClear", mask);
}
void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    RecordGL("glTranslatef", x, y, z);
}
void glBegin(GLenum mode)
{
    RecordGL("glBegin", mode);
}
void glEnd(void)
{
    RecordGL("glEnd");
}
void glColor3f(GLfloat red, GLfloat green, GLfloat blue)
{
    RecordGL("glColor3f", red, green, blue);
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    RecordGL("glVertex3f", x, y, z);
}

void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar)
{
    RecordGL("gluPerspective", fovy, aspect, zNear, zFar);
}
