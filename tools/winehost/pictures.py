"""Pictures of the screen: the one wait for a scene in them (poll
screenshots until a check passes, keep the last) and a coarse look at one
(does it show the scene, coloured shapes on black, and which interface drew
it), and a scene Wine scaled to a monitor held against the README's
picture. The exact pixel checks are the end-to-end tests' own."""

import pathlib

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
    # the bytes, not getdata(): Pillow 13 deprecates that, and 9.4 (Debian 12) lacks its successor
    raw = inner.convert("RGB").tobytes()
    pixels = list(zip(raw[0::3], raw[1::3], raw[2::3]))
    black = sum(1 for p in pixels if max(p) < 24)
    coloured = sum(1 for p in pixels if max(p) - min(p) > 90)
    n = len(pixels)
    return black > n * 0.3 and n * 0.03 < coloured < n * 0.7


# The corners of the scene's shapes by API: the triangle in the left half of
# the client area, the square in the right. The two APIs' triangles have green
# and blue on opposite sides; the squares' corners are the same.
SCENE_CORNERS = {
    "opengl": {"triangle top": "red", "triangle bottom left": "green",
               "triangle bottom right": "blue", "square top left": "blue",
               "square bottom left": "yellow"},
    "direct3d": {"triangle top": "red", "triangle bottom left": "blue",
                 "triangle bottom right": "green", "square top left": "blue",
                 "square bottom left": "yellow"},
}
CORNER_COLOURS = {"black": (0, 0, 0), "red": (255, 0, 0), "green": (0, 255, 0),
                  "blue": (0, 0, 255), "yellow": (255, 255, 0)}
CORNER_INSET = 4   # pixels inside the shape's outline, where the colour is the corner's
SHAPE_LEVEL = 60   # a pixel brighter than this in any channel belongs to a shape
MIN_SHAPE_ROWS = 20


def colour_name(rgb):
    """The nearest of black, red, green, blue and yellow."""
    return min(CORNER_COLOURS, key=lambda n: sum((a - b) ** 2
                                                 for a, b in zip(rgb, CORNER_COLOURS[n])))


def _shape_corners(pixels, x0, x1, y0, y1):
    """Colour names just inside the top, top left, bottom left and bottom
    right of the shape within columns x0..x1 and rows y0..y1, or None."""
    def shape(px, py):
        return max(pixels[px, py]) > SHAPE_LEVEL

    rows = [py for py in range(y0, y1) if any(shape(px, py) for px in range(x0, x1, 2))]
    if len(rows) < MIN_SHAPE_ROWS:
        return None
    top, bottom = rows[0] + CORNER_INSET, rows[-1] - CORNER_INSET

    def row_span(py):
        xs = [px for px in range(x0, x1) if shape(px, py)] or [x0, x0]
        return xs[0] + CORNER_INSET, xs[-1] - CORNER_INSET

    tl, tr = row_span(top)
    bl, br = row_span(bottom)
    return {"top": colour_name(pixels[(tl + tr) // 2, top]),
            "top left": colour_name(pixels[tl, top]),
            "bottom left": colour_name(pixels[bl, bottom]),
            "bottom right": colour_name(pixels[br, bottom])}


def scene_corners(img, area=None):
    """{corner: colour name} of the scene in the client area (x, y, w, h on
    the picture; default the whole picture), as SCENE_CORNERS names them;
    the corners of a shape not there are left out."""
    ox, oy, w, h = area or (0, 0) + img.size
    pixels = img.load()
    seen = {}
    triangle = _shape_corners(pixels, ox, ox + w // 2, oy, oy + h)
    square = _shape_corners(pixels, ox + w // 2, ox + w, oy, oy + h)
    if triangle:
        seen.update({"triangle top": triangle["top"],
                     "triangle bottom left": triangle["bottom left"],
                     "triangle bottom right": triangle["bottom right"]})
    if square:
        seen.update({"square top left": square["top left"],
                     "square bottom left": square["bottom left"]})
    return seen


def scene_api(img, area=None):
    """"opengl" or "direct3d": whose scene the client area shows (see
    scene_corners), or None when it shows neither."""
    seen = scene_corners(img, area)
    return next((api for api, corners in SCENE_CORNERS.items() if seen == corners), None)


# The README's pictures: each configuration at 640x480, named as Config.name.
README_PICTURES = pathlib.Path(__file__).resolve().parents[2] / "docs"
# Wine's scaling up and ours down blur the edges a little; an unscaled scene
# in the corner differs by about 25 (measured: 0.6 scaled).
MAX_SCALED_DIFFERENCE = 4.0


# OpenGL splits the square (a quad) into two triangles as the implementation
# likes (llvmpipe and softpipe on opposite diagonals): its inside is the
# rasterizer's own, so it is left out of the comparison this far within the
# square's outline; the outline and the triangle are compared whole.
QUAD_EDGE_SHARE = 0.2


def check_scaled_scene(img, name, api):
    """Asserts that img, a fullscreen picture Wine scaled to a monitor's size,
    scaled back to that of the README's picture `name`, shows api's scene
    within MAX_SCALED_DIFFERENCE of it, on any conformant rasterizer."""
    from PIL import Image
    reference = Image.open(README_PICTURES / ("%s.png" % name)).convert("RGB")
    scaled_back = img.resize(reference.size, Image.BILINEAR).convert("RGB")
    assert scene_api(scaled_back) == api, "no %s scene" % api
    if api == "opengl":
        inside = quad_inside(reference)
        for picture in (reference, scaled_back):
            picture.paste((0, 0, 0), inside)
    difference = mean_difference(scaled_back, reference)
    assert difference < MAX_SCALED_DIFFERENCE, "%.1f from the README's picture" % difference


def quad_inside(img):
    """(left, top, right, bottom) of the inside of the scene's square, the
    shape in the right half of the picture, QUAD_EDGE_SHARE of its size in
    from its outline."""
    w, h = img.size
    pixels = img.load()
    xs, ys = [], []
    for py in range(0, h, 2):
        for px in range(w // 2, w, 2):
            if max(pixels[px, py]) > SHAPE_LEVEL:
                xs.append(px)
                ys.append(py)
    assert xs, "no square in the picture"
    left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
    dx = int((right - left) * QUAD_EDGE_SHARE)
    dy = int((bottom - top) * QUAD_EDGE_SHARE)
    return (left + dx, top + dy, right - dx, bottom - dy)


def mean_difference(img, reference):
    """The mean absolute difference of two pictures of one size, per channel
    from 0 (the same) to 255."""
    from PIL import ImageChops, ImageStat
    diff = ImageChops.difference(img.convert("RGB"), reference.convert("RGB"))
    return sum(ImageStat.Stat(diff).mean) / 3
