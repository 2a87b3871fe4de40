"""Fullscreen on a user's Wayland session, GNOME's (mutter) and Plasma's
(kwin), as `scripts/run.sh` runs it there: Wine's X driver under the
compositor's Xwayland (winehost.wayland), no Wine desktop, the start that
run.sh uses. Xwayland
cannot scale a mode Wine sets, so the start has Wine fake the mode change
(Wine 9 and later): the program is told 640x480, its window covers the
output marked fullscreen, and Wine scales the scene over it. On mutter's two
virtual monitors it covers the primary alone: the other monitor, and the other
client on it, stay as they were at every step."""

import os
import shutil
import subprocess

import pytest

from winehost import WaitAborted, process, userstart, wait_until, wine
from winehost.marrowlight import (CONFIGURED_SIZE, DESKTOP_SIZE, QUESTION_TEXT, QUESTION_TITLE,
                                  REPO, Config)
from winehost.pictures import check_scaled_scene, scene_visible, wait_picture
from winehost.userdesktop import Steps, describe_outputs, layout, monitors_of, on_one_monitor, \
    outputs
from winehost.wayland import COMPOSITORS, TWO_MONITORS

# The desktops of the fullscreen test: one output, and two monitors side by side.
DESKTOPS = {"one-monitor": DESKTOP_SIZE, "two-monitors": TWO_MONITORS}


def why_not_here(kind, desktop=DESKTOP_SIZE):
    """Why this system cannot run the Wayland model with this compositor on
    this desktop (one output's size or Monitors), or None."""
    if len(monitors_of(desktop)) > 1 and not kind.several_monitors:
        return "the model starts %s with one output" % kind.name
    if wine.major() < userstart.MODE_EMULATION_SINCE:
        return ("Wine %d cannot fake a mode change (Wine %d can); test_userstart checks the "
                "start's message instead" % (wine.major(), userstart.MODE_EMULATION_SINCE))
    missing = [c for c in kind.commands() if not shutil.which(c)]
    if missing:
        return "no %s (setup.sh test installs them on Debian 13)" % ", ".join(missing)
    return None


def here(values, kind, desktop, name):
    """A parameter of these values, skipped where the compositor cannot run on the desktop."""
    why = why_not_here(kind, desktop)
    return pytest.param(*values, id=name, marks=pytest.mark.skipif(why is not None,
                                                                   reason=str(why)))


def compositors():
    """The `compositor` parameter: every compositor of the model on one output."""
    return pytest.mark.parametrize("compositor", [here((name,), kind, DESKTOP_SIZE, name)
                                                  for name, kind in COMPOSITORS.items()])


def sessions():
    """The `compositor` and `wayland` (the Session's option) parameters: every
    compositor of the model on each of DESKTOPS."""
    return pytest.mark.parametrize("compositor,wayland", [
        here((name, desktop), kind, desktop, "%s-%s" % (name, label))
        for name, kind in COMPOSITORS.items() for label, desktop in DESKTOPS.items()])


pytestmark = pytest.mark.wayland

FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
STEP_TIMEOUT = 30.0
FOCUS_TIMEOUT = 10.0
RUN_SH_TIMEOUT = 240.0  # a new home: Wine makes its prefix first


def wait_focus(session, wid):
    wait_until(lambda: session.x.focused() == wid, FOCUS_TIMEOUT,
               what="the X focus on the program's window %#x (other client: %#x)"
               % (wid, session.other.id))


def wait_window(session, check_alive, config, old, judge):
    """The program's (new: not old) window of config, once judge(wid,
    picture of it) holds; the picture is saved in the work dir.
    check_alive(what) ends the wait when the program has ended."""
    seen = {}

    def take():
        check_alive("the %s window" % config.label)
        ids = [w for w in session.x.find(config.caption) if w != old]
        assert ids, "no window %r; windows: %r" % (config.caption,
                                                   sorted(session.x.names().values()))
        seen["wid"] = ids[0]
        return session.x.window_picture(ids[0])

    wid = wait_picture(take, lambda img: judge(seen["wid"], img), STEP_TIMEOUT,
                       what="the %s window %r" % (config.label, config.caption),
                       path=session.path("%s.png" % config.name))
    wait_focus(session, wid)
    return wid


def primary(session):
    """The primary monitor's (x, y, width, height); on one output, the output's."""
    return next(m.rect for m in session.server.monitors if m.primary)


def check_outputs(session):
    """Every output at its own mode and place; on one, the screen at its size."""
    assert session.x.size() == session.screen_size, "the screen is %dx%d" % session.x.size()
    monitors = session.server.monitors
    if len(monitors) > 1:
        shown = outputs(session.x.d)
        assert shown == layout(monitors), describe_outputs(shown)


def check_fullscreen(session, check_alive, config, old=None):
    """The window of config covers the primary output, every output unchanged,
    marked fullscreen, with the 640x480 scene scaled over it, and has the X focus."""
    def judge(wid, img):
        check_outputs(session)
        assert session.x.geometry(wid) == primary(session), session.x.geometry(wid)
        assert FULLSCREEN in session.x.wm_state(wid), session.x.wm_state(wid)
        check_scaled_scene(img, config.name, config.api)
        return wid

    return wait_window(session, check_alive, config, old, judge)


def check_windowed(session, check_alive, config, old):
    """The window of config is an ordinary window with the scene, not
    fullscreen, wholly on the primary monitor, every output unchanged."""
    def judge(wid, img):
        check_outputs(session)
        assert FULLSCREEN not in session.x.wm_state(wid), session.x.wm_state(wid)
        assert on_one_monitor(session.x.geometry(wid), {"primary": primary(session)}), \
            session.x.geometry(wid)
        assert img.size[0] <= CONFIGURED_SIZE[0] and img.size[1] <= CONFIGURED_SIZE[1], img.size
        assert scene_visible(img, fullscreen=True), "window up, scene not drawn"
        return wid

    return wait_window(session, check_alive, config, old, judge)


def check_stepped_aside(session, wid):
    """The compositor counts the program's window minimised, as it marks one."""
    kind = session.server.kind
    wait_until(lambda: kind.minimised(session.x, wid), STEP_TIMEOUT,
               what="the program's window %#x minimised as %s marks it (hidden, %s)"
               % (wid, kind.name, "mapped" if kind.keeps_minimised_mapped else "unmapped"))


def other_client_place(session):
    """Where the other client stands, on a monitor other than the primary
    where there are several."""
    place = session.x.geometry(session.other.id)
    monitors = session.server.monitors
    if len(monitors) > 1:
        assert on_one_monitor(place, layout(monitors)) in {
            m.output for m in monitors if not m.primary}, place
    return place


def check_other_client(session, place):
    now = session.x.geometry(session.other.id)
    assert now == place, "the other client moved from %s to %s" % (place, now)


@pytest.mark.slow
@sessions()
@pytest.mark.parametrize("api", ["opengl", "direct3d"])
def test_fullscreen_on_a_wayland_session(compositor, wayland, fullscreen_start, api):
    """Yes, F2 for Direct3D, another program activated, the return, F2, F1,
    F1, Esc: fullscreen covers the primary alone each time, and no output nor
    the other client ever moves (steps.txt in the work dir: what each step saw)."""
    session, program, tracker = fullscreen_start
    alive = program.check_alive
    steps = Steps(session)
    place = other_client_place(session)

    def step(name, wid):
        steps.record(name, wid)
        check_other_client(session, place)

    config = Config("opengl", True)
    wid = check_fullscreen(session, alive, config)
    if api != config.api:
        session.x.tap("F2")
        wid, config = check_fullscreen(session, alive, config.after("F2"), wid), \
            config.after("F2")
    step("Yes (%s)" % config.label, wid)

    session.x.activate(session.other.id)
    check_stepped_aside(session, wid)
    check_outputs(session)
    step("another program activated", wid)
    session.x.activate(wid)
    wid = check_fullscreen(session, alive, config)
    step("the return", wid)

    # The keys reach the program after its return, typed to whatever has the X focus.
    session.x.tap("F2")
    wid, config = check_fullscreen(session, alive, config.after("F2"), wid), config.after("F2")
    step("F2 (%s)" % config.label, wid)
    session.x.tap("F1")
    wid = check_windowed(session, alive, config.after("F1"), wid)
    step("F1 (windowed)", wid)
    session.x.tap("F1")
    wid = check_fullscreen(session, alive, config, wid)
    step("F1 (fullscreen)", wid)

    assert program.quit(wid) == 0
    check_outputs(session)
    step("Esc", None)
    assert tracker.mode_changes() == 0, tracker.display_sizes()
    assert [b.text for b in program.run.boxes()] == [QUESTION_TEXT]
    assert "userstart:" not in program.run.trace()  # nothing for the start to set back or say


@pytest.mark.slow
@compositors()
@pytest.mark.session(wayland=DESKTOP_SIZE, boxes=False)
def test_run_sh_on_a_wayland_session(compositor, session, marrowlight_exe, tmp_path, new_home):
    """./scripts/run.sh itself in the session, with a new home: its first
    Wine call makes the prefix with the settings in it; Yes gives the scene
    scaled over the output, Esc exit 0 with nothing for the start to say."""
    home = new_home
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "WAYLAND", "XDG"))}
    env.update(session.server.env(), HOME=str(home), MARROWLIGHT_EXE=marrowlight_exe)
    log_path = tmp_path / "run-sh.log"
    with open(log_path, "wb") as log:
        proc = subprocess.Popen([str(REPO / "scripts" / "run.sh")], env=env, cwd=str(tmp_path),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        run_sh_in_fullscreen(session, proc, log_path)
    finally:
        process.end(proc)


def run_sh_in_fullscreen(session, proc, log_path):
    """Yes to run.sh's program, its scaled scene, Esc: exit 0, nothing said by the start."""
    question = wait_until(lambda: session.x.find(QUESTION_TITLE), RUN_SH_TIMEOUT,
                          what="run.sh's program to ask its question")[0]
    session.key(question, "Return")

    def alive(what):
        if proc.poll() is not None:
            raise WaitAborted("run.sh ended before %s: %s" % (what, log_path.read_text()))

    wid = check_fullscreen(session, alive, Config("opengl", True))
    session.hold(wid, "Escape")
    assert proc.wait(timeout=STEP_TIMEOUT) == 0
    assert "userstart:" not in log_path.read_text()
