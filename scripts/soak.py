#!/usr/bin/python3
"""Soaks the Windows build of Marrowlight under Wine and reports what it saw.

    scripts/soak.py                 # short form: 100 + 100 toggles, 15 s of random input
    scripts/soak.py --full          # 1000 + 1000 toggles, 60 s of random input
    scripts/soak.py --seed 1234     # the same random input again
    scripts/soak.py --parts random  # only some parts (held, random, memory)

The parts (PARTS) run at the same time, each in a session of its own (a
private Xvfb, a copy of the template prefix whose Wine desktop is 1024x768),
and the report (REPORTS) is made from their results:

- held keys, started as a user's start does (winehost.userstart): F2 held in rounds of a few seconds until N re-creations, then F1
  for another N (the display mode changes each time). After each round the
  program is alive, has the threads it had after the first round and shows no
  box but its question; each re-creation answered a key-down it took, at most
  a toggle or two followed the release beyond the key repeats Wine still
  delivered, and the resident size is recorded in the round's configuration
  with no toggle during the reading (winehost.memory.reading_in_state). At
  the end Esc, from fullscreen, ends it with exit code 0 and the desktop is
  back at 1024x768.
- random input: S seconds of seeded random keys, clicks, moves and drags
  (never Esc); afterwards one window, restored if minimised, showing the
  scene of the API its caption names, no box but the question, Esc, exit 0.
- memory: the resident size over N F2 re-creations beside the bare loop
  tools/baselines/recreate over as many, with and without MALLOC_ARENA_MAX=1,
  and a verdict on what the program keeps that the loop does not.

A re-creation is a new program window on the Wine desktop's X window (each
toggle destroys the window and makes another), checked against the caption
(F2), the display mode changes (F1) and the key-downs the program took.

Logs, screenshots and the random input's action list go to a work dir under
build/soak/, kept after a failure (or with --keep). Exits non-zero on failure.
"""

import argparse
import collections
import dataclasses
import os
import pathlib
import random
import shutil
import string
import sys
import threading
import time
import traceback

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))

from winehost import Session, WaitAborted, WaitTimeout, template_prefix, wait_until  # noqa: E402
from winehost import baselines, memory, pictures, process, traces, userstart, wine  # noqa: E402
from winehost import windowframe as frame  # noqa: E402
from winehost.bareloop import BareLoop, LoopCrashed  # noqa: E402
from winehost.memory import ONE_ARENA, Curve, Reading, arena_label, judge_curves  # noqa: E402
from winehost.marrowlight import (CAPTION_API, DESKTOP, DESKTOP_SIZE, QUESTION_TEXT,  # noqa: E402
                                  START, config_shown, end_on_sigterm, exe_path)
from winehost import marrowlight  # noqa: E402
from winehost.messages import MESSAGE_CHANNELS, MessageTrace  # noqa: E402
from winehost.stopping import Stop, Stopped, run_parallel  # noqa: E402
from winehost.tracker import WindowTracker  # noqa: E402

WORK_ROOT = REPO / "build" / "soak"
BASELINE_DIR = REPO / "build" / "baselines"

# A 32-bit process has 4 GiB of address space; a large-address-aware exe
# (the program, and the bare loop built like it) has some 1.7 GiB of it taken
# once started under Wine 10. With glibc's default arenas its Direct3D
# re-creations map more, some 30 MiB each at first, until the program stays
# at about 2.6 GiB from some 200 F2 re-creations on (measured to 240). A run
# whose address space does fill is cut short: a device made then may find no
# room (llvmpipe: "LLVM ERROR: Unable to allocate section memory").
ADDRESS_SPACE_FULL_KIB = (4096 - 256) * 1024


@dataclasses.dataclass(frozen=True)
class Form:
    """How much of everything one run does."""
    name: str
    toggles: int       # F2 re-creations, then as many F1 ones
    seconds: float     # of random input
    every: int         # memory checkpoints of the bare loop, in re-creations (even)


SHORT = Form("short", 100, 15.0, 20)
FULL = Form("full", 1000, 60.0, 100)

ROUND_SECONDS = 4.0       # one held-key round
HOLD_POLL = 0.05          # how often a held round looks at the count
SETTLE_TIMEOUT = 30.0
EXIT_TIMEOUT = 30.0
THREADS_TIMEOUT = 10.0    # a released device's thread may take a moment to end
SCENE_TIMEOUT = 15.0
# At most a toggle or two may follow a key's release beyond the key repeats
# that Wine still hands the program after it. Wine 8's desktop queues the
# repeats that come while a Direct3D device is being made and delivers them
# one to each new window afterwards: up to 6 after a release were seen.
MAX_AFTER_RELEASE = 2


class Failure(Exception):
    """What the soak saw that it should not have."""


class Crash(Failure):
    """The program crashed: Wine started its debugger."""


CRASHES = (Crash, LoopCrashed)


def failure(run, text):
    """A Failure with what is on the screen, or a Crash when the program crashed."""
    crash = run.crash_report()
    if crash:
        return Crash("the program crashed (%s): %s" % (text, crash))
    return Failure("%s; %s%s" % (text, run.describe(), run.post_mortem()))


STOP = Stop()  # set when the soak is interrupted: every part winds down


PRINT_LOCK = threading.Lock()


def say(part, text):
    with PRINT_LOCK:
        print("[%s] %s" % (part, text), flush=True)


mib = memory.mib


# --------------------------------------------------------------------------
# The program in a session


class Program(marrowlight.Program):
    """The program running in a session, answered windowed, its windows
    followed on the Wine desktop and the key-downs it takes counted."""

    def __init__(self, session, exe):
        super().__init__(session, session.launch(exe, channels=MESSAGE_CHANNELS))
        self.messages = MessageTrace(self.run.log_path)
        self.tracker = None
        try:
            box = self.wait_question()
            if not box.text.matches(QUESTION_TEXT):
                raise Failure("the first box says %r, not the question" % box.text.text)
            self.answer(fullscreen=False)
            first = self.wait_window(START.caption, timeout=marrowlight.START_TIMEOUT)
        except WaitTimeout as e:
            raise Failure("the program did not start: %s" % e) from None
        self.tracker = WindowTracker(session, CAPTION_API, first)

    def stop(self):
        if self.tracker is not None:
            self.tracker.stop()

    def check(self, doing):
        """Fails at once when the program has ended or shown a box after its question."""
        try:
            STOP.check()
            self.check_alive(doing)
        except (WaitAborted, Stopped) as e:
            raise Failure(str(e)) from None

    def settle(self, doing):
        """Waits until the toggles have stopped; (window, Config)."""
        try:
            wid, caption = self.tracker.settle(
                SETTLE_TIMEOUT, check=lambda: self.check("settling (%s)" % doing))
        except WaitTimeout as e:
            raise failure(self.run, "%s (%s)" % (e, doing)) from None
        return wid, config_shown(caption, self.tracker.display_size())

    def toggle(self, wid, key, doing):
        """Taps F1 or F2 once and waits for the new window; (window, Config)."""
        made = self.tracker.made()
        self.session.key(wid, key)
        try:
            wait_until(lambda: self.check("a new window (%s)" % doing)
                       or self.tracker.made() > made, SETTLE_TIMEOUT,
                       what="a new window after %s" % key)
        except WaitTimeout as e:
            raise failure(self.run, "%s (%s)" % (e, doing)) from None
        return self.settle(doing)

    def threads(self):
        return self.run.thread_count()

    def resident(self):
        return self.resident_kib()

    def address_space_peak(self):
        return process.peak_address_space_kib(self.run.program_pid())

    def wait_threads(self, expected, doing):
        """The thread count, once it is `expected` (a device's thread may end late)."""
        try:
            return wait_until(lambda: self.threads() == expected and expected, THREADS_TIMEOUT,
                              interval=0.1, what="%d threads" % expected)
        except WaitTimeout:
            raise Failure("%d threads %s, %d after the first round"
                          % (self.threads(), doing, expected)) from None

    def end_with_escape(self, wid, doing):
        """Holds Esc: the program must end with exit code 0, having shown no
        other box, and leave the display at the desktop's size."""
        try:
            code = super().end_with_escape(wid, EXIT_TIMEOUT)
        except WaitTimeout as e:
            raise Failure("Esc did not end the program (%s): %s" % (doing, e)) from None
        except AssertionError as e:
            raise Failure("%s (%s)" % (e, doing)) from None
        try:
            wait_until(lambda: self.tracker.display_size() == DESKTOP_SIZE, SETTLE_TIMEOUT,
                       what="the display back at %dx%d" % DESKTOP_SIZE)
        except WaitTimeout:
            raise Failure("the display was left at %dx%d (%s)"
                          % (self.tracker.display_size() + (doing,))) from None
        most = self.tracker.most_at_once()
        if most > 1:
            raise Failure("%d program windows were shown at once" % most)
        return code


# --------------------------------------------------------------------------
# Held keys


@dataclasses.dataclass
class Round:
    key: str
    index: int
    held: float
    toggles: int           # while held and after the release
    taken: int             # key-downs the program took meanwhile
    after_release: int     # re-creations begun after the key went up
    delivered_after: int   # key repeats Wine still handed the program after it
    extra: int             # taps to come back to the round's configuration
    total: int             # re-creations since the start
    threads: int
    resident_kib: int
    config: object         # the marrowlight.Config it ended in
    peak_kib: int = 0      # VmPeak after the round

    def beyond(self):
        """Re-creations after the release beyond the repeats Wine delivered after it."""
        return max(0, self.after_release - self.delivered_after)

    def line(self):
        return ("%s round %d: held %.1f s, %d re-creations for %d key-downs taken, %d begun "
                "after the release, %d key repeats delivered after it%s; %d in all; "
                "%d threads, resident %s"
                % (self.key, self.index, self.held, self.toggles, self.taken, self.after_release,
                   self.delivered_after, "; %d tap%s back to %s"
                   % (self.extra, "s" * (self.extra > 1), self.config.label)
                   if self.extra else "",
                   self.total, self.threads, mib(self.resident_kib)))


def hold_round(program, key, goal, index, part):
    """Holds `key` for one round (ROUND_SECONDS, or until `goal` re-creations),
    checks what followed, comes back to the configuration it began in and
    reads the program there, with no toggle during the reading."""
    windows = program.tracker
    wid, before = program.settle("waiting to begin %s round %d" % (key, index))
    made, changes = windows.made(), windows.mode_changes()
    pressed = traces.trace_clock()
    program.session.press(wid, key)
    began = time.monotonic()
    try:
        while time.monotonic() - began < ROUND_SECONDS and windows.made() < goal:
            program.check("toggling while %s is held" % key)
            time.sleep(HOLD_POLL)  # the hold itself
    finally:
        program.session.release(key)
    released, released_on_trace = time.monotonic(), traces.trace_clock()
    doing = "after %s round %d" % (key, index)
    wid, after = program.settle(doing)
    r = Round(key, index, released - began, windows.made() - made,
              program.messages.keydowns(key, pressed), windows.taken_away_since(released),
              program.messages.keydowns(key, released_on_trace), 0, 0, 0, 0, after)
    check_round(r, before, windows.mode_changes() - changes)

    def in_round_config():
        wid, config = program.settle(doing)
        if config != before:
            wid, config = program.toggle(wid, key, doing)
            r.extra += 1
        return wid, config

    (_, r.config), read = memory.reading_in_state(program.run.program_pid(), in_round_config,
                                                  windows.made,
                                                  say=lambda text: say(part, "%s: %s"
                                                                       % (doing, text)))
    r.total, r.threads, r.resident_kib = read.recreations, read.threads, read.resident_kib
    r.peak_kib = read.peak_kib
    return r


def check_round(r, before, mode_changes):
    """A round's toggles are real (the configuration and display mode follow
    them), none without a key-down, and they stop soon after the release."""
    where = "%s round %d" % (r.key, r.index)
    expected = before.after(r.key, r.toggles)
    if r.toggles == 0:
        raise Failure("%s: no re-creation while the key was held" % where)
    if r.config != expected:
        raise Failure("%s: %d re-creations from %s should give %s, the program shows %s"
                      % (where, r.toggles, before.label, expected.label, r.config.label))
    if mode_changes != (r.toggles if r.key == "F1" else 0):
        raise Failure("%s: %d re-creations, %d display mode changes"
                      % (where, r.toggles, mode_changes))
    if r.toggles > r.taken:
        raise Failure("%s: %d re-creations for %d key-downs taken" % (where, r.toggles, r.taken))
    if r.beyond() > MAX_AFTER_RELEASE:
        raise Failure("%s: %d re-creations followed the release beyond the %d key repeats Wine "
                      "delivered after it (at most %d may)"
                      % (where, r.after_release, r.delivered_after, MAX_AFTER_RELEASE))


def toggle_rounds(program, key, count, part, reference_threads=None, rounds=None):
    """Rounds of `key` held until `count` more re-creations have been made;
    after each the thread count must be the first round's (or
    `reference_threads`). Returns the rounds (appended to `rounds` as they end)."""
    goal = program.tracker.made() + count
    rounds = [] if rounds is None else rounds
    while program.tracker.made() < goal:
        r = hold_round(program, key, goal, len(rounds) + 1, part)
        if reference_threads is None:
            reference_threads = r.threads
        r.threads = program.wait_threads(reference_threads, "after %s round %d" % (key, r.index))
        rounds.append(r)
        say(part, r.line())
    return rounds


@dataclasses.dataclass
class HeldReport:
    start_threads: int
    start_kib: int
    start_peak_kib: int
    f2: list
    f1: list
    exit_code: int


def soak_held(ctx):
    """F2 held until N re-creations, F1 for another N, Esc from fullscreen; in
    the environment of a user's start (winehost.userstart: one malloc arena,
    so that the address space does not run out (see ADDRESS_SPACE_FULL_KIB)
    and the resident size follows what the program keeps)."""
    part = "held"
    with ctx.session(part, ctx.user_env) as session:
        program = Program(session, ctx.exe)
        try:
            wid, config = program.settle("starting")
            start_threads, start_kib = program.threads(), program.resident()
            start_peak = program.address_space_peak()
            say(part, "started %s: %d threads, resident %s"
                % (config.label, start_threads, mib(start_kib)))
            f2 = toggle_rounds(program, "F2", ctx.form.toggles, part)
            f1 = toggle_rounds(program, "F1", ctx.form.toggles, part, f2[0].threads)
            wid, config = program.settle("after the rounds")
            wid, config = program.toggle(wid, "F1", "going fullscreen for the end")
            if not config.fullscreen:
                raise Failure("F1 gave %s, not fullscreen, before the end" % config.label)
            code = program.end_with_escape(wid, "Esc in %s after the rounds" % config.label)
        finally:
            program.stop()
    return HeldReport(start_threads, start_kib, start_peak, f2, f1, code)


# --------------------------------------------------------------------------
# Random input: the plan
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


# --------------------------------------------------------------------------
# Random input: doing it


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


def soak_random(ctx):
    """S seconds of seeded random input, then the checks and Esc."""
    part = "random"
    with ctx.session(part) as session:
        program = Program(session, ctx.exe)
        log_path = session.path("random-actions.log")
        say(part, "seed %d, %.0f s of random input (actions: %s)"
            % (ctx.seed, ctx.form.seconds, log_path))
        try:
            with open(log_path, "w") as log:
                result = random_minute(ctx, program, RandomInput(program, log), log_path)
        except Failure as e:
            raise Failure("%s (seed %d; actions: %s)" % (e, ctx.seed, log_path)) from None
        finally:
            program.stop()
    say(part, "done: " + tally_line(result.counts))
    return result


def random_minute(ctx, program, rin, log_path):
    program.settle("starting")
    deadline = time.monotonic() + ctx.form.seconds
    for a in plan(ctx.seed):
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
    program.end_with_escape(f.wid, "Esc after the random input")
    return RandomReport(ctx.seed, ctx.form.seconds, rin.counts, caption, f.state,
                        was == frame.MINIMISED, log_path)


# --------------------------------------------------------------------------
# Memory beside the bare loop


def cut_short(failure_seen, points):
    """Why a run that crashed with its address space full was cut short, or
    None when the failure is of another kind."""
    peak = points[-1].peak_kib if points else None
    if not isinstance(failure_seen, CRASHES) or not peak or peak < ADDRESS_SPACE_FULL_KIB:
        return None
    return "after %d re-creations, with its address space full (VmPeak %s): %s" % (
        points[-1].recreations, mib(peak), failure_seen)


def session_name(part):
    return part.replace(" ", "-").replace(",", "")


def program_curve(ctx, env, label):
    """The program's resident size after each F2 round (each ends in OpenGL)."""
    part = "memory %s" % label
    with ctx.session(session_name(part), env) as session:
        program = Program(session, ctx.exe)
        rounds = []
        try:
            wid, _ = program.settle("starting")
            start = Reading(0, program.resident(), program.threads(),
                            program.address_space_peak())
            try:
                toggle_rounds(program, "F2", ctx.form.toggles, part, rounds=rounds)
            except Crash as e:
                points = [start] + round_points(rounds)
                why = cut_short(e, points)
                if why is None:
                    raise
                say(part, "cut short " + why)
                return Curve(label, points, why)
            wid, _ = program.settle("after the rounds")
            program.end_with_escape(wid, "Esc after the F2 rounds")
        finally:
            program.stop()
    return Curve(label, [start] + round_points(rounds))


def round_points(rounds):
    return [Reading(r.total, r.resident_kib, r.threads, r.peak_kib) for r in rounds]


def held_curve(report, label):
    start = Reading(0, report.start_kib, report.start_threads, report.start_peak_kib)
    return Curve(label, [start] + round_points(report.f2))


def bare_curve(ctx, env, label):
    """recreate.exe alternating OpenGL and Direct3D as F2 does, stopping every
    K re-creations (K even: in OpenGL) for a reading."""
    part = "memory %s" % label
    with ctx.session(session_name(part), env) as session:
        loop = BareLoop(session, ctx.recreate, "alternate", "windowed", ctx.form.toggles,
                        every=ctx.form.every, stop=STOP)
        try:
            points = loop.run_through()
        except LoopCrashed as e:
            why = cut_short(e, loop.readings)
            if why is None:
                raise Failure("the bare loop did not run through: %s" % e) from None
            say(part, "cut short " + why)
            return Curve(label, loop.readings, why)
        except Stopped:
            raise Failure("stopped") from None
        except AssertionError as e:
            raise Failure("the bare loop did not run through: %s; %s%s"
                          % (e, loop.run.describe(), loop.run.post_mortem())) from None
    say(part, "%d re-creations: resident %s at %d, %s at %d"
        % (ctx.form.toggles, mib(points[1].resident_kib), points[1].recreations,
           mib(points[-1].resident_kib), points[-1].recreations))
    return Curve(label, points)


# --------------------------------------------------------------------------
# The parts and the report, as tables


class Context:
    """What the parts share: the form, the exe, the seed, the work dir, the
    environment of a user's start."""

    def __init__(self, form, exe, seed, work, user_env):
        self.form = form
        self.exe = str(exe)
        self.seed = seed
        self.work = work
        self.user_env = user_env
        self.template = template_prefix()
        self.recreate = None

    def session(self, name, env=None):
        """A session with the Wine desktop in the part's work dir; env
        replaces nothing of the soak's own (MALLOC_ARENA_MAX is unset)."""
        return Session(self.template, self.work / name, desktop=DESKTOP, boxes=False, env=env)


@dataclasses.dataclass(frozen=True)
class Part:
    name: str       # in the log lines and the report
    chosen_by: str  # the --parts word that runs it
    run: object     # run(ctx) -> its result; raises Failure when it fails


PARTS = (
    Part("held", "held", lambda ctx: soak_held(ctx)),
    Part("random", "random", lambda ctx: soak_random(ctx)),
    Part("program", "memory", lambda ctx: program_curve(ctx, None, "program")),
    Part("bare loop", "memory", lambda ctx: bare_curve(ctx, None, "bare loop")),
    Part("bare loop, 1 arena", "memory",
         lambda ctx: bare_curve(ctx, ONE_ARENA, "bare loop, 1 arena")),
)


def run_parts(ctx, parts):
    """Runs the chosen parts at once; {name: result or Failure}."""
    chosen = [p for p in PARTS if p.chosen_by in parts]
    if "memory" in parts:
        ctx.recreate = baselines.build("recreate", BASELINE_DIR)
    outcomes = run_parallel({p.name: (lambda p=p: p.run(ctx)) for p in chosen}, STOP,
                            on_failure=lambda name, e: say(name, "FAILED: %s" % as_failure(e)))
    return {name: o.value if o.error is None else as_failure(o.error)
            for name, o in outcomes.items()}


def as_failure(error):
    """A part's error as the Failure it reports (with the trace of an error)."""
    if isinstance(error, Failure):
        return error
    if isinstance(error, AssertionError):
        return Failure("%s: %s" % (type(error).__name__, error))
    return Failure("".join(traceback.format_exception(error)))


def print_held(ctx, r):
    print("\n== Held keys (%s; %s, as a user's start)"
          % (wine.version(), arena_label(ctx.user_env)))
    print("  start: %d threads, resident %s" % (r.start_threads, mib(r.start_kib)))
    for key, rounds in (("F2", r.f2), ("F1", r.f1)):
        print("  %s: %d re-creations in %d rounds of up to %.0f s, none without a key-down; "
              "after a release at most %d began, at most %d beyond the key repeats Wine "
              "delivered after it; %d threads after every round; resident %s after the "
              "first round, %s after the last"
              % (key, sum(x.toggles + x.extra for x in rounds), len(rounds), ROUND_SECONDS,
                 max(x.after_release for x in rounds), max(x.beyond() for x in rounds),
                 rounds[0].threads, mib(rounds[0].resident_kib), mib(rounds[-1].resident_kib)))
    print("  the end: F1 to fullscreen, Esc: exit code %d, display back at %dx%d"
          % ((r.exit_code,) + DESKTOP_SIZE))


def print_random(ctx, r):
    print("\n== Random input: seed %d, %.0f s" % (r.seed, r.seconds))
    print("  " + tally_line(r.counts))
    print("  afterwards: one window %r, %s%s, showing its scene; Esc: exit code 0"
          % (r.end_caption, r.end_state, " (restored from minimised)" if r.restored else ""))
    print("  actions: %s" % r.log)


# The memory table's columns: (label, the part whose result gives the curve,
# the part it is judged beside). The held part's F2 rounds are the program's
# curve with one arena.
CURVES = (("program", "program", "bare loop"),
          ("bare loop", "bare loop", None),
          ("program, 1 arena", "held", "bare loop, 1 arena"),
          ("bare loop, 1 arena", "bare loop, 1 arena", None))


def curve_of(results, label, part):
    result = results[part]
    return held_curve(result, label) if part == "held" else result


def print_memory(ctx, results):
    """Prints the four curves side by side and the verdicts; a Failure when
    the program keeps memory the bare loop does not."""
    form = ctx.form
    curves = {label: curve_of(results, label, part) for label, part, _ in CURVES}
    print("\n== Memory: resident MiB over %d F2 re-creations (the program after the round "
          "nearest each count, the bare loop stopped there; both in OpenGL)" % form.toggles)
    print("  %-14s" % "re-creations" + "".join("%20s" % label for label in curves))
    for n in range(0, form.toggles + 1, form.every):
        cells = ["%.1f" % (p.resident_kib / 1024.0)
                 + ("" if p.recreations == n else " (at %d)" % p.recreations)
                 for p in (c.at(n) for c in curves.values())]
        print("  %-14d" % n + "".join("%20s" % cell for cell in cells))
    for label, index in (("threads, start", 0), ("threads, end", -1)):
        print("  %-14s" % label + "".join("%20d" % c.points[index].threads
                                          for c in curves.values()))
    print("  %-14s" % "VmPeak, end" + "".join("%20.1f" % (c.points[-1].peak_kib / 1024.0)
                                              for c in curves.values()))
    kept_any = False
    for label, _, beside in CURVES:
        if beside is None:
            continue
        program, bare = curves[label], curves[beside]
        short = [c for c in (program, bare) if c.cut_short]
        if short:
            for c in short:
                print("  %s: cut short %s" % (c.label, c.cut_short))
            continue
        verdict = judge_curves(program, bare, form.every)
        kept_any = kept_any or verdict.kept
        print("  " + verdict.text(label))
    print("  verdict: the program keeps %s the bare loop does not"
          % ("memory" if kept_any else "nothing"))
    return Failure("the program keeps memory the bare loop does not") if kept_any else None


@dataclasses.dataclass(frozen=True)
class Report:
    name: str       # of the failure it may add
    needs: tuple    # the parts whose results it reads (all must have passed)
    show: object    # show(ctx, results) prints it; a Failure, or None


REPORTS = (
    Report("held", ("held",), lambda ctx, results: print_held(ctx, results["held"])),
    Report("random", ("random",), lambda ctx, results: print_random(ctx, results["random"])),
    Report("memory", tuple({part for _, part, _ in CURVES}), print_memory),
)


def report(results, ctx):
    """Prints the parts' results; True when everything passed."""
    failures = {n: r for n, r in results.items() if isinstance(r, Failure)}
    for r in REPORTS:
        if all(n in results and n not in failures for n in r.needs):
            failed = r.show(ctx, results)
            if failed:
                failures[r.name] = failed
    for name, failure_seen in failures.items():
        print("\nFAILED %s: %s" % (name, failure_seen))
    if failures:
        print("\nseed %d; kept in %s: the Wine logs %s, screenshots and the random input's "
              "action list" % (ctx.seed, ctx.work, ", ".join(
                  str(p.relative_to(ctx.work)) for p in sorted(ctx.work.glob("*/*.log")))))
    return not failures


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--full", action="store_true",
                   help="1000 + 1000 toggles and 60 s of random input (default: the short form)")
    p.add_argument("--seed", type=int, help="seed of the random input (default: a new one)")
    p.add_argument("--toggles", type=int, help="F2 (and F1) re-creations instead of the form's")
    p.add_argument("--seconds", type=float, help="seconds of random input instead of the form's")
    p.add_argument("--parts", default="held,random,memory",
                   help="parts to run, comma-separated: held, random, memory (memory needs held)")
    p.add_argument("--exe", default=str(exe_path()))
    p.add_argument("--keep", action="store_true", help="keep the work dir after a pass")
    args = p.parse_args(argv)
    parts = set(args.parts.split(","))
    if not parts <= {"held", "random", "memory"}:
        p.error("unknown part in --parts %r" % args.parts)
    if "memory" in parts:
        parts.add("held")
    return args, parts


def form_of(args):
    form = FULL if args.full else SHORT
    form = dataclasses.replace(form, toggles=args.toggles or form.toggles,
                               seconds=args.seconds or form.seconds)
    if form.toggles % form.every:  # checkpoints must divide the count and stay even
        form = dataclasses.replace(form, every=max(2, form.toggles // 10 * 2))
    return form


def main(argv=None):
    args, parts = parse_args(argv)
    end_on_sigterm()
    user_env = userstart.memory_env()
    os.environ.pop(userstart.ARENA_VARIABLE, None)  # "without" means glibc's default
    form = form_of(args)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 10 ** 6)
    exe = pathlib.Path(args.exe)
    if not exe.is_file():
        print("soak: no program at %s (scripts/soak.sh builds it)" % exe, file=sys.stderr)
        return 2
    work = WORK_ROOT / ("%s-%s-%d" % (form.name, time.strftime("%Y%m%d-%H%M%S"), os.getpid()))
    print("soak: %s form on %s: %d F2 then %d F1 re-creations, %.0f s of random input "
          "(seed %d), memory over %d F2 re-creations beside the bare loop; parts: %s"
          % (form.name, wine.version(), form.toggles, form.toggles, form.seconds, seed,
             form.toggles, ", ".join(sorted(parts))), flush=True)
    print("soak: work dir %s" % work, flush=True)
    started = time.monotonic()
    ctx = Context(form, exe.resolve(), seed, work, user_env)
    try:
        results = run_parts(ctx, parts)
    finally:
        STOP.set()
    passed = report(results, ctx)
    print("\nsoak: %s in %.0f s" % ("passed" if passed else "FAILED", time.monotonic() - started))
    if passed and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
