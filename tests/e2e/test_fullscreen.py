"""Fullscreen mode in a Wine desktop that can change its display mode: the
switch to 640x480, the scene covering it, F1 to windowed and back, and the
display restored when the program ends."""

import os
import re
import subprocess

import pytest

from winehost import poll
from scene import (CONFIGURED_SIZE, OPENGL_CAPTION, QUESTION_TEXT, QUESTION_TITLE,
                   client_area, wait_scene)

DESKTOP = (1024, 768)
_CONFIGURE_RE = re.compile(r"^ConfigureNotify event.*\n.*width (\d+), height (\d+)", re.M)


class DisplayWatch:
    """Follows the size of the Wine desktop's X window, which is the size of
    the display mode, through xev's record of its ConfigureNotify events, so
    that the last size stays known after the desktop closes (it closes soon
    after the program ends)."""

    def __init__(self, scenario, desk):
        self.x, self.desk = scenario.x, desk
        self.log_path = os.path.join(scenario.workdir, "desktop-xev.log")
        self.initial = tuple(self.x.geometry(desk)[2:])
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(["xev", "-id", str(desk), "-event", "structure"],
                                         env=dict(os.environ, DISPLAY=self.x.display),
                                         stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)

    def sizes(self):
        """Every size the desktop has had since the watch began, in order."""
        with open(self.log_path, errors="replace") as f:
            seen = [(int(w), int(h)) for w, h in _CONFIGURE_RE.findall(f.read())]
        sizes = [self.initial]
        for size in seen:
            if size != sizes[-1]:
                sizes.append(size)
        return sizes

    def wait(self, size, timeout=15.0):
        try:
            poll(lambda: self.sizes()[-1] == size, timeout, interval=0.1,
                 what="the display (the Wine desktop) to become %dx%d" % size)
        except AssertionError as e:
            raise AssertionError("%s; its sizes so far: %s (xev log %s)"
                                 % (e, self.sizes(), self.log_path)) from None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)


def _selects_structure(x, wid):
    """True once some client (xev, as Wine itself does not) listens for the
    window's structure events."""
    return "StructureNotify" in x.run("xwininfo", "-events", "-id", str(wid)).stdout.decode()


@pytest.fixture
def fullscreen_start(make_scenario, marrowlight_exe):
    """Starts the program in a 1024x768 Wine desktop and answers Yes;
    gives (scenario, run, watch of the display size)."""
    scenario = make_scenario(virtual_desktop="%dx%d" % DESKTOP)
    run = scenario.launch(marrowlight_exe)
    box = run.wait_box(QUESTION_TITLE, timeout=60)
    watch = DisplayWatch(scenario, scenario.desktop_window())
    try:
        assert watch.initial == DESKTOP
        # Let xev take the desktop's events before anything changes its size.
        poll(lambda: _selects_structure(scenario.x, watch.desk), 10, what="xev to listen")
        run.answer(box, yes=True)
        yield scenario, run, watch
    finally:
        watch.stop()


def check_fullscreen(scenario, run, watch, path):
    """The display is 640x480 and the program's window covers all of it with the scene."""
    win = run.wait_window(OPENGL_CAPTION)
    watch.wait(CONFIGURED_SIZE)
    area = wait_scene(scenario.x, win, path, view_size=CONFIGURED_SIZE)
    assert area == (0, 0) + CONFIGURED_SIZE, "client area %r; screenshot %s" % (area, path)
    assert scenario.x.geometry(win) == (0, 0) + CONFIGURED_SIZE
    return win


def check_windowed(scenario, run, watch, path):
    """The display is back at its own size and shows a framed 640x480 window
    whose smaller client area has the scene through the 640x480 viewport."""
    win = run.wait_window(OPENGL_CAPTION)
    watch.wait(DESKTOP)
    wait_scene(scenario.x, win, path, view_size=CONFIGURED_SIZE)
    # Inside a Wine desktop the X window is the whole window, frame included.
    assert scenario.x.geometry(win)[2:] == CONFIGURED_SIZE
    _, _, cw, ch = client_area(scenario.x, win)
    assert cw < CONFIGURED_SIZE[0] and ch < CONFIGURED_SIZE[1], (cw, ch)
    return win


def press_f1(scenario, win):
    """F1 tears the window down and makes a new one."""
    scenario.x.key(win, "F1")
    scenario.x.wait_window_gone(win)


def check_ended(run, watch, scenario):
    watch.wait(DESKTOP)
    assert run.wait_exit(timeout=30) == 0
    assert scenario.x.find_windows(OPENGL_CAPTION, visible=False) == []
    assert [b.text for b in run.box_texts()] == [QUESTION_TEXT]


def test_f1_switches_between_fullscreen_and_windowed(fullscreen_start, tmp_path):
    scenario, run, watch = fullscreen_start
    win = check_fullscreen(scenario, run, watch, str(tmp_path / "fullscreen.png"))

    press_f1(scenario, win)
    win = check_windowed(scenario, run, watch, str(tmp_path / "windowed.png"))

    press_f1(scenario, win)
    win = check_fullscreen(scenario, run, watch, str(tmp_path / "fullscreen-again.png"))

    scenario.x.hold_key(win, "Escape")
    check_ended(run, watch, scenario)
    assert watch.sizes() == [DESKTOP, CONFIGURED_SIZE, DESKTOP, CONFIGURED_SIZE, DESKTOP]


def test_closing_in_fullscreen_restores_the_display(fullscreen_start):
    scenario, run, watch = fullscreen_start
    win = run.wait_window(OPENGL_CAPTION)
    watch.wait(CONFIGURED_SIZE)

    scenario.x.key(win, "alt+F4")

    check_ended(run, watch, scenario)
    assert watch.sizes() == [DESKTOP, CONFIGURED_SIZE, DESKTOP]
