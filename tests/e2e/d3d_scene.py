"""What the Direct3D scene looks like on the screen, and a wait for the
coarse look at either API's scene (winehost.pictures.scene_corners).

The Direct3D back end draws pre-transformed vertices given in back-buffer
pixels from the top-left corner:
- a triangle list: (200, 100) red, (300, 300) green, (100, 300) blue;
- a triangle fan: (350, 100) blue, (550, 100) green, (550, 300) red,
  (350, 300) yellow, that is the triangles 0 1 2 and 0 2 3 of the square,
  which share its top-left to bottom-right diagonal;
with the corner colours blended across each face, on black. The back
buffer takes the client size when the device is made, so nothing is scaled
and these are pixel positions in the client area.

The expected colour of a pixel is the blend at its centre. Pixels right on
an edge depend on the rasteriser's fill rules and are not compared.
"""

import functools

from scene import _barycentric, distance_to_outline
from winehost.pictures import SCENE_CORNERS, scene_corners, wait_picture
from winehost.windowframe import client_area

RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)
YELLOW = (255, 255, 0)
BLACK = (0, 0, 0)

TRIANGLE = [((200, 100), RED), ((300, 300), GREEN), ((100, 300), BLUE)]
SQUARE = [((350, 100), BLUE), ((550, 100), GREEN), ((550, 300), RED), ((350, 300), YELLOW)]
FACES = [("triangle", TRIANGLE),
         ("square upper-right half", [SQUARE[0], SQUARE[1], SQUARE[2]]),
         ("square lower-left half", [SQUARE[0], SQUARE[2], SQUARE[3]])]
OUTLINES = [[p for p, _ in TRIANGLE], [p for p, _ in SQUARE]]

TOLERANCE = 8      # per channel, out of 255; away from the edges Wine is within 4
EDGE_MARGIN = 2.0  # pixels whose centre is nearer an outline than this are skipped
GRID_STEP = 4      # one compared pixel in every 4 x 4 block


def expected_colour(point):
    """(label, rgb) that the scene has at a point of the client area."""
    for name, face in FACES:
        weights = _barycentric(face, point)
        if min(weights) >= 0:
            rgb = tuple(round(sum(w * v[1][ch] for w, v in zip(weights, face))) for ch in range(3))
            return name, rgb
    return "background", BLACK


def near_outline(point, margin=EDGE_MARGIN):
    return any(distance_to_outline(point, outline) < margin for outline in OUTLINES)


@functools.lru_cache(maxsize=8)
def samples(width, height, step=GRID_STEP):
    """[(label, (px, py), rgb)] for a grid over the whole client area, inside
    and outside the shapes, leaving out pixels on the outlines."""
    out = []
    for py in range(step // 2, height, step):
        for px in range(step // 2, width, step):
            centre = (px + 0.5, py + 0.5)
            if near_outline(centre):
                continue
            label, rgb = expected_colour(centre)
            out.append((label, (px, py), rgb))
    return tuple(out)


def mismatches(image, area, tolerance=TOLERANCE):
    """Text lines for the grid pixels of the client area (x, y, w, h on the
    image) that differ from the scene by more than tolerance."""
    ox, oy, w, h = area
    pixels = image.load()
    bad = []
    for label, (px, py), rgb in samples(w, h):
        got = pixels[ox + px, oy + py]
        if max(abs(g - e) for g, e in zip(got, rgb)) > tolerance:
            bad.append("%s at client (%d, %d): expected %s, got %s" % (label, px, py, rgb, got))
    return bad


# --------------------------------------------------------------------------
# The client area on the X display


def wait_direct3d_scene(session, wid, name, size=None, timeout=20.0):
    """Polls screenshots of the display until the client area of the window
    shows the Direct3D scene; size, when given, is the client size the
    window must have. Fails with the differences of the last screenshot,
    which is saved as `name` in the session's work dir."""
    path = session.path(name)
    state = {}

    def take():
        state["area"] = area = client_area(session.x, wid)
        assert not size or tuple(area[2:]) == tuple(size), \
            "client area is %dx%d, expected %dx%d" % (area[2], area[3], size[0], size[1])
        return session.x.screenshot()

    def shows_scene(image):
        area = state["area"]
        bad = mismatches(image, area)
        assert not bad, "window %#x (client %dx%d at +%d+%d) does not show the Direct3D " \
            "scene: %d differences; screenshot %s\n  %s" % (
                wid, area[2], area[3], area[0], area[1], len(bad), path, "\n  ".join(bad[:15]))
        return area

    return wait_picture(take, shows_scene, timeout, what="the Direct3D scene", path=path)


# --------------------------------------------------------------------------
# A coarse look that tells the two APIs' scenes apart (winehost.pictures)


def wait_coarse_scene(session, wid, api, name, timeout=20.0):
    """Polls until the window's client area shows the scene of api
    ("opengl" or "direct3d") by the colours of its shapes' corners; the last
    screenshot is saved as `name` in the session's work dir."""
    want = SCENE_CORNERS[api]
    path = session.path(name)
    state = {}

    def take():
        state["area"] = client_area(session.x, wid)
        return session.x.screenshot()

    def shows_scene(image):
        seen = scene_corners(image, state["area"])
        assert seen == want, "window %#x does not show the %s scene: corners %r, expected " \
            "%r; screenshot %s" % (wid, api, seen, want, path)
        return state["area"]

    return wait_picture(take, shows_scene, timeout, what="the %s scene" % api, path=path)
