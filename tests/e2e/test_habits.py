"""What a user's habits meet in a Wine desktop of 1024x768, with winpoke.exe
reading the windows' state from inside: a bare Alt or F10 in a window
leaves the scene running and the next key acting (Alt+Space still opens
the system menu, and Esc twice closes it); a fullscreen copy that stepped
aside for a second copy of the program stays minimised, with the keys and
the desktop's mode left to the second, until it is restored; one Esc ends
only the copy it was pressed in; the end of the Wine session leaves the
desktop at its own mode and the program's exit code 0."""

import time
from dataclasses import dataclass

import pytest

from d3d_scene import wait_direct3d_scene
from scene import wait_scene
from winehost import holds_for, marrowlight, traces, wait_until, winpoke
from winehost.marrowlight import CAPTIONS, CONFIGURED_SIZE, Config, DESKTOP, now
from winehost.marrowlight import DESKTOP_SIZE
from winehost.tracker import WindowTracker

FULLSCREEN_MODE = CONFIGURED_SIZE + (32,)
DESKTOP_MODE = DESKTOP_SIZE + (32,)
STATE_INTERVAL = 0.2      # each look at a window's state is a short Wine run
STEP_ASIDE_TIMEOUT = 5.0  # for a fullscreen copy to give the display back
COME_BACK_TIMEOUT = 10.0  # for the mode and the scene after a restore
KEY_TIMEOUT = 10.0        # for what a key does (a re-creation, an exit): well under a second idle
KEPT_SECONDS = 5.0        # that a second copy keeps the keys and the mode after its question
SURVIVES_SECONDS = 3.0    # that a copy keeps running after another copy's Esc
TAP_SECONDS = 0.1         # a person's tap of Esc
FRAMES_SECONDS = 1.0      # of the fps trace that show the scene going on
# A stop of the frames longer than this shows as a gap between two of the fps trace's lines.
LONGEST_STOP = 1.0
# Of the window's rate before the key, in the same run: a loaded machine halves it at times.
LEAST_SHARE = 0.25


@dataclass(frozen=True)
class Api:
    """One back end as the tests reach and look at it."""
    name: str       # as Wine's fps trace and winehost.marrowlight call it
    keys: tuple     # from the first window (OpenGL) to this API's
    wait_drawn: object  # (session, wid, screenshot name, fullscreen) -> client area, once drawn

    @property
    def caption(self):
        return CAPTIONS[self.name]

    @property
    def other(self):
        """The caption of the window F2 makes from this API's."""
        return Config(self.name, False).after("F2").caption


def wait_opengl(session, wid, name, fullscreen):
    """The scene through the first viewport, 640x480, in either window."""
    return wait_scene(session, wid, name, view_size=CONFIGURED_SIZE)


def wait_direct3d(session, wid, name, fullscreen):
    """The scene over the client area: 640x480 fullscreen, less the frame in a window."""
    return wait_direct3d_scene(session, wid, name, size=CONFIGURED_SIZE if fullscreen else None)


OPENGL = Api("opengl", (), wait_opengl)
DIRECT3D = Api("direct3d", ("F2",), wait_direct3d)
# Back in OpenGL after a Direct3D device was made and released: a process that had one ends
# otherwise under Wine (a terminated one is killed, exit -9).
OPENGL_AFTER_DIRECT3D = Api("opengl", ("F2", "F2"), wait_opengl)
APIS = [pytest.param(OPENGL, id="opengl"),
        pytest.param(DIRECT3D, id="direct3d", marks=pytest.mark.direct3d)]
# The keys that enter the system menu's mode in a window with a system menu.
MENU_KEYS = [pytest.param("alt", id="alt"), pytest.param("F10", id="F10")]


@dataclass
class Copy:
    """One copy of the program in the session: its window in an API and
    its Windows process id, by which winpoke tells it from another copy."""
    session: object
    program: marrowlight.Program
    poke: str
    api: Api
    wid: int
    pid: int

    @property
    def caption(self):
        return self.api.caption

    def state(self, caption=None):
        """Its window's winpoke.WindowState (None when it is gone)."""
        return winpoke.state(self.session, self.poke, caption or self.caption, self.pid)

    def look(self, what, **expected):
        """Asserts that its window is there with each named field at its value."""
        self.program.check_alive(what)
        st = self.state()
        assert st is not None, "the window %r of pid %d is gone" % (self.caption, self.pid)
        seen = {k: getattr(st, k) for k in expected}
        assert seen == expected, "pid %d: %s" % (self.pid, st)
        return st

    def wait_state(self, what, timeout, **expected):
        """Polls until its window's state has each named field at its value."""
        return wait_until(lambda: self.look(what, **expected), timeout, interval=STATE_INTERVAL,
                          what=what)

    def wait_drawn(self, name, fullscreen=True):
        """Its window, shown and with the scene through the 640x480 viewport,
        fullscreen from the display's origin."""
        self.wid = self.program.wait_window(self.caption)
        area = self.api.wait_drawn(self.session, self.wid, name, fullscreen)
        if fullscreen:
            assert area == (0, 0) + CONFIGURED_SIZE, "client area %r; screenshot %s" % (
                area, self.session.path(name))

    def escape(self):
        """Its own Esc ends it: exit 0, no box but the question, none of its windows left."""
        self.wid = self.program.wait_window(self.caption)
        self.program.end_with_escape(self.wid)


def new_pid(session, poke, caption, others):
    """The Windows process id of the copy that has a window `caption` and is none of `others`."""
    known = {o.pid for o in others}

    def found():
        fresh = [p for p in winpoke.pids(session, poke, caption) if p not in known]
        assert len(fresh) == 1, "pids of %r: %r, known %r" % (
            caption, winpoke.pids(session, poke, caption), known)
        return fresh[0]

    return wait_until(found, KEY_TIMEOUT, interval=STATE_INTERVAL,
                      what="the new copy's window %r" % caption)


def reach(copy_program, session, api):
    """Takes a copy's first window to the API's; its X window."""
    wid, config = copy_program.wait_window(), marrowlight.START
    for key in api.keys:
        session.key(wid, key)
        config = config.after(key)
        wid = copy_program.wait_window(config.caption, not_this=(wid,))
    return wid


@pytest.fixture
def start_copy(session, marrowlight_exe, winpoke_exe):
    """start_copy(api, fullscreen, others=()): one more copy of the program,
    its question answered, in the API's window; a Copy."""
    def start_one(api, fullscreen, others=()):
        program = marrowlight.start(session, marrowlight_exe, fullscreen=fullscreen)
        wid = reach(program, session, api)
        return Copy(session, program, winpoke_exe, api, wid,
                    new_pid(session, winpoke_exe, api.caption, others))

    return start_one


def frames_go_on(copy, label, since, before):
    """The copy's scene goes on after `since`: FRAMES_SECONDS of the fps
    trace at a fair share of the rate `before`, and no stop between its
    lines longer than LONGEST_STOP; (fps, longest gap)."""
    fps, _ = copy.program.frame_rate(copy.api.name, label, since, FRAMES_SECONDS)
    gap = traces.longest_fps_gap(copy.program.run.trace(), copy.api.name, since, now())
    assert fps >= LEAST_SHARE * before, "%s: %.1f fps after, %.1f before" % (label, fps, before)
    assert gap is not None and gap <= traces.FPS_LINE_SECONDS + LONGEST_STOP, \
        "%s: %.2f s between two lines of the fps trace" % (label, gap or 0.0)
    return fps, gap


# --------------------------------------------------------------------------
# Alt and F10


@pytest.mark.session(desktop=DESKTOP)
@pytest.mark.parametrize("key", MENU_KEYS)
@pytest.mark.parametrize("api", APIS)
def test_a_bare_menu_key_leaves_the_scene_running_and_f2_acting(start_copy, api, key):
    c = start_copy(api, fullscreen=False)
    label = "%s windowed" % api.name
    before, _ = c.program.frame_rate(api.name, label + " before %s" % key, now(), FRAMES_SECONDS)

    tapped = c.program.press(c.wid, key)
    fps, gap = frames_go_on(c, "%s after %s" % (label, key), tapped, before)

    # F2 at once: the window is made again in the other API.
    c.program.press(c.wid, "F2")
    wid = c.program.wait_window(api.other, not_this=(c.wid,), timeout=KEY_TIMEOUT)
    assert c.program.windows() == {wid: api.other}
    print("%s: %.1f fps before %s, %.1f after (longest gap %.2f s)"
          % (api.name, before, key, fps, gap))


@dataclass(frozen=True)
class NextKey:
    """A key pressed right after the bare menu key and what it must do."""
    key: str
    check: object  # (Copy) -> None, asserting within KEY_TIMEOUT


def goes_fullscreen(c):
    c.program.wait_config(Config(c.api.name, True), old=c.wid, timeout=KEY_TIMEOUT)


def ends_the_program(c):
    code = c.program.run.wait_exit(KEY_TIMEOUT)
    assert code == 0, "exit code %s" % code


NEXT_KEYS = [pytest.param(NextKey("F1", goes_fullscreen), id="F1-fullscreen"),
             pytest.param(NextKey("Escape", ends_the_program), id="Esc-ends")]


@pytest.mark.session(desktop=DESKTOP)
@pytest.mark.parametrize("after", NEXT_KEYS)
@pytest.mark.parametrize("key", MENU_KEYS)
def test_the_key_after_a_bare_menu_key_acts(start_copy, key, after):
    c = start_copy(OPENGL, fullscreen=False)
    c.program.press(c.wid, key)
    c.program.press(c.wid, after.key)
    after.check(c)


@pytest.mark.session(desktop=DESKTOP)
@pytest.mark.parametrize("api", APIS)
def test_alt_space_still_opens_the_system_menu_and_esc_twice_closes_it(start_copy, api):
    c = start_copy(api, fullscreen=False)
    before, _ = c.program.frame_rate(api.name, "before the menu", now(), FRAMES_SECONDS)
    helpers = c.program.menus()

    c.session.key(c.wid, "alt+space")

    def menu_up():
        c.program.check_alive("the system menu")
        menus = c.program.menus() - helpers
        assert menus, "no popup of the program; its windows: %r" % c.program.windows()
        return menus

    menus = wait_until(menu_up, KEY_TIMEOUT, what="the system menu's popup")
    # The keys go where the menu took them: typed, not aimed at a window.
    c.session.type("Escape")
    wait_until(lambda: not (c.program.menus() & menus), KEY_TIMEOUT,
               what="the system menu's popup to close after the first Esc")
    closed = c.program.press(c.wid, "Escape")
    frames_go_on(c, "after the menu", closed, before)
    holds_for(lambda: c.look("the program running after the menu", visible=True), SURVIVES_SECONDS,
              STATE_INTERVAL, "the program running after the menu")
    c.escape()


# --------------------------------------------------------------------------
# Two copies


@pytest.mark.session(desktop=DESKTOP)
@pytest.mark.parametrize("api", APIS)
def test_a_copy_that_stepped_aside_stays_minimised_until_restored(session, start_copy,
                                                                  marrowlight_exe, api):
    a = start_copy(api, fullscreen=True)
    a.wait_state("the first copy fullscreen in front", COME_BACK_TIMEOUT, iconic=False,
                 foreground=True, mode=FULLSCREEN_MODE)

    second = marrowlight.launch(session, marrowlight_exe)
    second.wait_question()
    a.wait_state("the first copy minimised with the desktop's mode back at the second's question",
                 STEP_ASIDE_TIMEOUT, iconic=True, mode=DESKTOP_MODE)
    second.answer(fullscreen=False)
    answered = time.monotonic()
    b_wid = reach(second, session, OPENGL)
    b = Copy(session, second, a.poke, OPENGL, b_wid, new_pid(session, a.poke, OPENGL.caption, (a,)))

    def kept():
        a.look("the first copy left minimised", iconic=True, mode=DESKTOP_MODE)
        b.look("the second copy in front", iconic=False, foreground=True)

    holds_for(kept, KEPT_SECONDS - (time.monotonic() - answered), STATE_INTERVAL,
              "the second copy in front, the first minimised, the desktop's mode")

    # A key typed now goes to the copy in front: F2 re-creates the second copy in Direct3D.
    session.type("F2")
    b.api = DIRECT3D
    b.wid = second.wait_window(DIRECT3D.caption, not_this=(b_wid,), timeout=KEY_TIMEOUT)
    assert b.state() is not None and b.state(OPENGL.caption) is None, \
        "the second copy's windows: %r" % second.windows()
    a.look("the first copy untouched by the second's F2", iconic=True, mode=DESKTOP_MODE)

    # A taskbar click brings the first back: its mode, in front, drawn.
    winpoke.restore(session, a.poke, a.caption, a.pid)
    a.wait_state("the first copy back in front at 640x480", COME_BACK_TIMEOUT, iconic=False,
                 foreground=True, mode=FULLSCREEN_MODE, rect=(0, 0) + CONFIGURED_SIZE)
    a.wait_drawn("first-copy-restored.png")
    a.escape()
    b.wait_state("the second copy in front again with the desktop's mode", COME_BACK_TIMEOUT,
                 foreground=True, mode=DESKTOP_MODE)
    b.escape()


@dataclass(frozen=True)
class FirstCopy:
    """How the first copy runs when the second is in front."""
    fullscreen: bool  # answered Yes: minimised, stepped aside for the second
    behind: dict      # the first copy's state while the second is in front


FIRST_COPIES = [
    pytest.param(FirstCopy(False, dict(iconic=False, foreground=False)), id="windowed"),
    pytest.param(FirstCopy(True, dict(iconic=True, foreground=False, mode=DESKTOP_MODE)),
                 id="fullscreen-stepped-aside"),
]


@pytest.mark.session(desktop=DESKTOP)
@pytest.mark.parametrize("first", FIRST_COPIES)
def test_one_esc_ends_only_the_copy_it_was_pressed_in(session, start_copy, first):
    a = start_copy(OPENGL, fullscreen=first.fullscreen)
    b = start_copy(OPENGL, fullscreen=False, others=(a,))
    b.wait_state("the second copy in front", COME_BACK_TIMEOUT, foreground=True, iconic=False)
    a.wait_state("the first copy behind it", STEP_ASIDE_TIMEOUT, **first.behind)

    held = session.hold(b.wid, "Escape", TAP_SECONDS)
    code = b.program.run.wait_exit()
    assert code == 0, "the second copy's exit code %s" % code
    holds_for(lambda: a.look("the first copy running after the second's Esc", visible=True),
              SURVIVES_SECONDS, STATE_INTERVAL, "the first copy running after the second's Esc")

    if first.fullscreen:  # its taskbar button first: a minimised window takes no keys
        winpoke.restore(session, a.poke, a.caption, a.pid)
        a.wait_state("the first copy back in front", COME_BACK_TIMEOUT, iconic=False,
                     foreground=True, mode=FULLSCREEN_MODE)
    a.escape()
    print("Esc held %.3f s" % held)


# --------------------------------------------------------------------------
# The end of the session


@dataclass(frozen=True)
class Ending:
    """The program as the Wine session ends."""
    api: Api
    fullscreen: bool


ENDINGS = [pytest.param(Ending(OPENGL, True), id="opengl-fullscreen"),
           pytest.param(Ending(DIRECT3D, True), id="direct3d-fullscreen",
                        marks=pytest.mark.direct3d),
           pytest.param(Ending(OPENGL, False), id="opengl-windowed"),
           pytest.param(Ending(DIRECT3D, False), id="direct3d-windowed",
                        marks=pytest.mark.direct3d),
           pytest.param(Ending(OPENGL_AFTER_DIRECT3D, False), id="opengl-windowed-after-direct3d",
                        marks=pytest.mark.direct3d)]


@pytest.mark.session(desktop=DESKTOP)
@pytest.mark.parametrize("ending", ENDINGS)
def test_the_end_of_the_session_gives_the_desktop_back_and_exit_code_0(session, start_copy,
                                                                      ending):
    c = start_copy(ending.api, fullscreen=ending.fullscreen)
    with WindowTracker(session, first=c.wid) as tracker:
        mode = FULLSCREEN_MODE if ending.fullscreen else DESKTOP_MODE
        c.wait_state("the program in front", COME_BACK_TIMEOUT, foreground=True, mode=mode)
        c.wait_drawn("before-the-end.png", ending.fullscreen)

        ended = session.end_wine_session()
        code = c.program.run.wait_exit()
        tracker.wait_display(DESKTOP_SIZE, timeout=STEP_ASIDE_TIMEOUT)
        # wineboot ends the processes as soon as WM_ENDSESSION has been answered: a program
        # still on its way out then is killed (a negative code is the signal).
        assert code == 0, "exit code %s after the session's end (wineboot exit %s)%s" % (
            code, ended, "; killed by signal %d" % -code if code < 0 else "")
        print("display sizes %s; wineboot exit %s" % (tracker.display_sizes(), ended))
