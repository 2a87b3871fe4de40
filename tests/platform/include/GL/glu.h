// Test stand-in: the one GLU call the program uses.
#pragma once

#include <GL/gl.h>

void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar);
