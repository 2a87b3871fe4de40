"""A coarse look at a picture: does it show the scene (coloured shapes on
black)? For the tour, the bench and the soak; the exact pixel checks are the
end-to-end tests' own."""

FRAME_INSET = (8, 30, 8, 8)  # left, top, right, bottom: Wine's frame and title bar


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
