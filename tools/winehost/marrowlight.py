"""What the Marrowlight program shows from outside — its start-up question,
its captions, its four configurations and how F1 and F2 move between them,
its frame cap — and the watch of one run of it (or of a minimal program
that draws the same scene): is it still up, is the new window drawn, what
frame rate Wine's fps trace reports, Esc to quit.

    program = start_program(session, exe, say)   # question answered No
    wid, img, taken = program.wait_config(START)
    session.key(wid, "F2")
    wid, _, _ = program.wait_config(START.after("F2"), old=wid)
    fps, seconds = program.frame_rate("direct3d", "Direct3D windowed", now(), 1.4)
    code = program.quit(wid)
"""

import pathlib
import signal
import sys

from . import traces
from .pictures import scene_visible
from .waiting import WaitAborted, WaitTimeout, wait_until

REPO = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_EXE = REPO / "build" / "windows" / "marrowlight.exe"
DESKTOP = "1024x768"  # a Wine desktop larger than the 640x480 fullscreen mode

QUESTION_TITLE = "Выбор режима окна"
CAPTIONS = {"opengl": "OpenGL: Marrowlight", "direct3d": "DirectX: Marrowlight"}
API_NAMES = {"opengl": "OpenGL", "direct3d": "Direct3D"}
FULLSCREEN_SIZE = (640, 480)
FRAME_CAP = 1000.0 / (1000 // 60)  # 16 ms frame interval: 62.5 frames per second

STEP_TIMEOUT = 20.0      # for the question, each window and the exit
FPS_TIMEOUT = 12.0       # for the fps trace to cover the seconds asked for
POLL_INTERVAL = 0.1

now = traces.trace_clock  # the clock of Wine's fps trace, so times compare with it


class WatchError(Exception):
    """A run did not show (in time) what it should have."""


def end_on_sigterm():
    """Turns SIGTERM into SystemExit so that every `finally` ends its processes."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))


# --------------------------------------------------------------------------
# Configurations


class Config:
    """One of the four: the API that draws and whether the window is fullscreen."""

    def __init__(self, api, fullscreen):
        self.api = api
        self.fullscreen = fullscreen

    @property
    def mode(self):
        return "fullscreen" if self.fullscreen else "windowed"

    @property
    def name(self):
        return "%s-%s" % (self.api, self.mode)

    @property
    def caption(self):
        return CAPTIONS[self.api]

    @property
    def label(self):
        return "%s %s" % (API_NAMES[self.api], self.mode)

    def after(self, key):
        """The configuration that F1 (fullscreen/windowed) or F2 (the API) leads to."""
        if key == "F1":
            return Config(self.api, not self.fullscreen)
        if key == "F2":
            return Config("direct3d" if self.api == "opengl" else "opengl", self.fullscreen)
        raise ValueError(key)


START = Config("opengl", False)  # after the question is answered No
# The four in the order F2, F1, F2 take the program through them from START.
CONFIGS = (START, Config("direct3d", False), Config("direct3d", True), Config("opengl", True))


# --------------------------------------------------------------------------
# A program running in a session, seen from outside


class Watched:
    """One run of the program (or of a minimal one) and what it shows."""

    def __init__(self, session, run):
        self.session = session
        self.run = run
        self.x = session.x

    def check_alive(self, what):
        """Ends a wait at once when the program showed a box or ended instead."""
        boxes = self.run.boxes()
        if len(boxes) > self.run.boxes_seen:
            raise WaitAborted("the program showed a message box instead of %s: %r"
                              % (what, boxes[self.run.boxes_seen].text))
        if not self.run.running():
            raise WaitAborted("the program ended (exit code %s) before %s"
                              % (self.run.exit_code(), what))

    def picture(self, wid, fullscreen, path=None):
        """Windowed: the program's window. Fullscreen: the whole Wine desktop."""
        target = self.session.desktop_window() if fullscreen else wid
        return self.x.screenshot(target, path)

    def wait_drawn(self, caption, fullscreen, old=None, timeout=STEP_TIMEOUT,
                   interval=POLL_INTERVAL, what=None):
        """Waits until a window with this caption (a new one, not `old`) is up
        and shows the scene, for fullscreen on the 640x480 desktop. Returns
        (window, picture, the trace-clock time the picture was taken)."""
        what = what or "the window %r" % caption

        def drawn():
            self.check_alive(what)
            ids = [w for w in self.x.find(caption) if w != old]
            assert ids, "no window; windows now: %r" % sorted(self.x.names().values())
            taken = now()
            img = self.picture(ids[0], fullscreen)
            if fullscreen:
                assert img.size == FULLSCREEN_SIZE, "desktop is %dx%d, not 640x480" % img.size
            assert scene_visible(img, fullscreen), "window up, scene not drawn"
            return ids[0], img, taken

        return wait_until(drawn, timeout, interval=interval, what=what)

    def wait_config(self, config, old=None, **options):
        """wait_drawn for the program's window of this configuration."""
        return self.wait_drawn(config.caption, config.fullscreen, old,
                               what="the %s window %r" % (config.label, config.caption),
                               **options)

    def frame_rate(self, api, label, since, seconds, timeout=FPS_TIMEOUT):
        """(fps, seconds covered) from Wine's fps trace since `since`, once it
        covers `seconds` (or whatever it covers after `timeout`)."""
        def covered():
            self.check_alive("the frame rate trace of %s" % label)
            fps, secs = traces.frame_rate(self.run.trace(), api, since, now())
            assert secs >= seconds, "%.1f s covered" % secs
            return fps, secs

        try:
            return wait_until(covered, timeout, interval=0.2, what="%.1f s of fps trace" % seconds)
        except WaitAborted:
            raise
        except WaitTimeout:
            fps, secs = traces.frame_rate(self.run.trace(), api, since, now())
        if fps is None:
            raise WatchError("Wine's fps trace reported no %s frames for %s within %.0f s "
                             "(since %.3f; fps lines: %s)"
                             % ("wglSwapBuffers" if api == "opengl" else
                                "Direct3D (wined3d) present", label, timeout, since,
                                traces.fps_lines(self.run.trace())[-6:]))
        return fps, secs

    def quit(self, wid, timeout=STEP_TIMEOUT):
        """Holds Esc (the program reads it as it takes a message); the exit code."""
        self.session.hold(wid, "Escape")
        return self.run.wait_exit(timeout)


def start_program(session, exe, say, env=None):
    """Launches the program and answers its question with No; a Watched."""
    launched = now()
    run = session.launch(exe, channels=traces.FPS_CHANNELS, env=env)
    box = run.wait_box(QUESTION_TITLE, timeout=STEP_TIMEOUT)
    say("question %r shown after %.1f s; answering No (windowed)" % (box.text.text, now() - launched))
    run.answer(box, yes=False)
    return Watched(session, run)
