"""Pictures of the screen: the one wait for a scene in them (poll
screenshots until a check passes, keep the last) and a coarse look at one
(does it show the scene, coloured shapes on black, and whose). The exact
pixel checks are the end-to-end tests' own."""

from .waiting import wait_until
from .windowframe import FRAME_INSET



def wait_picture(take, judge, timeout, interval=0.2, what="the scene", path=None):
    """Calls take() for a picture and judge(picture) on it until judge
    returns a truthy value (returned); an AssertionError from either means
    "not yet" and its text ends up in the timeout's message. The last
    picture is saved at `path`, when given, however the wait ends."""
    last = {}

    def shows():
        last["picture"] = picture = take()
        return judge(picture)

    try:
        return wait_until(shows, timeout, interval=interval, what=what)
    finally:
        if path and "picture" in last:
            last["picture"].save(str(path))


def scene_visible(img, fullscreen):
    """True when the picture shows the coloured shapes on black: a good share
    of black and of strongly coloured pixels inside the client area (a
    windowed picture is the window with its frame)."""
    w, h = img.size
    left, top, right, bottom = (0, 0, 0, 0) if fullscreen else FRAME_INSET
    box = (left, top, w - right, h - bottom)
    if box[2] - box[0] < 8 or box[3] - box[1] < 8:
        return False
    inner = img.crop(box).resize(((box[2] - box[0]) // 4, (box[3] - box[1]) // 4))
    pixels = list(inner.getdata())
    black = sum(1 for p in pixels if max(p) < 24)
    coloured = sum(1 for p in pixels if max(p) - min(p) > 90)
    n = len(pixels)
    return black > n * 0.3 and n * 0.03 < coloured < n * 0.7


# The triangle's bottom corners tell the two back ends' scenes apart: their
# vertex colours run the other way round. The square's corners are the same.
SCENE_BY_CORNERS = {("green", "blue"): "opengl", ("blue", "green"): "direct3d"}
CORNER_COLOURS = {"black": (0, 0, 0), "red": (255, 0, 0), "green": (0, 255, 0),
                  "blue": (0, 0, 255), "yellow": (255, 255, 0)}
CORNER_INSET = 4   # pixels inside the shape's outline, where the colour is the corner's
SHAPE_LEVEL = 60   # a pixel brighter than this in any channel belongs to a shape


def colour_name(rgb):
    """The nearest of black, red, green, blue and yellow."""
    return min(CORNER_COLOURS, key=lambda n: sum((a - b) ** 2
                                                 for a, b in zip(rgb, CORNER_COLOURS[n])))


def scene_api(img):
    """"opengl" or "direct3d": whose scene a picture of the client area shows,
    from the colours near the bottom corners of the triangle in its left half;
    None when it shows neither."""
    w, h = img.size
    px = img.load()
    half = w // 2

    def shape(x, y):
        return max(px[x, y]) > SHAPE_LEVEL

    rows = [y for y in range(h) if any(shape(x, y) for x in range(0, half, 2))]
    if len(rows) < 20:
        return None
    y = rows[-1] - CORNER_INSET
    xs = [x for x in range(half) if shape(x, y)]
    if len(xs) < 2 * CORNER_INSET + 2:
        return None
    corners = (colour_name(px[xs[0] + CORNER_INSET, y]),
               colour_name(px[xs[-1] - CORNER_INSET, y]))
    return SCENE_BY_CORNERS.get(corners)
