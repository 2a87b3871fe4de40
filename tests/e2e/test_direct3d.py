"""The Direct3D 9 back end and the F2 switch between the two APIs, seen
from outside: window captions, the pixels of the scene, the display mode,
error boxes, exit codes, the memory of the running process and a device
that the driver gives up at its reset."""

import os
import time

import pytest

from d3d_scene import wait_coarse_scene, wait_direct3d_scene
from winehost import (BoxText, WaitAborted, WaitTimeout, d3dfault, direct3d, marrowlight,
                      process, wait_until)
from winehost.bareloop import BareLoop
from winehost.memory import ONE_ARENA, Curve, compare, reading_in_state
from winehost.marrowlight import (CAPTION_API, CAPTIONS, CONFIGURED_SIZE, DESKTOP, DESKTOP_SIZE,
                                  ERROR_TITLE, NO_DEVICE_TEXT, OK_BUTTON, QUESTION_TEXT, start)
from winehost.tracker import WindowTracker

pytestmark = pytest.mark.direct3d

OPENGL_CAPTION, DIRECTX_CAPTION = CAPTIONS["opengl"], CAPTIONS["direct3d"]

# Xvfb repeats a held key after 660 ms, 25 times a second (`xset q`), also
# for keys pressed through XTEST.
REPEAT_DELAY = 0.66
REPEAT_RATE = 25.0


def start_checked(session, exe, fullscreen, env=None):
    """Starts the program, checks its question and answers it; (Program, first window)."""
    program = start(session, exe, fullscreen=fullscreen, env=env)
    assert program.question.text == BoxText(QUESTION_TEXT, truncated=False)
    return program, program.wait_window()


@pytest.mark.scene
@pytest.mark.slow
def test_f2_switches_a_window_to_direct3d_and_back(session, marrowlight_exe):
    program, gl = start_checked(session, marrowlight_exe, fullscreen=False)
    gl_area = wait_coarse_scene(session, gl, "opengl", "opengl-before.png")
    # The window's outer size is the configured one, so its client area is smaller.
    assert gl_area[2] < CONFIGURED_SIZE[0] and gl_area[3] < CONFIGURED_SIZE[1]

    # The events and, every 20 ms on a connection of its own, the window names.
    with WindowTracker(session, first=gl, names_every=0.02) as watch:
        session.key(gl, "F2")
        dx = program.wait_window(DIRECTX_CAPTION)
        # The back buffer has the client size and nothing is scaled: the
        # vertices land on their pixel positions in the client area.
        d3d_area = wait_direct3d_scene(session, dx, "direct3d.png", size=gl_area[2:])
        assert d3d_area == gl_area
        assert program.windows() == {dx: DIRECTX_CAPTION}
        # Drawn by the prefix's Direct3D, not by another one found elsewhere.
        assert direct3d.in_use(program.run.program_pid()) == session.prefix.d3d.name

        session.key(dx, "F2")
        gl2 = program.wait_window(OPENGL_CAPTION)
        wait_coarse_scene(session, gl2, "opengl", "opengl-after.png")
        assert program.windows() == {gl2: OPENGL_CAPTION}

    assert watch.maps() == 2, "each F2 shows one new window"
    assert watch.most_at_once() == 1, "two program windows were shown at once"
    assert watch.polls > 0 and watch.most_named == 1
    assert len({gl, dx, gl2}) == 3, "each switch makes a new window"
    program.end_with_escape(gl2)


@pytest.mark.scene
@pytest.mark.session(desktop=DESKTOP)
def test_fullscreen_direct3d_covers_the_switched_display(session, marrowlight_exe):
    x = session.x
    program, gl = start_checked(session, marrowlight_exe, fullscreen=True)
    with WindowTracker(session, first=gl) as watch:
        desktop = watch.desktop
        watch.wait_display(CONFIGURED_SIZE)

        session.key(gl, "F2")
        dx = program.wait_window(DIRECTX_CAPTION)
        area = wait_direct3d_scene(session, dx, "fullscreen.png", size=CONFIGURED_SIZE)
        assert area[:2] == x.geometry(desktop)[:2], "the window covers the whole display"
        assert x.geometry(desktop)[2:] == CONFIGURED_SIZE

        session.key(dx, "F1")
        windowed = program.wait_window(DIRECTX_CAPTION, not_this=dx, timeout=15)
        watch.wait_display(DESKTOP_SIZE)
    area = wait_direct3d_scene(session, windowed, "windowed.png")
    assert area[2] < CONFIGURED_SIZE[0] and area[3] < CONFIGURED_SIZE[1]
    assert program.windows() == {windowed: DIRECTX_CAPTION}
    program.end_with_escape(windowed)


@pytest.mark.session(no_direct3d_device=True)
def test_without_a_direct3d_device_f2_reports_once_and_ends(session, marrowlight_exe):
    why = session.prefix.d3d.no_device_unavailable()
    if why:
        pytest.skip(why)
    x = session.x
    program, gl = start_checked(session, marrowlight_exe, fullscreen=False)
    run = program.run
    wait_coarse_scene(session, gl, "opengl", "opengl.png")

    session.key(gl, "F2")
    box = run.wait_box(ERROR_TITLE)
    assert box.text == BoxText(NO_DEVICE_TEXT, truncated=False)
    assert box.full_text == NO_DEVICE_TEXT
    assert box.buttons == OK_BUTTON
    # The window was torn down before the box was shown, hidden or not.
    for caption in CAPTIONS.values():
        assert x.find(caption, viewable=False) == []
    assert run.running()

    run.dismiss(box)
    assert run.wait_exit() == 0
    assert [b.text for b in run.boxes()] == [QUESTION_TEXT, NO_DEVICE_TEXT]


def settled_window(session, program, watch, name, caption=None):
    """Waits for the toggles to stop: one program window (with this caption,
    when given), showing the scene of the API its caption names, and no
    window shown since the last look. Returns (window, caption)."""
    wanted = caption

    def settled():
        before = watch.maps()
        windows = program.windows()
        assert len(windows) == 1, "program windows %r" % windows
        (wid, caption), = windows.items()
        assert wanted in (None, caption), "the window is %r, not %r yet" % (caption, wanted)
        wait_coarse_scene(session, wid, CAPTION_API[caption], name, timeout=0)
        assert watch.maps() == before, "a window was shown meanwhile"
        return wid, caption

    return wait_until(settled, 20, interval=0.2, what="one window with its scene after the toggles")


# A held F2 fails when no new window came for HOLD_STALL (the program stopped
# toggling), not when a busy machine toggles slowly: under a load of 40-70 on
# 15 CPUs a Direct3D toggle took some 2.8 s, and 200 took more than a minute.
HOLD_STALL = 20.0
# In all, so that a hang that still trickles ends (at a load of 110-170, 200 took 146 s).
HOLD_CAP = 300.0


def hold_f2_until(session, run, watch, wid, toggles):
    """Holds F2 down until at least `toggles` windows have been shown in all;
    returns how long it was held and how many it took."""
    def windows_shown():
        if not run.running():
            raise WaitAborted("the program ended while F2 was held")
        return watch.maps()

    begun = time.monotonic()
    session.press(wid, "F2")
    try:
        wait_until(lambda: windows_shown() >= toggles, HOLD_STALL, interval=0.1,
                   progress=windows_shown, cap=HOLD_CAP,
                   what="%d toggles while F2 is held" % toggles)
    except WaitAborted:
        raise
    except WaitTimeout as e:
        raise WaitTimeout("%s: resident %d KiB" % (e, run.resident_kib())) from None
    finally:
        session.release("F2")
    held, shown = time.monotonic() - begun, watch.maps()
    print("F2 held %.1f s until %d windows shown" % (held, shown))
    return held, shown


# The bare loop's re-creation counts read beside the program's toggles.
BARE_COUNTS = (20, 200)
BARE_TIMEOUT = 150.0  # 200 re-creations take about 36 s here, several times that under softpipe


def start_bare_loops(open_session, recreate_exe, env):
    """Starts the bare re-creation loop (F2's work only: window and back end
    released and made again, alternating the APIs) once for each of
    BARE_COUNTS, each on a display and prefix of its own like the program's;
    {count: BareLoop}. The first stops after its first window, to be read
    there (its warm-up); each keeps drawing its last window when done."""
    loops = {}
    for count in BARE_COUNTS:
        loops[count] = BareLoop(open_session(desktop=DESKTOP), recreate_exe, "alternate",
                                "windowed", count, every=count if count == BARE_COUNTS[0] else None,
                                env=env)
    return loops


def first_window(loop):
    """The Reading of a loop stopped after its first window; sends it on."""
    loop.wait(0, BARE_TIMEOUT)
    first = loop.reading(0)
    loop.next(loop.window(0))
    return first


def bare_reading(loop):
    """The Reading of a bare loop once it has made all its re-creations."""
    loop.wait(loop.count, BARE_TIMEOUT)
    return loop.reading(loop.count)


@pytest.mark.slow
@pytest.mark.session(desktop=DESKTOP)
# Under a load of 50-90 on 15 CPUs 200 toggles took 39-89 s, the key repeats
# queued meanwhile came for a minute or more after the release, and the test
# took more than pytest.ini's 180 s; each wait in it has its own cap, this ends a hang.
@pytest.mark.timeout(600)
def test_held_f2_keeps_toggling_without_growing(session, open_session, recreate_exe,
                                                marrowlight_exe):
    """A held F2 repeats its toggle with the keyboard's auto-repeat; every
    toggle tears the window and the back end down and builds them again,
    so the memory in use stays level however often it runs, as level as
    that of a bare loop that does only this, on the same driver.

    Inside a Wine desktop the X input focus follows the program's SetFocus
    to each new window; outside it, with no window manager, the repeats
    after the first toggle would reach no window. glibc gives each new
    thread (the Direct3D device starts one) a malloc arena of its own, up
    to eight per core, which grows resident memory with the number of
    devices made even when all are released; one arena makes the resident
    size follow what the process really keeps."""
    env = ONE_ARENA
    bare = start_bare_loops(open_session, recreate_exe, env)
    bare_start = first_window(bare[BARE_COUNTS[0]])
    program, gl = start_checked(session, marrowlight_exe, fullscreen=False, env=env)
    run = program.run
    command = process.command_line(run.pid)[0]
    assert os.path.basename(command) == os.path.basename(marrowlight_exe), \
        "the wine process became %r, not the program" % command
    session.desktop_window()

    def in_opengl(name):
        # Both APIs use memory of their own (a Direct3D device holds some 65 MiB
        # more, and a thread): compare like with like.
        wid, caption = settled_window(session, program, watch, name)
        if caption == DIRECTX_CAPTION:
            session.key(wid, "F2")
            wid, caption = settled_window(session, program, watch, name, OPENGL_CAPTION)
        return wid, caption

    def read_in_opengl(name):
        """(window, Reading) of the program in OpenGL, with no toggle during the reading."""
        (wid, _), r = reading_in_state(run.pid, lambda: in_opengl(name), watch.maps, say=print)
        return wid, r

    with WindowTracker(session, first=gl, names_every=0.2) as watch:
        held, shown = hold_f2_until(session, run, watch, gl, 20)
        # At most one toggle per key press: the first, then the repeats.
        assert shown <= 1 + max(0.0, held - REPEAT_DELAY) * REPEAT_RATE + 1
        wid, early = read_in_opengl("after-20.png")

        held, shown = hold_f2_until(session, run, watch, wid, 200)
        assert shown <= early.recreations + 1 + max(0.0, held - REPEAT_DELAY) * REPEAT_RATE + 1
        wid, late = read_in_opengl("after-200.png")

    assert watch.most_at_once() == 1 and watch.most_named == 1, \
        "two program windows were shown at once"
    program.end_with_escape(wid)

    low, high = (bare_reading(bare[n]) for n in BARE_COUNTS)
    print("resident %d KiB after %d toggles, %d KiB after %d; the bare loop %d KiB after its "
          "first window, %d KiB after %d re-creations, %d KiB after %d"
          % (early.resident_kib, early.recreations, late.resident_kib, late.recreations,
             bare_start.resident_kib, low.resident_kib, low.recreations, high.resident_kib,
             high.recreations))
    (found,) = compare([("the program", Curve("program", [early, late]),
                         Curve("bare loop", [bare_start, low, high]))], BARE_COUNTS[0])
    print(found.verdict.details)
    assert not found.kept, found.lines()


@pytest.mark.session(desktop=DESKTOP)
def test_a_reset_the_driver_gives_up_makes_a_new_device_that_draws(session, marrowlight_exe,
                                                                   tmp_path):
    """The device lost, then D3DERR_DRIVERINTERNALERROR from its Reset, then
    D3DERR_NOTAVAILABLE from the first three CreateDevice calls (played by a d3d9.dll
    of ours over Wine's): a new device is asked for until it is made, and draws,
    without a box."""
    exe = d3dfault.program_copy(marrowlight_exe, tmp_path / "faulty")
    program, gl = start_checked(session, exe, fullscreen=False, env=d3dfault.ENV)
    session.key(gl, "F2")
    dx = program.wait_window(DIRECTX_CAPTION)
    run = program.run

    def remade():
        if not run.running() or [b.text for b in run.boxes()] != [QUESTION_TEXT]:
            raise WaitAborted("exit %s, boxes %s" % (run.exit_code(), run.boxes()))
        got = d3dfault.steps(run.output())
        assert (got.get("reseterror") == "1" and got.get("notavailable") == "3"
                and got.get("device") == "2"), "steps %s" % got
        return True

    wait_until(remade, 30, interval=0.2, what="the device made again after the reset's error")
    since = marrowlight.now()
    fps, _ = program.frame_rate("direct3d", "the new device", since, 1.0)
    assert fps > 0
    wait_direct3d_scene(session, dx, "remade.png")
    assert program.windows() == {dx: DIRECTX_CAPTION}
    program.end_with_escape(dx)
