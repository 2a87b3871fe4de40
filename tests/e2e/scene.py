"""Where the OpenGL scene lands on the screen and what colour it has there.

The program draws, with a 45 degree vertical field of view, near 0.1 and
far 1000:
- a triangle moved to (-1.5, 0, -6): top (0, 1, 0) red, bottom left
  (-1, -1, 0) green, bottom right (1, -1, 0) blue;
- a square moved to (+1.5, 0, -6): top left (-1, 1, 0) blue, top right
  (1, 1, 0) green, bottom right (1, -1, 0) red, bottom left (-1, -1, 0) yellow;
each with its corner colours blended across the face, on black.

The viewport is anchored at the bottom-left corner of the window's client
area and may be larger than it (then it reaches past the top and right
edges). Sample points are picked at fixed blends of the corners, snapped to
a pixel, and the expected colour is the blend at that pixel's centre. All
vertices lie at the same depth, so screen-space blending is exact.

The square is drawn by the GL as two triangles that share its top-left to
bottom-right diagonal (Mesa, under Wine here, splits a quad v0 v1 v2 v3 into
v0 v1 v2 and v0 v2 v3), which decides the colours inside each half: the
upper-right half's centroid is an even mix of blue, green and red, the
lower-left half's of blue, red and yellow.
"""

import math

from winehost import wait_until

# What the program shows around the scene.
QUESTION_TITLE = "Выбор режима окна"
QUESTION_TEXT = "Запустить приложение в полноэкранном режиме?"
ERROR_TITLE = "Ошибка"
OPENGL_CAPTION = "OpenGL: Marrowlight"
YES_NO_BUTTONS = {6: "&Да", 7: "&Нет"}  # IDYES, IDNO
OK_BUTTON = {1: "\u041e\u041a"}  # IDOK, Cyrillic "ОК" in a Russian Wine
CONFIGURED_SIZE = (640, 480)  # window size, fullscreen mode and first viewport

RED = (1.0, 0.0, 0.0)
GREEN = (0.0, 1.0, 0.0)
BLUE = (0.0, 0.0, 1.0)
YELLOW = (1.0, 1.0, 0.0)
BLACK = (0, 0, 0)

FIELD_OF_VIEW = 45.0
FOCAL = 1.0 / math.tan(math.radians(FIELD_OF_VIEW / 2))

TRIANGLE_AT = (-1.5, 0.0, -6.0)
TRIANGLE = [((0.0, 1.0), RED), ((-1.0, -1.0), GREEN), ((1.0, -1.0), BLUE)]

SQUARE_AT = (1.5, 0.0, -6.0)
SQUARE_TL = ((-1.0, 1.0), BLUE)
SQUARE_TR = ((1.0, 1.0), GREEN)
SQUARE_BR = ((1.0, -1.0), RED)
SQUARE_BL = ((-1.0, -1.0), YELLOW)
SQUARE_HALVES = [(SQUARE_TL, SQUARE_TR, SQUARE_BR), (SQUARE_TL, SQUARE_BR, SQUARE_BL)]

TOLERANCE = 8  # per channel, out of 255


class Scene:
    """The scene as seen in a client area of client_w x client_h pixels
    through a viewport of view_w x view_h pixels at its bottom-left corner."""

    def __init__(self, client_w, client_h, view_w, view_h):
        self.client_w, self.client_h = client_w, client_h
        self.view_w, self.view_h = view_w, view_h
        self.aspect = view_w / view_h

    def project(self, at, xy):
        """Client-area pixel coordinates (x right, y down) of a model point."""
        x, y, z = at[0] + xy[0], at[1] + xy[1], at[2]
        ndc_x = (FOCAL / self.aspect) * x / -z
        ndc_y = FOCAL * y / -z
        win_x = (ndc_x + 1) / 2 * self.view_w
        win_y = (ndc_y + 1) / 2 * self.view_h  # from the viewport's bottom
        return win_x, self.client_h - win_y

    def faces(self):
        """Screen triangles [(point, colour) x 3] that make up the scene."""
        tri = [[(self.project(TRIANGLE_AT, p), c) for p, c in TRIANGLE]]
        square = [[(self.project(SQUARE_AT, p), c) for p, c in half] for half in SQUARE_HALVES]
        return tri + square

    def shape_outlines(self):
        """{name: screen polygon} of the triangle and the square."""
        sq = [self.project(SQUARE_AT, v[0]) for v in (SQUARE_TL, SQUARE_TR, SQUARE_BR, SQUARE_BL)]
        return {"triangle": [self.project(TRIANGLE_AT, p) for p, _ in TRIANGLE], "square": sq}

    def samples(self):
        """[(label, (px, py), expected rgb)]: inside every face near each
        corner and at its centroid, the square's centre, and black points
        around and between the shapes."""
        points = []
        names = ["triangle", "square upper-right half", "square lower-left half"]
        for name, face in zip(names, self.faces()):
            for i in range(3):
                weights = [0.08, 0.08, 0.08]
                weights[i] = 0.84
                points.append(self._inside("%s near corner %d" % (name, i), face, weights))
            points.append(self._inside("%s centroid" % name, face, [1 / 3] * 3))
        # The centre of the square lies on the shared diagonal: half blue, half red.
        points.append(self._inside("square centre", self.faces()[1], [0.5, 0, 0.5]))
        points += self._background()
        return points

    def _inside(self, label, face, weights):
        px = sum(w * p[0][0] for w, p in zip(weights, face))
        py = sum(w * p[0][1] for w, p in zip(weights, face))
        pixel = (int(math.floor(px)), int(math.floor(py)))
        bary = _barycentric(face, (pixel[0] + 0.5, pixel[1] + 0.5))
        colour = tuple(min(255, max(0, round(255 * sum(b * v[1][ch] for b, v in zip(bary, face)))))
                       for ch in range(3))
        return label, pixel, colour

    def _background(self):
        w, h = self.client_w, self.client_h
        points = [("client corner %d" % i, p, BLACK)
                  for i, p in enumerate([(2, 2), (w - 3, 2), (2, h - 3), (w - 3, h - 3)])]
        outlines = self.shape_outlines()
        tri, sq = outlines["triangle"], outlines["square"]
        margin = 4  # pixels outside an edge
        # Around the triangle: above the apex, beyond each edge's middle, below the base.
        top, left, right = tri
        points.append(("above the triangle's apex", _px(top[0], top[1] - margin), BLACK))
        points.append(("left of the triangle's left edge",
                       _px((top[0] + left[0]) / 2 - margin, (top[1] + left[1]) / 2), BLACK))
        points.append(("right of the triangle's right edge",
                       _px((top[0] + right[0]) / 2 + margin, (top[1] + right[1]) / 2), BLACK))
        points.append(("below the triangle's base",
                       _px(top[0], left[1] + margin), BLACK))
        points.append(("beside the triangle's apex, left", _px(top[0] - 20, top[1] + 5), BLACK))
        points.append(("beside the triangle's apex, right", _px(top[0] + 20, top[1] + 5), BLACK))
        # Around the square: beyond the middle of each side.
        (x0, y0), (x1, _), (_, y1), _ = sq
        mx, my = (x0 + x1) / 2, (y0 + y1) / 2
        points.append(("above the square", _px(mx, y0 - margin), BLACK))
        points.append(("below the square", _px(mx, y1 + margin), BLACK))
        points.append(("left of the square", _px(x0 - margin, my), BLACK))
        points.append(("right of the square", _px(x1 + margin, my), BLACK))
        # Between the shapes, and well above and below them.
        points.append(("between the shapes", _px((right[0] + x0) / 2, my), BLACK))
        points.append(("above the scene", _px(w / 2, y0 / 2), BLACK))
        points.append(("below the scene", _px(w / 2, (y1 + h) / 2), BLACK))
        return [p for p in points if 0 <= p[1][0] < w and 0 <= p[1][1] < h]


def _px(x, y):
    return int(math.floor(x)), int(math.floor(y))


def _barycentric(face, point):
    (a, _), (b, _), (c, _) = face
    px, py = point
    det = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1])
    wa = ((b[1] - c[1]) * (px - c[0]) + (c[0] - b[0]) * (py - c[1])) / det
    wb = ((c[1] - a[1]) * (px - c[0]) + (a[0] - c[0]) * (py - c[1])) / det
    return wa, wb, 1 - wa - wb


def mismatches(image, origin, samples, tolerance=TOLERANCE):
    """Samples whose pixel in image (client area at origin) differs from the
    expected colour by more than tolerance in any channel, as text lines."""
    ox, oy = origin
    bad = []
    for label, (px, py), expected in samples:
        got = image.getpixel((ox + px, oy + py))
        if max(abs(g - e) for g, e in zip(got, expected)) > tolerance:
            bad.append("%s at client (%d, %d): expected %s, got %s"
                       % (label, px, py, expected, got))
    return bad


# --------------------------------------------------------------------------
# Finding the client area on the X display


def client_area(session, wid):
    """(x, y, width, height) on the root of the program's client area.

    Wine draws GL into an X child window covering exactly the client area:
    the program's own X window is then the client area itself (outside a
    Wine desktop, where the frame is left to a window manager) or the whole
    window with the frame that Wine draws (inside a Wine desktop)."""
    children = session.x.children(wid, viewable=False)
    if len(children) != 1:
        raise AssertionError("expected one GL child window of %#x, found: %s" % (wid, children))
    return children[0].geometry


def wait_scene(session, wid, name, view_size=CONFIGURED_SIZE, timeout=20.0):
    """Polls until the window's client area shows the scene through a
    viewport of view_size at its bottom-left corner; returns the client
    area. Fails with the mismatches of the last screenshot of the display,
    which is saved as `name` in the session's work dir."""
    path = session.path(name)
    state = {}

    def shows_scene():
        state["area"] = area = client_area(session, wid)  # the GL surface may not be there yet
        state["image"] = image = session.x.screenshot()
        bad = mismatches(image, area[:2], Scene(area[2], area[3], *view_size).samples())
        assert not bad, "the scene in window %#x (client area %dx%d at +%d+%d, viewport " \
            "%dx%d) is wrong at %d sample points; screenshot: %s\n  %s" % (
                wid, area[2], area[3], area[0], area[1], view_size[0], view_size[1], len(bad),
                path, "\n  ".join(bad))
        return area

    try:
        return wait_until(shows_scene, timeout, interval=0.3, what="the OpenGL scene")
    finally:
        if "image" in state:
            state["image"].save(path)
