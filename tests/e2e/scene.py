"""Where the OpenGL scene lands on the screen and what colour it has there.

The program draws, with a 45 degree vertical field of view, near 0.1 and
far 1000:
- a triangle moved to (-1.5, 0, -6): top (0, 1, 0) red, bottom left
  (-1, -1, 0) green, bottom right (1, -1, 0) blue;
- a square (one GL_QUADS) moved to (+1.5, 0, -6): top left (-1, 1, 0) blue,
  top right (1, 1, 0) green, bottom right (1, -1, 0) red, bottom left
  (-1, -1, 0) yellow;
each with its corner colours blended across the face, on black.

The viewport is anchored at the bottom-left corner of the window's client
area and may be larger than it (then it reaches past the top and right
edges). All vertices lie at the same depth, so screen-space blending is
exact; the expected colour of a sample is the blend at its pixel's centre.

Only what OpenGL fixes is checked, so that any conformant rasterizer passes:
- the triangle is one triangle: its blend is fixed everywhere inside;
- a quad is split into two triangles as the implementation likes (llvmpipe
  along the blue-red diagonal, softpipe along the green-yellow one, a
  graphics card either way), which decides the colours inside the square.
  Near its edges both splits agree (a sample d pixels inside differs by at
  most 255 * d / side between them), so the corners and edges are sampled
  a few pixels inside and may match either split; the inside away from the
  edges must match one of the two splits, the same one everywhere;
- both shapes cover their outlines (coloured just inside, black just
  outside), and the rest of the client area is black.
"""

import math
from dataclasses import dataclass

from winehost.marrowlight import CONFIGURED_SIZE
from winehost.pictures import wait_picture
from winehost.windowframe import client_area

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
# The two ways to split the square into triangles, named by their shared diagonal.
SQUARE_SPLITS = {
    "blue-red diagonal": [(SQUARE_TL, SQUARE_TR, SQUARE_BR), (SQUARE_TL, SQUARE_BR, SQUARE_BL)],
    "green-yellow diagonal": [(SQUARE_TL, SQUARE_TR, SQUARE_BL), (SQUARE_TR, SQUARE_BR, SQUARE_BL)],
}

TOLERANCE = 8     # per channel, out of 255
EDGE_INSET = 3    # pixels inside an edge for the square's corner and edge samples
OUTLINE_GAP = 2   # pixels on either side of an outline left to the fill rules
RING = 6          # pixels outside an outline checked to be black
COVER_STEP = 3    # one coverage pixel in every 3 x 3 block
COLOURED = 60     # a pixel with a channel above this is drawn; every blend of the corners is


@dataclass(frozen=True)
class Sample:
    """A pixel of the client area and the colours it may have: {None: rgb}
    when fixed, {split: rgb} for the square; same_split when every such
    sample must fit one and the same split."""
    label: str
    pixel: tuple
    colours: dict
    same_split: bool = False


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

    def triangle(self):
        """The triangle on the screen: [(point, colour)] x 3."""
        return [(self.project(TRIANGLE_AT, p), c) for p, c in TRIANGLE]

    def square_halves(self, split):
        """The square's two screen triangles under one split."""
        return [[(self.project(SQUARE_AT, p), c) for p, c in half]
                for half in SQUARE_SPLITS[split]]

    def shape_outlines(self):
        """{name: screen polygon} of the triangle and the square."""
        sq = [self.project(SQUARE_AT, v[0]) for v in (SQUARE_TL, SQUARE_TR, SQUARE_BR, SQUARE_BL)]
        return {"triangle": [p for p, _ in self.triangle()], "square": sq}

    def samples(self):
        """[Sample]: inside the triangle near each corner and at its centroid;
        the square near its corners and edges and at points of its inside;
        black points around and between the shapes."""
        tri = self.triangle()
        points = []
        for i in range(3):
            weights = [0.08, 0.08, 0.08]
            weights[i] = 0.84
            points.append(self._fixed("triangle near corner %d" % i, tri, weights))
        points.append(self._fixed("triangle centroid", tri, [1 / 3] * 3))
        points += self._square_samples()
        points += self._background()
        return points

    def _fixed(self, label, face, weights):
        px = sum(w * p[0][0] for w, p in zip(weights, face))
        py = sum(w * p[0][1] for w, p in zip(weights, face))
        pixel = (int(math.floor(px)), int(math.floor(py)))
        return Sample(label, pixel, {None: _blend(face, (pixel[0] + 0.5, pixel[1] + 0.5))})

    def _square_samples(self):
        (x0, y0), (x1, _), (_, y1), _ = self.shape_outlines()["square"]
        d = EDGE_INSET + 0.5

        def at(u, v):  # u, v in 0..1 from the top-left corner; d pixels in at 0 and 1
            px = {0: x0 + d, 1: x1 - d}.get(u, x0 + u * (x1 - x0))
            py = {0: y0 + d, 1: y1 - d}.get(v, y0 + v * (y1 - y0))
            return int(math.floor(px)), int(math.floor(py))

        near_edges = [("square top-left corner", (0, 0)), ("square top-right corner", (1, 0)),
                      ("square bottom-right corner", (1, 1)),
                      ("square bottom-left corner", (0, 1))]
        for t in (0.25, 0.5, 0.75):
            near_edges += [("square top edge at %.2f" % t, (t, 0)),
                           ("square right edge at %.2f" % t, (1, t)),
                           ("square bottom edge at %.2f" % t, (t, 1)),
                           ("square left edge at %.2f" % t, (0, t))]
        inside = [("square centre", (0.5, 0.5))] + [
            ("square inside at (%.2f, %.2f)" % uv, uv)
            for uv in ((1 / 3, 1 / 3), (2 / 3, 1 / 3), (1 / 3, 2 / 3), (2 / 3, 2 / 3))]
        out = [Sample(label, at(*uv), self._square_colours(at(*uv))) for label, uv in near_edges]
        out += [Sample(label, at(*uv), self._square_colours(at(*uv)), same_split=True)
                for label, uv in inside]
        return out

    def _square_colours(self, pixel):
        """{split: colour} of the square at a pixel's centre under each split."""
        centre = (pixel[0] + 0.5, pixel[1] + 0.5)
        colours = {}
        for split in SQUARE_SPLITS:
            halves = self.square_halves(split)
            face = max(halves, key=lambda half: min(_barycentric(half, centre)))
            colours[split] = _blend(face, centre)
        return colours

    def _background(self):
        w, h = self.client_w, self.client_h
        points = [("client corner %d" % i, p)
                  for i, p in enumerate([(2, 2), (w - 3, 2), (2, h - 3), (w - 3, h - 3)])]
        outlines = self.shape_outlines()
        tri, sq = outlines["triangle"], outlines["square"]
        margin = 4  # pixels outside an edge
        # Around the triangle: above the apex, beyond each edge's middle, below the base.
        top, left, right = tri
        points.append(("above the triangle's apex", _px(top[0], top[1] - margin)))
        points.append(("left of the triangle's left edge",
                       _px((top[0] + left[0]) / 2 - margin, (top[1] + left[1]) / 2)))
        points.append(("right of the triangle's right edge",
                       _px((top[0] + right[0]) / 2 + margin, (top[1] + right[1]) / 2)))
        points.append(("below the triangle's base", _px(top[0], left[1] + margin)))
        points.append(("beside the triangle's apex, left", _px(top[0] - 20, top[1] + 5)))
        points.append(("beside the triangle's apex, right", _px(top[0] + 20, top[1] + 5)))
        # Around the square: beyond the middle of each side.
        (x0, y0), (x1, _), (_, y1), _ = sq
        mx, my = (x0 + x1) / 2, (y0 + y1) / 2
        points.append(("above the square", _px(mx, y0 - margin)))
        points.append(("below the square", _px(mx, y1 + margin)))
        points.append(("left of the square", _px(x0 - margin, my)))
        points.append(("right of the square", _px(x1 + margin, my)))
        # Between the shapes, and well above and below them.
        points.append(("between the shapes", _px((right[0] + x0) / 2, my)))
        points.append(("above the scene", _px(w / 2, y0 / 2)))
        points.append(("below the scene", _px(w / 2, (y1 + h) / 2)))
        return [Sample(label, p, {None: BLACK}) for label, p in points
                if 0 <= p[0] < w and 0 <= p[1] < h]

    def coverage(self):
        """[(label, pixel, drawn)]: pixels of a grid just inside each shape's
        outline (drawn) and in a ring just outside it (black), away from the
        outline itself, within the client area."""
        out = []
        for name, outline in self.shape_outlines().items():
            xs, ys = [p[0] for p in outline], [p[1] for p in outline]
            for py in range(int(min(ys)) - RING, int(max(ys)) + RING + 1, COVER_STEP):
                for px in range(int(min(xs)) - RING, int(max(xs)) + RING + 1, COVER_STEP):
                    if not (0 <= px < self.client_w and 0 <= py < self.client_h):
                        continue
                    centre = (px + 0.5, py + 0.5)
                    inside = _inside_polygon(centre, outline)
                    gap = distance_to_outline(centre, outline)
                    if OUTLINE_GAP <= gap <= (RING if not inside else float("inf")):
                        out.append(("%s %s" % ("inside" if inside else "around", name),
                                    (px, py), inside))
        return out


def _px(x, y):
    return int(math.floor(x)), int(math.floor(y))


def _barycentric(face, point):
    (a, _), (b, _), (c, _) = face
    px, py = point
    det = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1])
    wa = ((b[1] - c[1]) * (px - c[0]) + (c[0] - b[0]) * (py - c[1])) / det
    wb = ((c[1] - a[1]) * (px - c[0]) + (a[0] - c[0]) * (py - c[1])) / det
    return wa, wb, 1 - wa - wb


def _blend(face, point):
    """The 0..255 colour of a smoothly shaded triangle at a point."""
    bary = _barycentric(face, point)
    return tuple(min(255, max(0, round(255 * sum(b * v[1][ch] for b, v in zip(bary, face)))))
                 for ch in range(3))


def distance_to_segment(p, a, b):
    (px, py), (ax, ay), (bx, by) = p, a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def distance_to_outline(p, outline):
    return min(distance_to_segment(p, a, b) for a, b in zip(outline, outline[1:] + outline[:1]))


def _inside_polygon(p, outline):
    """True when p lies inside the convex polygon (either winding)."""
    signs = set()
    for (ax, ay), (bx, by) in zip(outline, outline[1:] + outline[:1]):
        cross = (bx - ax) * (p[1] - ay) - (by - ay) * (p[0] - ax)
        signs.add(cross > 0)
    return len(signs) == 1


def _close(got, expected, tolerance):
    return max(abs(g - e) for g, e in zip(got, expected)) <= tolerance


def mismatches(image, origin, scene, tolerance=TOLERANCE):
    """Text lines for what in image (client area at origin) differs from the
    scene: samples off every colour they may have (or off the one split the
    square's inside follows), and coverage pixels drawn or black wrongly."""
    ox, oy = origin
    pixels = image.load()
    bad, splits = [], set(SQUARE_SPLITS)
    inside_seen = []
    for sample in scene.samples():
        got = pixels[ox + sample.pixel[0], oy + sample.pixel[1]]
        fits = {k for k, c in sample.colours.items() if _close(got, c, tolerance)}
        if sample.same_split:
            splits &= fits
            inside_seen.append((sample, got))
        elif not fits:
            bad.append("%s at client %s: expected %s, got %s"
                       % (sample.label, sample.pixel, _expected_text(sample), got))
    if not splits:
        bad += ["%s at client %s: expected %s (one split for all), got %s"
                % (s.label, s.pixel, _expected_text(s), got) for s, got in inside_seen]
    wrong = [(label, p) for label, p, drawn in scene.coverage()
             if (max(pixels[ox + p[0], oy + p[1]]) > COLOURED) != drawn]
    if wrong:
        bad.append("%d coverage pixels wrong, e.g. %s" % (
            len(wrong), ", ".join("%s at client %s" % w for w in wrong[:5])))
    return bad


def _expected_text(sample):
    if list(sample.colours) == [None]:
        return str(sample.colours[None])
    return " or ".join("%s (%s)" % (c, k) for k, c in sample.colours.items())


# --------------------------------------------------------------------------
# The scene on the X display


def wait_scene(session, wid, name, view_size=CONFIGURED_SIZE, timeout=20.0):
    """Polls until the window's client area shows the scene through a
    viewport of view_size at its bottom-left corner; returns the client
    area. Fails with the mismatches of the last screenshot of the display,
    which is saved as `name` in the session's work dir."""
    path = session.path(name)
    state = {}

    def take():
        state["area"] = client_area(session.x, wid)  # the GL surface may not be there yet
        return session.x.screenshot()

    def shows_scene(image):
        area = state["area"]
        bad = mismatches(image, area[:2], Scene(area[2], area[3], *view_size))
        assert not bad, "the scene in window %#x (client area %dx%d at +%d+%d, viewport " \
            "%dx%d) is wrong at %d sample points; screenshot: %s\n  %s" % (
                wid, area[2], area[3], area[0], area[1], view_size[0], view_size[1], len(bad),
                path, "\n  ".join(bad))
        return area

    return wait_picture(take, shows_scene, timeout, interval=0.3, what="the OpenGL scene",
                        path=path)
