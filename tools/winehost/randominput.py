"""Seeded random input to the program in a Wine desktop, for the soak:
keys, clicks, moves, the window frame's buttons, drags of its border and
title bar, never Esc (the plan, below). Afterwards the window is brought back
as a user would (restored, dragged all onto the desktop, clicked) and must
show the scene of the API its caption names.

    report = randominput.play(program, seed, 15.0, log_path)  # a tracked.TrackedProgram
    randominput.tally_line(report.counts)
    next(randominput.plan(seed))         # the first Action of the seed's plan

What it sees that it should not is a tracked.Failure.
"""

import collections
import dataclasses
import random
import string
import time

from . import marrowlight, pictures
from . import windowframe as frame
from .marrowlight import CAPTION_API
from .tracked import SETTLE_TIMEOUT, Failure, failure
from .waiting import WaitTimeout, wait_until

SCENE_TIMEOUT = 15.0

# The plan
#
# The plan comes from the seed alone, action by action, so a seed gives the
# same sequence again; where an action lands (the frame, its buttons, a point
# outside the window) is worked out when it is done, from the window as it is
# then. Never Esc. Alt and F10 put a framed window into its menu mode, where
# keys pick menu entries (Close among them), so they come in pairs: the second
# press leaves the mode again and only keys that pick nothing come between.
# The close button, the system menu icon and right clicks on the frame (which
# open the system menu) are left alone, and so is the caption of a minimised
# window, which opens the system menu when clicked.

MENU_KEYS = ("Alt_L", "F10")
# The keyboard the input draws from (never Esc): the program's keys are the
# model's (marrowlight.KEYS), so a new binding moves out of the ignored ones.
KEYBOARD = (tuple(string.ascii_lowercase) + tuple(string.digits)
            + ("Tab", "space", "Return", "Left", "Right", "Up", "Down")
            + tuple("F%d" % n for n in range(1, 13) if "F%d" % n not in MENU_KEYS))
TOGGLE_KEYS = marrowlight.TOGGLE_KEYS
IGNORED_KEYS = tuple(k for k in KEYBOARD if k not in marrowlight.KEYS)
# Keys that move or pick in a window's menu mode, kept out from between a menu key's presses.
MENU_MODE_KEYS = ("Tab", "space", "Return", "Left", "Right", "Up", "Down", "F4", "F6", "F8")
INERT_KEYS = tuple(k for k in IGNORED_KEYS if k not in MENU_MODE_KEYS)
EDGES = ("right", "bottom", "corner", "left")

TOGGLE_SHARE = {"tap": 0.25, "hold": 0.4}   # of keys that are F1 or F2
HOLD_RANGE = (0.1, 1.0)                   # seconds; past 0.66 s the key repeats
MENU_HOLD_RANGE = (0.05, 0.3)
PAUSE_RANGE = (0.02, 0.25)                # between actions
DRAG_RANGE = (250, 200)                   # largest move of a drag, x and y
CLIENT_BUTTONS = (1, 1, 1, 1, 1, 1, 1, 3, 3, 2)  # left mostly; right and middle in the client
BUTTON_JITTER = 2                         # pixels around a caption button's middle
MIN_DRAG = 20                             # pixels a drag moves at least
KEPT_ON_DESKTOP = (200, 60)               # of a moved window: width, and room below its top


@dataclasses.dataclass
class Action:
    kind: str
    key: str = None
    seconds: float = 0.0
    button: int = 1
    u: float = 0.5            # where, as fractions of the target region
    v: float = 0.5
    du: float = 0.0           # a drag's move, as fractions of DRAG_RANGE (-1..1)
    dv: float = 0.0
    edge: str = None
    between: tuple = ()       # keys between the two presses of a menu key
    pause: float = 0.0


def plan(seed):
    """The endless, seeded sequence of actions."""
    rng = random.Random(seed)
    kinds = list(ACTIONS)
    weights = [ACTIONS[k][0] for k in kinds]
    while True:
        kind = rng.choices(kinds, weights)[0]
        a = Action(kind, u=rng.random(), v=rng.random(), du=rng.uniform(-1, 1),
                   dv=rng.uniform(-1, 1), pause=rng.uniform(*PAUSE_RANGE))
        if kind in ("tap", "hold"):
            pool = TOGGLE_KEYS if rng.random() < TOGGLE_SHARE[kind] else IGNORED_KEYS
            a.key = rng.choice(pool)
            a.seconds = rng.uniform(*HOLD_RANGE) if kind == "hold" else 0.0
        elif kind == "menu":
            a.key = rng.choice(MENU_KEYS)
            a.seconds = rng.uniform(*MENU_HOLD_RANGE)
            a.between = tuple(rng.choice(INERT_KEYS) for _ in range(rng.randint(0, 2)))
        elif kind == "click_client":
            a.button = rng.choice(CLIENT_BUTTONS)
        elif kind == "drag_border":
            a.edge = rng.choice(EDGES)
        yield a


def jitter(u, pixels):
    return int(round((u * 2 - 1) * pixels))


def in_box(box, u, v):
    """The point at fractions (u, v) of a box (x0, y0, x1, y1), or None for no box."""
    if box is None:
        return None
    x0, y0, x1, y1 = box
    return int(x0 + u * max(0, x1 - x0 - 1)), int(y0 + v * max(0, y1 - y0 - 1))


# Doing it


def tally_line(counts):
    """The random input's counts (a Counter) as the report's line."""
    def spread(kind):
        items = sorted((k.split(" ", 1)[1], n) for k, n in counts.items()
                       if k.startswith(kind + " "))
        return sum(n for _, n in items), ", ".join("%s %d" % kv for kv in items) or "none"

    return ("%d actions: %d keys (%d taps, %d holds; F1/F2 %d; Alt/F10 pairs %d), %d mouse "
            "moves, %d clicks (%s), %d drags (%s), %d frame actions on a fullscreen window; "
            "it led to %d re-creations, %d display mode changes, %d minimises, %d restores, "
            "%d maximises"
            % ((counts["actions"], counts["keys"], counts["taps"], counts["holds"],
                counts["toggle keys"], counts["menu pairs"], counts["moves"])
               + spread("click") + spread("drag")
               + (counts["unframed"], counts["toggles"], counts["mode changes"],
                  counts["minimises"], counts["restores"], counts["maximises"])))


class RandomInput:
    """Carries out a plan against the program, keeping a log and counts
    (a Counter: see tally_line)."""

    def __init__(self, program, log):
        self.program = program
        self.x = program.session.x
        self.log = log
        self.counts = collections.Counter()
        self.state = frame.WINDOWED
        self.started = time.monotonic()

    def note(self, text):
        self.log.write("%8.3f %s\n" % (time.monotonic() - self.started, text))
        self.log.flush()

    def desk_size(self):
        return self.x.geometry(self.program.tracker.desktop)[2:]

    def frame(self):
        """The program's window as it is now, waiting while a toggle is under way."""
        def one():
            self.program.check("taking the random input")
            windows = self.program.tracker.windows()
            assert len(windows) == 1, "program windows: %r" % windows
            (wid, caption), = windows.items()
            f = frame.frame_of(self.x, wid, self.desk_size())
            assert f is not None, "window %#x went away" % wid
            return f, caption

        try:
            return wait_until(one, SETTLE_TIMEOUT, what="one program window")
        except WaitTimeout as e:
            raise failure(self.program.run, str(e)) from None

    def do(self, a):
        """Carries out one action."""
        self.counts["actions"] += 1
        ACTIONS[a.kind][1](self, a)

    def tap(self, a):
        self.x.tap(a.key)
        self.note("tap %s" % a.key)
        self._count_key(a, "taps")

    def hold(self, a):
        self.x.hold(a.key, a.seconds)  # a hold of a planned length
        self.note("hold %s %.2f s" % (a.key, a.seconds))
        self._count_key(a, "holds")

    def _count_key(self, a, how):
        self.counts.update(("keys", how) + (("toggle keys",) if a.key in TOGGLE_KEYS else ()))

    def menu_pair(self, a):
        # A toggle under way would take the first press with its old window and
        # leave the second to open the menu mode of the new one.
        self.program.settle("waiting to press %s" % a.key)
        self.x.hold(a.key, a.seconds)
        for key in a.between:
            self.x.tap(key)
        self.x.tap(a.key)
        self.note("menu pair %s [%s] %s" % (a.key, " ".join(a.between), a.key))
        self.counts["keys"] += 2 + len(a.between)
        self.counts["menu pairs"] += 1

    def move(self, a):
        w, h = self.desk_size()
        px, py = int(a.u * (w - 1)), int(a.v * (h - 1))
        self.x.move(px, py)
        self.note("move %d,%d" % (px, py))
        self.counts["moves"] += 1

    def click(self, a):
        f, _ = self.frame()
        point, button, name = self._click_target(f, a.kind[len("click_"):], a)
        if point is None:
            self.note("click %s: no room for it on the desktop" % name)
            return
        self.x.click(point[0], point[1], button)
        self.note("click %s (button %d) at %d,%d on %s window %#x"
                  % (name, button, point[0], point[1], f.state, f.wid))
        self.counts["click " + name] += 1

    def _click_target(self, f, where, a):
        """(point, button, what it lands on) for a click of the plan; a
        fullscreen window has no frame, so frame clicks land inside it."""
        if where not in ("client", "outside") and not f.framed:
            self.counts["unframed"] += 1
            return f.client_point(a.u, a.v, self.desk_size()), 1, "client"
        if where in ("minimise", "maximise"):
            name = "restore" if where == "minimise" and f.state == frame.MINIMISED else where
            bx, by = f.button(where)
            return (bx + jitter(a.u, BUTTON_JITTER), by + jitter(a.v, BUTTON_JITTER)), 1, name
        if where == "title" and f.state != frame.MINIMISED:
            return in_box(f.title_box(self.desk_size()), a.u, a.v), 1, "title"
        if where == "client" and f.state != frame.MINIMISED:
            return f.client_point(a.u, a.v, self.desk_size()), a.button, "client"
        return self._outside_point(f, a), 1, "outside"

    def _outside_point(self, f, a):
        """A desktop point outside the window, stepping on from the plan's
        fractions until one is, or None when the window covers the desktop."""
        w, h = self.desk_size()
        for i in range(32):
            px = int(((a.u + i * 0.618) % 1.0) * (w - 1))
            py = int(((a.v + i * 0.382) % 1.0) * (h - 1))
            if not f.contains(px, py, margin=4):
                return px, py
        return None

    def drag(self, a):
        f, _ = self.frame()
        if not f.framed:
            self.counts["unframed"] += 1
            start, name = f.client_point(a.u, a.v, self.desk_size()), "inside"
        elif a.kind == "drag_border" and f.state == frame.WINDOWED:
            start, name = f.edge(a.edge, a.u), "border"
        else:  # minimised and maximised windows have no border to drag
            start, name = in_box(f.title_box(self.desk_size()), a.u, a.v), "title"
        end = start and self._drag_end(f, start, name == "title", a)
        if end is None:
            self.note("drag %s: no room for it on the desktop" % name)
            return
        self.x.drag(start, end)
        self.note("drag %s%s from %d,%d to %d,%d on %s window %#x"
                  % (name, " " + a.edge if name == "border" else "", start[0], start[1],
                     end[0], end[1], f.state, f.wid))
        self.counts["drag " + name] += 1

    def _drag_end(self, f, start, moves_window, a):
        """Where a drag ends: the plan's move, kept so that a moved window's
        buttons and title bar stay on the desktop, and never so short that
        it is a click (on a minimised window's caption that opens its menu)."""
        w, h = self.desk_size()
        lo_x, hi_x, lo_y, hi_y = 2, w - 3, 2, h - 3
        if moves_window:
            lo_x = max(lo_x, start[0] - f.x - (f.width - KEPT_ON_DESKTOP[0]))
            hi_x = min(hi_x, start[0] + (w - f.x - f.width))
            lo_y = max(lo_y, start[1] - f.y)
            hi_y = min(hi_y, start[1] + (h - KEPT_ON_DESKTOP[1] - f.y))

        def fits(px, py):
            return lo_x <= px <= hi_x and lo_y <= py <= hi_y

        end = (min(max(start[0] + int(a.du * DRAG_RANGE[0]), lo_x), hi_x),
               min(max(start[1] + int(a.dv * DRAG_RANGE[1]), lo_y), hi_y))
        if abs(end[0] - start[0]) + abs(end[1] - start[1]) >= MIN_DRAG and fits(*end):
            return end
        for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2)):
            end = (start[0] + dx * MIN_DRAG, start[1] + dy * MIN_DRAG)
            if fits(*end):
                return end
        return None

    def observe(self):
        """Notes the window's state after an action: minimised, maximised, restored."""
        self.program.check("taking the random input")
        windows = self.program.tracker.windows()
        if len(windows) != 1:
            return
        (wid, caption), = windows.items()
        f = frame.frame_of(self.x, wid, self.desk_size())
        if f is None or f.state == self.state:
            return
        self.counts["minimises"] += f.state == frame.MINIMISED
        self.counts["maximises"] += f.state == frame.MAXIMISED
        self.counts["restores"] += self.state == frame.MINIMISED
        self.note("now %s (%s)" % (f.state, caption))
        self.state = f.state


# The plan's actions: kind -> (weight in the plan, what carries it out).
ACTIONS = {
    "tap": (26, RandomInput.tap),
    "hold": (6, RandomInput.hold),
    "menu": (3, RandomInput.menu_pair),
    "move": (14, RandomInput.move),
    "click_client": (12, RandomInput.click),
    "click_title": (4, RandomInput.click),
    "click_outside": (6, RandomInput.click),
    "click_minimise": (4, RandomInput.click),
    "click_maximise": (4, RandomInput.click),
    "drag_title": (4, RandomInput.drag),
    "drag_border": (4, RandomInput.drag),
}


def restore_if_minimised(rin):
    """Clicks a minimised window's restore button until it is restored."""
    for _ in range(3):
        f, _ = rin.frame()
        if f.state != frame.MINIMISED:
            return
        rin.x.click(*f.button("minimise"))
        rin.note("restore: click at %d,%d" % f.button("minimise"))
        try:
            wait_until(lambda: rin.frame()[0].state != frame.MINIMISED, 5.0, interval=0.1,
                       what="the window to be restored")
        except WaitTimeout:
            continue
    if rin.frame()[0].state == frame.MINIMISED:
        raise Failure("the window stayed minimised after 3 clicks on its restore button")


def bring_on_desktop(rin):
    """Drags a window left part way off the desktop by its title bar until it
    is all on it again, as a user would, so that the whole scene can be seen."""
    f, _ = rin.frame()
    w, h = rin.desk_size()
    if f.state != frame.WINDOWED or not off_desktop(f, w, h):
        return
    start = in_box(f.title_box((w, h)), 0.5, 0.5)
    if start is None or f.width > w or f.height > h:
        raise Failure("the window is off the desktop and cannot be brought back: %s" % (f,))
    dx = -f.x if f.x < 0 else min(0, w - f.x - f.width)
    dy = -f.y if f.y < 0 else min(0, h - f.y - f.height)
    rin.x.drag(start, (start[0] + dx, start[1] + dy))
    rin.note("bring on the desktop: drag title from %d,%d by %+d,%+d" % (start + (dx, dy)))
    try:
        wait_until(lambda: not off_desktop(rin.frame()[0], w, h), 5.0, interval=0.1,
                   what="the window all on the desktop")
    except WaitTimeout as e:
        raise Failure(str(e)) from None


def off_desktop(f, w, h):
    """True when part of a window lies beyond a desktop of w x h."""
    return f.x < 0 or f.y < 0 or f.x + f.width > w or f.y + f.height > h


def wait_scene(rin, work):
    """Waits until the client area shows the scene of the API the caption names."""
    seen = {}

    def take():
        seen["frame"], seen["caption"] = rin.frame()
        return rin.x.screenshot()

    def judge(img):
        api = pictures.scene_api(img, seen["frame"].client)
        assert api == CAPTION_API[seen["caption"]], "%r shows %s" % (seen["caption"],
                                                                     api or "no scene")
        return seen["frame"], seen["caption"]

    path = work / "scene-after-random.png"
    try:
        return pictures.wait_picture(take, judge, SCENE_TIMEOUT, what="the scene of the caption",
                                     path=path)
    except WaitTimeout as e:
        raise Failure("%s; picture %s" % (e, path)) from None


@dataclasses.dataclass
class RandomReport:
    seed: int
    seconds: float
    counts: collections.Counter
    end_caption: str
    end_state: str
    restored: bool
    log: str


def play(program, seed, seconds, log_path):
    """`seconds` of the seed's plan against a TrackedProgram (its actions
    noted in the file at `log_path`), then the window brought back
    (restored, all on the desktop, active), its scene checked and Esc; the
    RandomReport."""
    with open(log_path, "w") as log:
        return _play(RandomInput(program, log), program, seed, seconds, log_path)


def _play(rin, program, seed, seconds, log_path):
    program.settle("starting")
    deadline = time.monotonic() + seconds
    for a in plan(seed):
        if time.monotonic() >= deadline:
            break
        rin.do(a)
        time.sleep(a.pause)  # the plan's pace between actions
        rin.observe()
    rin.note("end of the random input")
    program.settle("after the random input")
    was = rin.frame()[0].state
    restore_if_minimised(rin)
    bring_on_desktop(rin)
    # A click in the client area leaves any menu mode and makes the window active.
    f, _ = rin.frame()
    rin.x.click(*f.client_point(0.5, 0.5, rin.desk_size()))
    program.settle("after the random input, restored")
    f, caption = wait_scene(rin, program.session.workdir)
    rin.counts["toggles"] = program.tracker.made()
    rin.counts["mode changes"] = program.tracker.mode_changes()
    program.end_checked(f.wid, "Esc after the random input")
    return RandomReport(seed, seconds, rin.counts, caption, f.state,
                        was == frame.MINIMISED, log_path)
