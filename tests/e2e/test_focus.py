"""Fullscreen and the activation, in a Wine desktop that can change its
display mode, with a second process (winpoke.exe) playing the rest of the
desktop: another program taking the focus gives the desktop back and
minimises the program; a taskbar click sets 640x480 again with the scene
drawn; a mode dropped from outside while the program is in front is set
again; Esc still ends it with the desktop at its own size. In a window,
losing the focus changes nothing and the drawing goes on."""

import time
from dataclasses import dataclass

import pytest

from d3d_scene import wait_direct3d_scene
from scene import wait_scene
from winehost import marrowlight, wait_until, winpoke
from winehost.marrowlight import CAPTIONS, CONFIGURED_SIZE, now
from winehost.marrowlight import DESKTOP_SIZE as DESKTOP
from winehost.tracker import WindowTracker

FULLSCREEN_MODE = CONFIGURED_SIZE + (32,)
DESKTOP_MODE = DESKTOP + (32,)
GIVE_BACK_TIMEOUT = 5.0   # "within a few seconds" of another program taking the focus
TAKE_BACK_TIMEOUT = 10.0  # for the mode set again after a restore or a dropped mode
STATE_INTERVAL = 0.2      # each look at the window's state is a short Wine run
DRAWING_SECONDS = 1.0     # of Wine's fps trace that show a window still drawing
# Of the same window's rate in front, in the same run: the rasterizer sets the rate (softpipe
# draws Direct3D at about 5 fps in front too), a stopped loop draws nothing. A second of a
# loaded machine (a load of 40-60 on 15 CPUs) gave 17-20 fps behind against 35-42 in front.
LEAST_SHARE_BEHIND = 0.25


def wait_opengl(session, wid, name):
    """The OpenGL scene through the 640x480 viewport; the client area."""
    return wait_scene(session, wid, name, view_size=CONFIGURED_SIZE)


def wait_direct3d(session, wid, name):
    """The Direct3D scene in a 640x480 client area; the client area."""
    return wait_direct3d_scene(session, wid, name, size=CONFIGURED_SIZE)


@dataclass(frozen=True)
class Api:
    """One back end as the tests reach and look at it."""
    name: str       # as Wine's fps trace and winehost.marrowlight call it
    caption: str
    keys: tuple     # from the first window (OpenGL) to this API's
    wait_drawn: object  # (session, wid, screenshot name) -> client area, once the scene is drawn


APIS = [pytest.param(Api("opengl", CAPTIONS["opengl"], (), wait_opengl), id="opengl"),
        pytest.param(Api("direct3d", CAPTIONS["direct3d"], ("F2",), wait_direct3d),
                     id="direct3d", marks=pytest.mark.direct3d)]


@dataclass
class Running:
    """The program in a session, its window in the API under test and the
    desktop's sizes (the display mode) since its first window."""
    session: object
    program: marrowlight.Program
    api: Api
    wid: int
    tracker: WindowTracker
    poke: str

    def state(self):
        """The window's winpoke.WindowState (None when it is gone)."""
        return winpoke.state(self.session, self.poke, self.api.caption)

    def wait_state(self, what, timeout, **expected):
        """Polls the window's state until each named field has its value;
        the state."""
        def reached():
            self.program.check_alive(what)
            st = self.state()
            assert st is not None, "the window %r is gone" % self.api.caption
            seen = {k: getattr(st, k) for k in expected}
            assert seen == expected, "state %s, display sizes %s" % (st, self.sizes())
            return st

        return wait_until(reached, timeout, interval=STATE_INTERVAL, what=what)

    def sizes(self):
        """The display sizes seen so far, in order."""
        return self.tracker.display_sizes()

    def wait_drawn(self, name):
        """The scene drawn over the whole display from its origin."""
        self.wid = self.program.wait_window(self.api.caption)
        area = self.api.wait_drawn(self.session, self.wid, name)
        assert area == (0, 0) + CONFIGURED_SIZE, "client area %r; screenshot %s" % (
            area, self.session.path(name))


def start(session, exe, poke, api, fullscreen):
    """The program in the API's window, fullscreen or windowed, drawing."""
    program = marrowlight.start(session, exe, fullscreen=fullscreen)
    wid = program.wait_window()
    for key in api.keys:
        session.key(wid, key)
        wid = program.wait_window(api.caption, not_this=(wid,))
    return Running(session, program, api, wid, WindowTracker(session, (api.caption,), wid), poke)


@pytest.fixture
def program(session, marrowlight_exe, winpoke_exe):
    """start(...)(api, fullscreen): the program under test, tracked until the test ends."""
    started = []

    def start_one(api, fullscreen):
        started.append(start(session, marrowlight_exe, winpoke_exe, api, fullscreen))
        return started[-1]

    yield start_one
    for p in started:
        p.tracker.stop()


def end_with_escape(p):
    """Esc ends the program (Program.end_with_escape) with the desktop at its own size."""
    p.program.end_with_escape(p.wid)
    assert p.sizes()[-1] == DESKTOP


@pytest.mark.session(desktop="%dx%d" % DESKTOP)
@pytest.mark.parametrize("api", APIS)
def test_fullscreen_gives_the_display_back_while_another_program_is_in_front(program, api):
    p = program(api, fullscreen=True)
    session, poke = p.session, p.poke
    p.tracker.wait_display(CONFIGURED_SIZE, TAKE_BACK_TIMEOUT)
    p.wait_drawn("fullscreen.png")
    assert p.state().mode == FULLSCREEN_MODE
    before = len(p.sizes())

    other = winpoke.take(session, poke)
    taken = time.monotonic()
    st = p.wait_state("the desktop back at 1024x768 and the program minimised",
                      GIVE_BACK_TIMEOUT, iconic=True, mode=DESKTOP_MODE)
    gave_back = time.monotonic() - taken
    assert p.sizes()[before:] == [DESKTOP], "the display went %s" % p.sizes()[before:]
    assert not st.foreground

    winpoke.restore(session, poke, api.caption)
    p.wait_state("the program restored in front at 640x480", TAKE_BACK_TIMEOUT, iconic=False,
                 foreground=True, mode=FULLSCREEN_MODE, rect=(0, 0) + CONFIGURED_SIZE)
    p.wait_drawn("restored.png")
    assert p.sizes()[before:] == [DESKTOP, CONFIGURED_SIZE]
    other.stop()

    # A desktop switch drops the mode while the program is in front: set again. The
    # program may do it before ChangeDisplaySettings returns (it sends WM_DISPLAYCHANGE),
    # and the desktop's X window may then skip the size between (Wine 10 does).
    dropped = len(p.sizes())
    winpoke.reset_mode(session, poke)
    p.wait_state("640x480 set again after the mode was dropped", TAKE_BACK_TIMEOUT,
                 mode=FULLSCREEN_MODE, iconic=False)
    p.wait_drawn("mode-set-again.png")
    assert p.sizes()[dropped:] in ([], [DESKTOP, CONFIGURED_SIZE]), p.sizes()[dropped:]
    dropped_sizes = p.sizes()[dropped:]

    end_with_escape(p)
    assert p.sizes()[before:] == [DESKTOP, CONFIGURED_SIZE] + dropped_sizes + [DESKTOP]
    print("%s: display given back %.2f s after the focus was taken" % (api.name, gave_back))


@pytest.mark.session(desktop="%dx%d" % DESKTOP)
@pytest.mark.parametrize("api", APIS)
def test_a_window_that_loses_the_focus_keeps_drawing(program, api):
    p = program(api, fullscreen=False)
    session, poke = p.session, p.poke
    in_front, _ = p.program.frame_rate(api.name, "%s windowed in front" % api.name, now(),
                                     DRAWING_SECONDS)

    other = winpoke.take(session, poke)
    p.wait_state("the window to lose the activation", GIVE_BACK_TIMEOUT, foreground=False)
    # A registry mode set from outside is no reason for a window to switch the display.
    assert winpoke.reset_mode(session, poke)[:2] == DESKTOP
    behind, _ = p.program.frame_rate(api.name, "%s windowed behind another" % api.name, now(),
                                   DRAWING_SECONDS)
    assert behind >= LEAST_SHARE_BEHIND * in_front, \
        "%.1f fps behind another program, %.1f fps in front" % (behind, in_front)
    print("%s: %.1f fps in front, %.1f fps behind another program" % (api.name, in_front, behind))

    st = p.state()
    assert (st.iconic, st.visible, st.mode[:2]) == (False, True, DESKTOP)

    # Keys go to the window in front: a click on the program's taskbar button first.
    winpoke.restore(session, poke, api.caption)
    p.wait_state("the window back in front", TAKE_BACK_TIMEOUT, foreground=True)
    other.stop()
    end_with_escape(p)
    assert p.sizes() == [DESKTOP]
