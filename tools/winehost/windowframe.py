"""The window frame: where things are on a program window inside a Wine
desktop, where Wine draws the frame itself: the client area, the border, the title bar and its
buttons, worked out from the window's X geometry and its client child.

The program's X window is the whole window with its frame and its one child
is the client area, so the border is the client's offset from the window's
left and the title bar is what lies between the top border and the client.
The caption buttons sit at the right end of the title bar: close 11 pixels
(its middle) inside the right border, maximise 18 to the left of it and
minimise 34; each is 16 pixels wide. A minimised window is a short title bar
at the desktop's bottom (no client area) whose minimise button restores it.
A fullscreen window has no frame: its client area is the whole window.
Measured on Wine 8 and 10, windowed, maximised and minimised (Wine 10 draws
a taller title bar, 26 pixels against 19, with the buttons in the same place).

Wine draws the buttons' glyphs in black from its Marlett font: without it
they are the letters 0, 1 and r. glyph_faults() tells them apart in a
picture: the close cross reaches its box's four corners and its middle ("r"
leaves out the bottom right and the middle; FreeType may draw one stroke of
the cross bolder than the other, so it need not be symmetric), the maximise
box left to right with a solid top ("1" is not), the minimise bar flat ("0"
is as tall as wide); frame_in_picture() finds the frame in a picture of a
whole window, and box_close_glyph() the close button of a box's frame.
"""

from dataclasses import dataclass

from .waiting import WaitAborted, wait_until

CLOSE_FROM_RIGHT = 11      # the close button's middle, inside the right border
MAXIMISE_FROM_CLOSE = 18
MINIMISE_FROM_CLOSE = 34
BUTTON_HALF_WIDTH = 8
ICON_ROOM = 30             # the system menu icon at the title bar's left
MINIMISED_HEIGHT = 60      # a minimised window is only a title bar
MINIMISED_BORDER = 4
EDGE_MARGIN = 10           # a border point keeps this far from the corners
CLIENT_MARGIN = 2          # a client point keeps this far from the client's edges
# Left, top, right, bottom: enough to leave out the frame and title bar on
# Wine 8 and 10 alike, for a look at a picture of a whole window.
FRAME_INSET = (8, 30, 8, 8)

WINDOWED, MAXIMISED, MINIMISED, FULLSCREEN = "windowed", "maximised", "minimised", "fullscreen"
BUTTON_OFFSETS = {"close": 0, "maximise": MAXIMISE_FROM_CLOSE, "minimise": MINIMISE_FROM_CLOSE}
NOTEPAD_NAMES = ("Блокнот", "Notepad")  # the ends of its window's name, Russian or English


@dataclass(frozen=True)
class Frame:
    """A program window as it is on the desktop: its state (windowed,
    maximised, minimised or fullscreen), its rectangle on the root, its
    client area (None when minimised), border width and title bar height."""
    wid: int
    state: str
    x: int
    y: int
    width: int
    height: int
    client: tuple = None
    border: int = 0
    title: int = 0

    @property
    def framed(self):
        return self.state != FULLSCREEN

    def _border(self):
        return MINIMISED_BORDER if self.state == MINIMISED else self.border

    def button(self, which):
        """The middle of the "close", "maximise" or "minimise" button (on a
        minimised window: restore) on the root."""
        close_x = self.x + self.width - self._border() - CLOSE_FROM_RIGHT
        if self.state == MINIMISED:
            y = self.y + self.height // 2
        else:
            y = self.y + self.border + self.title // 2 - 1
        return close_x - BUTTON_OFFSETS[which], y

    def title_box(self, screen_size):
        """(x0, y0, x1, y1) of the title bar's plain part, between the icon and
        the buttons, as far as it is on a screen of this size; None when none
        of it is."""
        border = self._border()
        x0 = self.x + border + ICON_ROOM
        x1 = self.button("minimise")[0] - 2 * BUTTON_HALF_WIDTH
        if self.state == MINIMISED:
            y0, y1 = self.y + border + 2, self.y + self.height - border - 2
        else:
            y0, y1 = self.y + border + 2, self.y + border + self.title - 3
        box = max(x0, 0), max(y0, 0), min(x1, screen_size[0] - 1), min(y1, screen_size[1] - 1)
        return box if box[0] < box[2] and box[1] < box[3] else None

    def edge(self, which, along=0.5):
        """A point on the "left", "right" or "bottom" border, `along` (0..1)
        its length, or on the bottom-right "corner"."""
        right = self.x + self.width - 1 - self.border // 2
        bottom = self.y + self.height - 1 - self.border // 2
        across_x = int(self.x + EDGE_MARGIN + along * (self.width - 2 * EDGE_MARGIN))
        top = self.y + self.border + self.title
        across_y = int(top + EDGE_MARGIN + along * (bottom - top - 2 * EDGE_MARGIN))
        return {"right": (right, across_y), "left": (self.x + self.border // 2, across_y),
                "bottom": (across_x, bottom), "corner": (right, bottom)}[which]

    def client_point(self, u, v, screen_size):
        """The root point at fractions (u, v) of the client area (CLIENT_MARGIN
        inside its edges) as far as it is on a screen of this size; None when
        there is no client area (minimised) or none of it is on the screen."""
        if self.client is None:
            return None
        x, y, w, h = self.client
        x0, y0 = max(x, 0), max(y, 0)
        x1, y1 = min(x + w, screen_size[0]), min(y + h, screen_size[1])
        if x0 >= x1 or y0 >= y1:
            return None
        inner_w = max(0, x1 - x0 - 2 * CLIENT_MARGIN - 1)
        inner_h = max(0, y1 - y0 - 2 * CLIENT_MARGIN - 1)
        return int(x0 + CLIENT_MARGIN + u * inner_w), int(y0 + CLIENT_MARGIN + v * inner_h)

    def contains(self, px, py, margin=0):
        """True when a root point is on the window (or within margin of it)."""
        return (self.x - margin <= px < self.x + self.width + margin
                and self.y - margin <= py < self.y + self.height + margin)


# A glyph is black, smoothed at its edges to greys of 120 or so; the buttons' shadows (106) lie
# outside the part of a button looked at, their faces and the title bar's text are lighter.
# The cross is darker (95 at most), and so told from a box's grey title bar (128) and, inside
# BOX_EDGE, from its outer edge.
GLYPH_DARK = 130
CROSS_DARK = 100
BOX_EDGE = 3
BACKGROUND_DARK = 40       # the scene's black ground, in frame_in_picture
GLYPH_HALF_HEIGHT = 6      # a button is about 14 pixels high under Wine 8 and 10
BOX_CORNER = (40, 36)      # a box's close button lies this near its top-right corner
CORNER = 2                 # the side of a corner of a cross's box that a stroke passes
ASYMMETRY = 0.15           # the share of a glyph's pixels its mirror may differ in (rounding)


def _dark_mask(img, box, dark_to=GLYPH_DARK):
    """The rows (lists of booleans) of the black pixels' bounding box within
    box (x0, y0, x1, y1) of an RGB picture; [] when it has none."""
    x0, y0, x1, y1 = box
    dark = [(x, y) for y in range(max(y0, 0), min(y1, img.height))
            for x in range(max(x0, 0), min(x1, img.width))
            if max(img.getpixel((x, y))[:3]) <= dark_to]
    if not dark:
        return []
    xs, ys = [x for x, _ in dark], [y for _, y in dark]
    points = set(dark)
    return [[(x, y) in points for x in range(min(xs), max(xs) + 1)]
            for y in range(min(ys), max(ys) + 1)]


def _not_left_right_symmetric(mask):
    count = sum(map(sum, mask))
    differ = sum(a != b for row in mask for a, b in zip(row, reversed(row)))
    return differ > ASYMMETRY * 2 * count


def _crosses(mask):
    """True when the glyph's two diagonals are there: black pixels in each
    corner of its box and in its middle."""
    height, width = len(mask), len(mask[0])
    corners = [(r, c) for r in (0, height - CORNER) for c in (0, width - CORNER)]
    middles = [((height - CORNER) // 2, (width - CORNER) // 2)]
    return all(any(mask[r + dr][c + dc] for dr in range(CORNER) for dc in range(CORNER))
               for r, c in corners + middles)


def glyph_fault(which, mask):
    """Why a button's glyph (its black pixels' mask) is not Marlett's, or None."""
    if not mask or len(mask[0]) < 3:
        return "no glyph"
    height, width = len(mask), len(mask[0])
    if which == "close" and not _crosses(mask):
        return "not a cross (a letter r?)"
    if which == "maximise" and (_not_left_right_symmetric(mask) or not all(mask[0])):
        return "not a box (a letter 1?)"
    if which == "minimise" and height * 2 > width:
        return "not a bar (a letter 0?)"
    return None


def _mask_text(mask):
    return "/".join("".join("#" if v else "." for v in row) for row in mask)


def glyph_faults(img, frame):
    """["BUTTON: why"] of the caption buttons of a framed window (frame's
    coordinates in img) whose glyphs are not Marlett's; [] when all are."""
    faults = []
    for which in BUTTON_OFFSETS:
        x, y = frame.button(which)
        half = BUTTON_HALF_WIDTH - 2
        mask = _dark_mask(img, (x - half, y - GLYPH_HALF_HEIGHT, x + half + 1,
                                y + GLYPH_HALF_HEIGHT + 1),
                          CROSS_DARK if which == "close" else GLYPH_DARK)
        fault = glyph_fault(which, mask)
        if fault:
            faults.append("%s: %s (%s)" % (which, fault, _mask_text(mask)))
    return faults


def box_close_glyph(img, rect):
    """Why the close button of a box's frame at rect (x, y, width, height)
    in img is not Marlett's cross, or None: a box's only black pixels near
    its top-right corner, inside its outer edge, are that glyph's."""
    x, y, width, _ = rect
    mask = _dark_mask(img, (x + width - BOX_CORNER[0], y + BOX_EDGE, x + width - BOX_EDGE,
                            y + BOX_CORNER[1]), CROSS_DARK)
    fault = glyph_fault("close", mask)
    return fault and "close: %s (%s)" % (fault, _mask_text(mask))


def frame_in_picture(img):
    """The Frame of a picture of a whole windowed program window (the README's
    windowed pictures): the client area starts at the first black pixel in
    from the left at half height and down from the top at half width (the
    scene's ground is black there, the frame is not)."""
    w, h = img.size
    border = next(x for x in range(w) if max(img.getpixel((x, h // 2))[:3]) <= BACKGROUND_DARK)
    top = next(y for y in range(h) if max(img.getpixel((w // 2, y))[:3]) <= BACKGROUND_DARK)
    return Frame(0, WINDOWED, 0, 0, w, h, client=(border, top, w - 2 * border, h - top - border),
                 border=border, title=top - border)


def client_area(screen, wid):
    """(x, y, width, height) on the root of a program window's client area.

    Wine draws into an X child window covering exactly the client area: the
    program's own X window is then the client area itself (outside a Wine
    desktop, where the frame is left to a window manager) or the whole
    window with the frame that Wine draws (inside a Wine desktop). Fails
    (AssertionError: not yet, in a wait) until there is exactly one child."""
    children = screen.children(wid, viewable=False)
    if len(children) != 1:
        raise AssertionError("expected one client child window of %#x, found: %s"
                             % (wid, children))
    return children[0].geometry


def frame_of(screen, wid, desktop_size):
    """The Frame of a viewable program window on a Wine desktop of
    desktop_size, or None when the window is gone or hidden."""
    info = screen.info(wid)
    if info is None or not info.viewable:
        return None
    kids = [k for k in screen.children(wid, viewable=False) if k.width > 1 and k.height > 1]
    client = kids[0].geometry if kids else None
    rect = (info.x, info.y, info.width, info.height)
    if client is None or info.height < MINIMISED_HEIGHT:
        return Frame(wid, MINIMISED, *rect)
    if client == info.geometry:
        return Frame(wid, FULLSCREEN, *rect, client=client)
    border = client[0] - info.x
    title = client[1] - info.y - border
    covers = info.width >= desktop_size[0] and client[3] >= desktop_size[1] - title - 2 * border
    return Frame(wid, MAXIMISED if covers else WINDOWED, *rect, client=client, border=border,
                 title=title)


def minimise(session, wid, desk_size):
    """Minimises a program window of a Wine desktop of `desk_size` from
    outside: a click on the minimise button of the frame Wine draws (there
    is no window manager), then another program (notepad) takes the
    activation, which is when Wine tells the minimised window that it is
    inactive. None, or the reason it failed."""
    x = session.x
    frame = frame_of(x, wid, desk_size)
    if frame is None or frame.state != WINDOWED:
        return "window not found"
    x.click(*frame.button("minimise"))
    try:
        wait_until(lambda: not x.viewable(wid) or x.geometry(wid)[2] < 200, 5,
                   what="the window to be minimised")
        session.launch("notepad")
        wait_until(lambda: any(n.endswith(NOTEPAD_NAMES) for n in x.names().values()), 20,
                   what="notepad's window")
    except WaitAborted:
        raise
    except AssertionError as e:
        return str(e)
    return None
