"""Fullscreen on a user's own X desktop, as `scripts/run.sh` with a DISPLAY
runs it: no Wine desktop, so Wine switches the X screen's own mode (Xorg
with the dummy driver, a window manager, another client), under each window
manager of the model, and the start that run.sh uses gives the screen back
whatever ends the program; and on a desktop of two monitors (openbox, xfwm4),
fullscreen covers the primary alone and every give-back restores both."""

import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest

from winehost import process, userstart, wait_until, wine
from winehost.marrowlight import (CONFIGURED_SIZE, DESKTOP_SIZE, QUESTION_TEXT, QUESTION_TITLE,
                                  REPO, Config, launch)
from winehost.pictures import check_scaled_scene, scene_visible, wait_picture
from winehost.tracker import WindowTracker
from winehost.userdesktop import (TWO_MONITORS, WINDOW_MANAGERS, Steps, describe_outputs, layout,
                                  on_one_monitor, outputs)

pytestmark = pytest.mark.user_desktop

GIVE_BACK_TIMEOUT = 10.0
FOCUS_TIMEOUT = 10.0
USER_DESKTOP = pytest.mark.session(user_desktop=DESKTOP_SIZE)
RUN_SH_TIMEOUT = 240.0  # a new home: Wine makes its prefix first
# The load of the exit test: busy processes at the test's own priority, this many on
# each CPU it may use (a load of 45 on 15 CPUs is where an exit once did not come).
LOAD_PER_CPU = 3
BUSY_SECONDS = 60  # each ends itself after this, should the test's own end not come
BUSY = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end:\n    pass\n"
LOAD_START_TIMEOUT = 10.0
# Esc to the exit: the program reacts to the press, held 0.4 s; wineserver would kill a
# process that lingers 1 s after it let go (137), and a hang would go on.
EXIT_UNDER_LOAD = 5.0


def check_fullscreen(session, program, tracker, config, old=None):
    """The screen is at 640x480, the program's window of `config` covers it
    with the scene and has the X focus (what comes next is typed to it)."""
    tracker.wait_display(CONFIGURED_SIZE)
    wid, _, _ = program.wait_config(config, old=old)
    # Covers it: after a return icewm 3.3 keeps the window at the size the screen had
    # when it was minimised (the picture on the screen is right all the same).
    x, y, width, height = session.x.geometry(wid)
    assert x <= 0 and y <= 0 and x + width >= CONFIGURED_SIZE[0] \
        and y + height >= CONFIGURED_SIZE[1], session.x.geometry(wid)
    wait_focus(session, wid)
    return wid


def wait_focus(session, wid):
    wait_until(lambda: session.x.focused() == wid, FOCUS_TIMEOUT,
               what="the X focus on the program's window %#x (other client: %#x)"
               % (wid, session.other.id))


def check_stepped_aside(session, tracker, wid):
    """The screen has its own size back and the window manager counts the
    program's window minimised."""
    tracker.wait_display(session.screen_size)

    def minimised():
        assert session.x.minimised(wid), "window %#x not minimised: %s" % (
            wid, sorted(session.x.wm_state(wid)))
        return True

    wait_until(minimised, 15, what="the program's window minimised")
    # A user clicks the task list once the program is minimised, Wine's view included: Wine
    # reads WM_STATE when it comes to the change, and an activation it reads in the same
    # batch finds the window minimised still and is turned away (the restore never comes).
    session.x.wait_caught_up(wid)


def press(session, key):
    """A key to whatever window has the X focus: the test of who has it."""
    session.x.tap(key)


@pytest.mark.slow
@USER_DESKTOP
@pytest.mark.parametrize("api", ["opengl", "direct3d"])
@pytest.mark.parametrize("window_manager", [
    pytest.param(name, marks=pytest.mark.skipif(kind.unavailable() is not None,
                                                reason=str(kind.unavailable())))
    for name, kind in WINDOW_MANAGERS.items()])
def test_fullscreen_on_the_users_desktop(window_manager, fullscreen_start, api):
    session, program, tracker = fullscreen_start
    config = Config("opengl", True)
    wid = check_fullscreen(session, program, tracker, config)
    if api != config.api:
        session.key(wid, "F2")
        wid, config = check_fullscreen(session, program, tracker, config.after("F2"), wid), \
            config.after("F2")

    session.x.activate(session.other.id)
    check_stepped_aside(session, tracker, wid)

    session.x.activate(wid)
    wid = check_fullscreen(session, program, tracker, config)

    # The keys reach the program after its return, without focusing it ourselves.
    press(session, "F2")
    wid, config = check_fullscreen(session, program, tracker, config.after("F2"), wid), \
        config.after("F2")
    press(session, "F1")
    tracker.wait_display(DESKTOP_SIZE)
    wid, _, _ = program.wait_config(config.after("F1"), old=wid)
    wait_focus(session, wid)
    press(session, "F1")
    wid = check_fullscreen(session, program, tracker, config, wid)

    assert program.quit(wid) == 0
    tracker.wait_display(DESKTOP_SIZE)
    assert [b.text for b in program.run.boxes()] == [QUESTION_TEXT]
    assert "set back" not in program.run.trace()  # the program gave the screen back itself


@USER_DESKTOP
def test_a_kill_in_fullscreen_gives_the_screen_back(fullscreen_start):
    session, program, tracker = fullscreen_start
    check_fullscreen(session, program, tracker, Config("opengl", True))

    os.kill(program.run.program_pid(), signal.SIGKILL)
    code = program.run.wait_exit(GIVE_BACK_TIMEOUT)
    assert code == 128 + signal.SIGKILL
    # Given back by the start, or now and then by Wine 10 itself before the start looks.
    tracker.wait_display(DESKTOP_SIZE, timeout=GIVE_BACK_TIMEOUT)


def set_screen(layout, size):
    """Switches the screen of `layout` to the mode of this size, as Wine does."""
    changed = userstart.ScreenLayout(layout.display)
    modes = changed.root.xrandr_get_screen_resources_current().modes
    mode = next(m.id for m in modes if (m.width, m.height) == tuple(size))
    crtc, (x, y, _, rotation, outputs) = next((c, v) for c, v in changed.crtcs.items() if v[4])
    changed.crtcs[crtc] = (x, y, mode, rotation, outputs)
    changed.size = tuple(size)
    changed.apply()


@USER_DESKTOP
def test_the_start_sets_a_changed_screen_back_and_says_so(session, monkeypatch, capsys):
    monkeypatch.setenv("DISPLAY", session.display)
    layout = userstart.screen_layout()
    assert layout.size == DESKTOP_SIZE

    userstart.give_back(layout)  # nothing changed: nothing done, nothing said
    assert capsys.readouterr().err == ""

    set_screen(layout, CONFIGURED_SIZE)
    assert session.x.size() == CONFIGURED_SIZE
    userstart.give_back(layout)
    assert session.x.size() == DESKTOP_SIZE
    assert userstart.ScreenLayout(layout.display) == layout
    assert capsys.readouterr().err == \
        "userstart: the screen was left at 640x480; set back to %dx%d\n" % DESKTOP_SIZE


@contextlib.contextmanager
def busy_cpus(per_cpu=LOAD_PER_CPU):
    """per_cpu busy processes for each CPU of this process's affinity, running
    once the block starts; ended by their ids after it."""
    cpus = len(os.sched_getaffinity(0))
    busy = []
    try:
        for _ in range(per_cpu * cpus):
            busy.append(subprocess.Popen([sys.executable, "-c", BUSY % BUSY_SECONDS],
                                         stdin=subprocess.DEVNULL))
        wait_until(lambda: all(process.cpu_seconds(p.pid) > 0 for p in busy),
                   LOAD_START_TIMEOUT, what="%d busy processes running" % len(busy))
        yield len(busy)
    finally:
        for p in busy:
            process.end(p)


@pytest.mark.session(user_desktop=DESKTOP_SIZE, window_manager="xfwm4")
def test_the_exit_after_esc_comes_at_once_under_load(fullscreen_start):
    """Direct3D in a window after F1, as the program is most often left, then
    Esc on a machine with every CPU busy: exit code 0 at once, and no thread
    left at a lower priority for the exit to wait on (the start turns Mesa's
    shader cache, and so its writer at nice 19, off)."""
    session, program, tracker = fullscreen_start
    wid = check_fullscreen(session, program, tracker, Config("opengl", True))
    session.key(wid, "F2")
    wid = check_fullscreen(session, program, tracker, Config("direct3d", True), wid)
    session.key(wid, "F1")
    tracker.wait_display(DESKTOP_SIZE)
    wid, _, _ = program.wait_config(Config("direct3d", False), old=wid)
    wait_focus(session, wid)
    assert process.low_priority_threads(program.run.program_pid()) == {}

    with busy_cpus() as busy:
        pressed = time.monotonic()
        session.hold(wid, "Escape")
        code = program.run.wait_exit(EXIT_UNDER_LOAD)
        took = time.monotonic() - pressed
    print("exit %s %.2f s after Esc was pressed, beside %d busy processes" % (code, took, busy))
    assert code == 0, "exit code %s %.2f s after Esc" % (code, took)


@pytest.mark.slow
@pytest.mark.session(user_desktop=DESKTOP_SIZE, boxes=False)
def test_run_sh_on_the_users_desktop(session, marrowlight_exe, tmp_path, new_home):
    """./scripts/run.sh itself, with a DISPLAY and a new home: Yes gives 640x480
    with the scene, Esc the desktop's size back and exit 0."""
    home = new_home
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env.update(DISPLAY=session.display, HOME=str(home), MARROWLIGHT_EXE=marrowlight_exe)
    log = open(tmp_path / "run-sh.log", "wb")
    proc = subprocess.Popen([str(REPO / "scripts" / "run.sh")], env=env, cwd=str(tmp_path),
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        question = wait_until(lambda: session.x.find(QUESTION_TITLE), RUN_SH_TIMEOUT,
                              what="run.sh's program to ask its question")[0]
        session.key(question, "Return")
        wid = wait_until(lambda: session.x.find(Config("opengl", True).caption), 30,
                         what="the fullscreen window")[0]
        wait_until(lambda: scene_visible(session.x.screenshot(), fullscreen=True)
                   and session.x.size() == CONFIGURED_SIZE, 30, what="the scene at 640x480")
        session.hold(wid, "Escape")
        assert proc.wait(timeout=30) == 0
        assert session.x.size() == DESKTOP_SIZE
        log.flush()
        assert "set back" not in (tmp_path / "run-sh.log").read_text()  # given back by the program
        # Wine made the default prefix of that home, where its wrapper says
        made = home / userstart.default_prefix_name()
        assert made.is_dir()
        # with Wine's own fonts among its font folders where this Wine needs to be told
        fonts = userstart.present_settings(str(made / "user.reg"), userstart.FONTS_KEY)
        told = userstart.fonts_path(fonts.get(userstart.FONTS_PATH)) is None
        assert told != wine.finds_its_fonts(), fonts
    finally:
        process.end(proc)
        log.close()


# --------------------------------------------------------------------------
# Two monitors side by side: DUMMY0 1024x768 (primary) and DUMMY1 1280x1024 right of it, the
# other client at the right edge of DUMMY1.

TWO_MONITORS_WINDOW_MANAGERS = ("openbox", "xfwm4")
LAYOUT = layout(TWO_MONITORS)
PRIMARY, SECOND = (m.output for m in TWO_MONITORS)
STEP_TIMEOUT = 30.0
# Fullscreen on the primary alone, each way: Wine's real mode switch sets the primary to
# 640x480 and keeps the monitors adjacent, so DUMMY1 moves left beside it, keeping its mode;
# where Wine fakes the mode (the start's setting for such a desktop, Wine 9 and later) nothing
# changes and the scene is scaled to the primary's size.
SWITCHED = {PRIMARY: (0, 0) + CONFIGURED_SIZE, SECOND: (CONFIGURED_SIZE[0], 0, 1280, 1024)}


def fullscreen_layout():
    """The outputs in fullscreen: as they were where the start has Wine fake the mode."""
    kind = userstart.desktop_kind({"DISPLAY": ":0"}, monitors=len(TWO_MONITORS))
    emulated = userstart.wanted_settings(kind, wine.major()).get("EmulateModeset") == "Y"
    return LAYOUT if emulated else SWITCHED


def check_two_fullscreen(session, program, config, old=None):
    """The primary alone shows config's scene from its origin (at 640x480, or
    scaled to the primary's size where the mode is faked); the program's window
    covers exactly the primary and has the X focus; the other monitor keeps its
    mode and shows no scene."""
    expected = fullscreen_layout()
    seen = {}

    def take():
        program.check_alive("the %s window" % config.label)
        ids = [w for w in session.x.find(config.caption) if w != old]
        assert ids, "no window %r; windows: %r" % (config.caption,
                                                   sorted(session.x.names().values()))
        shown = outputs(session.x.d)
        assert shown == expected, describe_outputs(shown)
        seen["wid"] = ids[0]
        return session.x.screenshot(area=shown[PRIMARY])

    def judge(img):
        wid = seen["wid"]
        assert session.x.geometry(wid) == expected[PRIMARY], session.x.geometry(wid)
        check_scaled_scene(img, config.name, config.api)
        second = session.x.screenshot(area=expected[SECOND])
        assert not scene_visible(second, fullscreen=True), "a scene on the other monitor"
        return wid

    wid = wait_picture(take, judge, STEP_TIMEOUT, what="the %s scene on the primary" % config.label,
                       path=session.path("%s-two.png" % config.name))
    wait_focus(session, wid)
    return wid


def check_other_client(session, place):
    """Where the mode is faked, the other client on the second monitor stays
    where it was at every step."""
    if fullscreen_layout() == LAYOUT:
        now = session.x.geometry(session.other.id)
        assert now == place, "the other client moved from %s to %s" % (place, now)


def check_layout_back(session, tracker):
    """Every output at its own mode and place again, and the other client
    wholly on the screen: the window manager may have moved it while the
    screen was narrower (openbox onto what was left, for good; xfwm4 left it
    hanging over the edge and moves it back), but it is not lost off the edge."""
    tracker.wait_display(session.screen_size)
    wait_until(lambda: outputs(session.x.d) == LAYOUT, STEP_TIMEOUT,
               what="the monitors' own layout (%s)" % describe_outputs(LAYOUT))
    x, y, w, h = place = session.x.geometry(session.other.id)
    width, height = session.x.size()
    assert x >= 0 and y >= 0 and x + w <= width and y + h <= height, place


@pytest.mark.slow
@pytest.mark.session(user_desktop=TWO_MONITORS)
@pytest.mark.parametrize("api", ["opengl", "direct3d"])
@pytest.mark.parametrize("window_manager", TWO_MONITORS_WINDOW_MANAGERS)
def test_fullscreen_on_two_monitors(window_manager, fullscreen_start, api):
    """Yes, another program activated, the return, F2, F1, F1, Esc: fullscreen
    covers the primary alone every time (the return once landed on the second
    monitor under Wine 8 and openbox), every give-back restores both monitors."""
    session, program, tracker = fullscreen_start
    steps = Steps(session)
    place = session.x.geometry(session.other.id)
    config = Config("opengl", True)
    wid = check_two_fullscreen(session, program, config)
    if api != config.api:
        session.key(wid, "F2")
        wid, config = check_two_fullscreen(session, program, config.after("F2"), wid), \
            config.after("F2")
    steps.record("Yes (%s)" % config.label, wid)
    check_other_client(session, place)

    session.x.activate(session.other.id)
    check_stepped_aside(session, tracker, wid)
    check_layout_back(session, tracker)
    steps.record("another program activated", wid)

    session.x.activate(wid)
    wid = check_two_fullscreen(session, program, config)
    steps.record("the return", wid)
    check_other_client(session, place)
    press(session, "F2")
    wid, config = check_two_fullscreen(session, program, config.after("F2"), wid), \
        config.after("F2")
    steps.record("F2 (%s)" % config.label, wid)
    press(session, "F1")
    check_layout_back(session, tracker)
    wid, _, _ = program.wait_config(config.after("F1"), old=wid)
    wait_focus(session, wid)
    steps.record("F1 (windowed)", wid)
    assert on_one_monitor(session.x.geometry(wid), LAYOUT) == PRIMARY, session.x.geometry(wid)
    press(session, "F1")
    wid = check_two_fullscreen(session, program, config, wid)
    steps.record("F1 (fullscreen)", wid)

    assert program.quit(wid) == 0
    check_layout_back(session, tracker)
    steps.record("Esc", None)
    check_other_client(session, place)
    assert [b.text for b in program.run.boxes()] == [QUESTION_TEXT]
    assert "set back" not in program.run.trace()


@pytest.mark.slow
@pytest.mark.session(user_desktop=TWO_MONITORS)
@pytest.mark.parametrize("api", ["opengl", "direct3d"])
@pytest.mark.parametrize("window_manager", TWO_MONITORS_WINDOW_MANAGERS)
def test_a_window_on_the_second_monitor_goes_fullscreen_on_the_primary(window_manager, session,
                                                                       marrowlight_exe, api):
    """No, the window moved onto the second monitor, F1: fullscreen on the
    primary; F1: a window again, wholly on one monitor."""
    program = launch(session, marrowlight_exe)
    program.wait_question()
    with WindowTracker(session) as tracker:
        program.answer(fullscreen=False)
        steps = Steps(session)
        config = Config("opengl", False)
        wid, _, _ = program.wait_config(config)
        if api != config.api:
            wid, config, _ = program.toggle(wid, config, "F2")
        x, y, _, _ = LAYOUT[SECOND]
        session.x.move_to(wid, x + 100, y + 100)
        wait_until(lambda: on_one_monitor(session.x.geometry(wid), LAYOUT) == SECOND,
                   STEP_TIMEOUT, what="the window on the second monitor")
        steps.record("No, moved to %s" % SECOND, wid)

        session.key(wid, "F1")
        config = config.after("F1")
        wid = check_two_fullscreen(session, program, config, wid)
        steps.record("F1 (fullscreen)", wid)
        press(session, "F1")
        config = config.after("F1")
        check_layout_back(session, tracker)
        wid, _, _ = program.wait_config(config, old=wid)
        steps.record("F1 (windowed)", wid)
        assert on_one_monitor(session.x.geometry(wid), LAYOUT), session.x.geometry(wid)
        assert program.quit(wid) == 0
