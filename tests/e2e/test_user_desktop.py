"""Fullscreen on a user's own X desktop, as `scripts/run.sh` with a DISPLAY
runs it: no Wine desktop, so Wine switches the X screen's own mode (Xorg
with the dummy driver, a window manager, another client), under each window
manager of the model, and the start that run.sh uses gives the screen back
whatever ends the program."""

import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest

from winehost import process, userstart, wait_until
from winehost.marrowlight import (CONFIGURED_SIZE, DESKTOP_SIZE, QUESTION_TEXT, QUESTION_TITLE,
                                  REPO, Config)
from winehost.pictures import scene_visible
from winehost.userdesktop import WINDOW_MANAGERS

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
    tracker.wait_display(DESKTOP_SIZE)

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
@pytest.mark.parametrize("window_manager", list(WINDOW_MANAGERS))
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
        assert (home / ".wine").is_dir()  # Wine made the default prefix of that home
    finally:
        process.end(proc)
        log.close()
