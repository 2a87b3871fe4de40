"""The Marrowlight program as seen from outside, the one model of it that
the end-to-end tests, the tour, the bench and the soak share: where its exe
is, its texts, captions, sizes and four configurations, and a Program that
starts it, answers its question, waits for a configuration, toggles, quits
with Esc and tells a crash from an ending (it also watches a minimal
program that draws the same scene).

    program = start(session, exe_path())            # question answered No
    wid, img, taken = program.wait_config(START)
    wid, config, seconds = program.toggle(wid, START, "F2")
    fps, covered = program.frame_rate(config.api, config.label, now(), 1.4)
    assert program.quit(wid) == 0
"""

import os
import pathlib

from . import process, traces
from .pictures import scene_visible, wait_picture
from .waiting import WaitAborted, WaitTimeout, wait_until

REPO = pathlib.Path(__file__).resolve().parents[2]
EXE_VARIABLE = "MARROWLIGHT_EXE"
DEFAULT_EXE = REPO / "build" / "windows" / "marrowlight.exe"

# What the program says: the question, its error boxes and their buttons.
QUESTION_TITLE = "Выбор режима окна"
QUESTION_TEXT = "Запустить приложение в полноэкранном режиме?"
ERROR_TITLE = "Ошибка"
MODE_REFUSED_TEXT = ("Полноэкранный режим не поддерживается вашей видеокартой. "
                     "Запустить в оконном режиме?")
CLOSING_TEXT = "Программа будет закрыта"
NO_PIXEL_FORMAT_TEXT = "Невозможно определить формат пикселей!"
NO_DEVICE_TEXT = "Невозможно создать DirectX устройство!"
YES_NO_BUTTONS = {6: "&Да", 7: "&Нет"}  # IDYES, IDNO
OK_BUTTON = {1: "\u041e\u041a"}  # IDOK, Cyrillic "ОК" in a Russian Wine

CAPTIONS = {"opengl": "OpenGL: Marrowlight", "direct3d": "DirectX: Marrowlight"}
CAPTION_API = {caption: api for api, caption in CAPTIONS.items()}
API_NAMES = {"opengl": "OpenGL", "direct3d": "Direct3D"}
CONFIGURED_SIZE = (640, 480)  # the window's outer size, the fullscreen mode, the first viewport
DESKTOP_SIZE = (1024, 768)  # a Wine desktop larger than the fullscreen mode
DESKTOP = "%dx%d" % DESKTOP_SIZE
FRAME_CAP = 1000.0 / (1000 // 60)  # 16 ms frame interval: 62.5 frames per second
# The keys the program acts on (X key names) and what each does; it ignores every other key.
TOGGLES = "re-creates the window in another configuration (Config.after)"
QUITS = "ends the program while held"
KEYS = {"F1": TOGGLES, "F2": TOGGLES, "Escape": QUITS}
TOGGLE_KEYS = tuple(k for k, does in KEYS.items() if does == TOGGLES)
QUIT_KEY = next(k for k, does in KEYS.items() if does == QUITS)

START_TIMEOUT = 60.0     # for the question: the first Wine start of a prefix is slow
STEP_TIMEOUT = 30.0      # for each window and the exit
FPS_TIMEOUT = 12.0       # for the fps trace to cover the seconds asked for
POLL_INTERVAL = 0.1

now = traces.trace_clock  # the clock of Wine's fps trace, so times compare with it


def exe_path():
    """The program under test: MARROWLIGHT_EXE when set, else the build output."""
    return pathlib.Path(os.environ.get(EXE_VARIABLE) or DEFAULT_EXE)


class WatchError(Exception):
    """A run did not show (in time) what it should have."""


# --------------------------------------------------------------------------
# Configurations


class Config:
    """One of the four: the API that draws and whether the window is fullscreen."""

    def __init__(self, api, fullscreen):
        self.api = api
        self.fullscreen = fullscreen

    def __eq__(self, other):
        return isinstance(other, Config) and (self.api, self.fullscreen) == (other.api,
                                                                              other.fullscreen)

    def __hash__(self):
        return hash((self.api, self.fullscreen))

    def __repr__(self):
        return "Config(%r, %r)" % (self.api, self.fullscreen)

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

    def after(self, key, times=1):
        """The configuration that F1 (fullscreen/windowed) or F2 (the API),
        pressed `times` times, leads to."""
        if key not in TOGGLE_KEYS:
            raise ValueError(key)
        if times % 2 == 0:
            return self
        if key == "F1":
            return Config(self.api, not self.fullscreen)
        return Config("direct3d" if self.api == "opengl" else "opengl", self.fullscreen)


START = Config("opengl", False)  # after the question is answered No
# The four in the order F2, F1, F2 take the program through them from START.
CONFIGS = (START, Config("direct3d", False), Config("direct3d", True), Config("opengl", True))


def config_shown(caption, display_size):
    """The configuration a window of this caption on a display of this size is in."""
    return Config(CAPTION_API[caption], tuple(display_size) == CONFIGURED_SIZE)


# --------------------------------------------------------------------------
# A program running in a session, seen from outside


class Program:
    """One run of the program (or of a minimal one) and what it shows."""

    def __init__(self, session, run):
        self.session = session
        self.run = run
        self.x = session.x
        self.launched = now()  # trace-clock times: the launch (roughly), the question
        self.question_shown = None  # on the screen, the press that answered it
        self.answered = None
        self.question = None  # the start-up question's MessageBox, once it was shown

    # Start-up ---------------------------------------------------------------

    def wait_question(self, timeout=START_TIMEOUT, interval=POLL_INTERVAL):
        """Waits for the start-up question; its MessageBox (also kept as
        .question). .question_shown is when its window was first seen,
        looking every `interval` seconds."""
        def shown():
            self.run.check_running("its question")
            assert self.x.find(QUESTION_TITLE), "no window %r yet" % QUESTION_TITLE
            return now()

        self.question_shown = wait_until(shown, timeout, interval=interval,
                                         what="the question box")
        self.question = self.run.wait_box(QUESTION_TITLE, timeout=timeout)
        if self.copies():  # read while it runs: its windows are told from the others' by it
            self.run.program_pid()
        return self.question

    def answer(self, fullscreen):
        """Answers the question: Yes for fullscreen, No for a window; waits
        until the box has gone. .answered is the time of the answering press."""
        self.answered = self.run.answer(self.question, yes=fullscreen)

    def wait_window(self, caption=START.caption, not_this=(), timeout=STEP_TIMEOUT):
        """The X window of the program's (new) window with this caption; with
        another copy in the session, this copy's (copies share captions)."""
        if not self.copies():
            return self.run.wait_window(caption, not_this=not_this, timeout=timeout)
        pid = self.run.program_pid()

        def found():
            self.run.check_running("a window %r" % caption)
            ids = [w for w in self.x.find(caption) if w not in not_this and self.x.pid(w) == pid]
            assert ids, "no window %r of pid %d; %s" % (caption, pid, self.run.describe())
            return ids[0]

        return wait_until(found, timeout, what="a window %r of pid %d" % (caption, pid))

    def copies(self):
        """The session's other runs of the same exe (each a copy of the program)."""
        return [r for r in self.session.runs if r is not self.run and r.exe == self.run.exe]

    def owns(self, wid):
        """Whether an X window is this process's (Wine names its pid on each)."""
        pid = self.run.known_program_pid()
        return pid is not None and self.x.pid(wid) == pid

    def menus(self):
        """The X windows of this process's popups now: viewable, without a
        name, larger than Wine's 1x1 helper window (a menu is one)."""
        return {w.id for w in self.x.windows(under=self.session.windows_parent(), depth=1)
                if w.name is None and w.width > 1 and w.height > 1 and self.owns(w.id)}

    # Is it still up ---------------------------------------------------------

    def check_alive(self, what):
        """Ends a wait at once when the program crashed, showed a box or ended
        instead of `what` (Run.check_running: a crash or an ending)."""
        self.run.check_running(what)
        boxes = self.run.boxes()
        if len(boxes) > self.run.boxes_seen:
            raise WaitAborted("the program showed a message box instead of %s: %r"
                              % (what, boxes[self.run.boxes_seen].text))

    def windows(self):
        """{X window: caption} of the program's viewable windows now (this
        copy's, when the session runs another)."""
        windows = self.session.program_windows(tuple(CAPTIONS.values()))
        if not self.copies():
            return windows
        return {w: caption for w, caption in windows.items() if self.owns(w)}

    # Pictures and configurations ---------------------------------------------

    def picture(self, wid, fullscreen, path=None):
        """Windowed: the program's window. Fullscreen: the whole display."""
        target = self.session.display_window() if fullscreen else wid
        return self.x.screenshot(target, path)

    def wait_drawn(self, caption, fullscreen, old=None, timeout=STEP_TIMEOUT,
                   interval=POLL_INTERVAL, what=None):
        """Waits until a window with this caption (a new one, not `old`) is up
        and shows the scene, for fullscreen on the 640x480 desktop. Returns
        (window, picture, the trace-clock time the picture was taken)."""
        what = what or "the window %r" % caption
        seen = {}

        def take():
            self.check_alive(what)
            ids = [w for w in self.x.find(caption) if w != old]
            assert ids, "no window; windows now: %r" % sorted(self.x.names().values())
            seen["wid"], seen["taken"] = ids[0], now()
            return self.picture(ids[0], fullscreen)

        def judge(img):
            if fullscreen:
                assert img.size == CONFIGURED_SIZE, "desktop is %dx%d, not 640x480" % img.size
            assert scene_visible(img, fullscreen), "window up, scene not drawn"
            return seen["wid"], img, seen["taken"]

        return wait_picture(take, judge, timeout, interval=interval, what=what)

    def wait_config(self, config, old=None, **options):
        """wait_drawn for the program's window of this configuration."""
        return self.wait_drawn(config.caption, config.fullscreen, old,
                               what="the %s window %r" % (config.label, config.caption),
                               **options)

    def press(self, wid, key):
        """Presses and releases a key in a window; the trace-clock time of the press."""
        return self.session.tap_timed(wid, key)

    def toggle(self, wid, config, key, **options):
        """F1 or F2 from `config` in window `wid`: (the new window, its
        configuration, seconds from the press to its scene)."""
        pressed = self.press(wid, key)
        new = config.after(key)
        new_wid, _, drawn = self.wait_config(new, old=wid, **options)
        return new_wid, new, drawn - pressed

    def frame_rate(self, api, label, since, seconds, timeout=FPS_TIMEOUT):
        """(fps, seconds covered) of the api's frames (for `label`, e.g. a
        configuration's) from Wine's fps trace since `since`, once it covers
        `seconds` (or whatever it covers after `timeout`)."""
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
                                "Direct3D present (wined3d's or Vulkan's)", label, timeout, since,
                                traces.fps_lines(self.run.trace())[-6:]))
        return fps, secs

    def resident_kib(self):
        """The program's resident size once it has settled."""
        return process.steady_resident_kib(self.run.program_pid())

    # The end -------------------------------------------------------------------

    def quit(self, wid, timeout=STEP_TIMEOUT):
        """Holds Esc (the program reads it as it takes a message); the exit code."""
        self.session.hold(wid, QUIT_KEY)
        return self.run.wait_exit(timeout)

    def end_with_escape(self, wid, timeout=STEP_TIMEOUT):
        """Esc ends the program with exit code 0, leaving no window and having
        shown no box but its question (an AssertionError says what was seen
        instead); the exit code."""
        code = self.quit(wid, timeout)
        texts = [b.text for b in self.run.boxes()]
        assert code == 0 and texts == [QUESTION_TEXT], \
            "exit code %s, boxes %r after Esc" % (code, texts)
        assert self.windows() == {}, "windows left after Esc: %r" % self.windows()
        return code


def launch(session, exe, channels=traces.FPS_CHANNELS, env=None):
    """Starts the program (or a minimal one) in the session; a Program."""
    launched = now()
    program = Program(session, session.launch(exe, channels=channels, env=env))
    program.launched = launched
    return program


def start(session, exe, fullscreen=False, channels=traces.FPS_CHANNELS, env=None, say=None,
          interval=POLL_INTERVAL):
    """Launches the program and answers its question (No: windowed, the
    default); a Program, with the question's box as .question and the times
    of the launch, the question and the answer (see Program)."""
    program = launch(session, exe, channels, env)
    box = program.wait_question(interval=interval)
    if say:
        say("question %r shown after %.1f s; answering %s"
            % (box.text.text, program.question_shown - program.launched,
               "Yes (fullscreen)" if fullscreen else "No (windowed)"))
    program.answer(fullscreen)
    return program
