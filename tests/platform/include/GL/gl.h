// Test stand-in: the OpenGL 1.1 calls and values the program uses, implemented by the
// recording fake.
#pragma once

// Declares a small fixed-function drawing interface whose state sits behind the functions instead
// of being passed as arguments. There is no extern "C", so a definition must repeat the parameter
// types exactly, or it becomes a separate overload and the declared function fails to link.
typedef unsigned int GLenum;
typedef unsigned int GLbitfield;
typedef int GLint;
typedef int GLsizei;
typedef float GLfloat;
typedef float GLclampf;
typedef double GLdouble;
typedef double GLclampd;

#define GL_TRIANGLES 0x0004
#define GL_QUADS 0x0007
#define GL_LEQUAL 0x0203
#define GL_DEPTH_TEST 0x0B71
#define GL_PERSPECTIVE_CORRECTION_HINT 0x0C50
#define GL_NICEST 0x1102
#define GL_MODELVIEW 0x1700
#define GL_PROJECTION 0x1701
#define GL_SMOOTH 0x1D01
// Separate bits, so one glClear can take both: 0x4000 | 0x0100 is 0x4100.
#define GL_DEPTH_BUFFER_BIT 0x00000100
#define GL_COLOR_BUFFER_BIT 0x00004000

void glShadeModel(GLenum mode);
void glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
void glClearDepth(GLclampd depth);
void glEnable(GLenum capability);
void glDepthFunc(GLenum function);
void glHint(GLenum target, GLenum mode);
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height);
void glMatrixMode(GLenum mode);
void glLoadIdentity(void);
void glClear(GLbitfield mask);
void glTranslatef(GLfloat x, GLfloat y, GLfloat z);
void glBegin(GLenum mode);
void glEnd(void);
void glColor3f(GLfloat red, GLfloat green, GLfloat blue);
void glVertex3f(GLfloat x, GLfloat y, GLfloat z);
