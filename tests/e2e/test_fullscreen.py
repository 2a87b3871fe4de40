"""Fullscreen mode in a Wine desktop that can change its display mode: the
switch to 640x480, the scene covering it, F1 to windowed and back, and the
display restored when the program ends."""

import pytest

from winehost import wait_until
from scene import (CONFIGURED_SIZE, OPENGL_CAPTION, QUESTION_TEXT, QUESTION_TITLE,
                   client_area, wait_scene)

DESKTOP = (1024, 768)


class DisplayWatch:
    """Follows the size of the Wine desktop's X window, which is the size of
    the display mode, through its ConfigureNotify events, so that the last
    size stays known after the desktop closes (it closes soon after the
    program ends)."""

    def __init__(self, session, desk):
        self.desk = desk
        self.events = session.x.watch(desk, substructure=False)
        self.initial = self.events.initial_sizes.get(desk)

    def sizes(self):
        """Every size the desktop has had since the watch began, in order."""
        return self.events.sizes(self.desk)

    def wait(self, size, timeout=15.0):
        def reached():
            assert self.sizes()[-1] == size, "its sizes so far: %s" % self.sizes()
            return True

        wait_until(reached, timeout, what="the display (the Wine desktop) to become %dx%d" % size)

    def stop(self):
        self.events.stop()


@pytest.fixture
def fullscreen_start(session, marrowlight_exe):
    """Starts the program in a 1024x768 Wine desktop and answers Yes;
    gives (session, run, watch of the display size)."""
    run = session.launch(marrowlight_exe)
    box = run.wait_box(QUESTION_TITLE, timeout=60)
    watch = DisplayWatch(session, session.desktop_window())
    try:
        assert watch.initial == DESKTOP
        run.answer(box, yes=True)
        yield session, run, watch
    finally:
        watch.stop()


def check_fullscreen(session, run, watch, name):
    """The display is 640x480 and the program's window covers all of it with the scene."""
    win = run.wait_window(OPENGL_CAPTION)
    watch.wait(CONFIGURED_SIZE)
    area = wait_scene(session, win, name, view_size=CONFIGURED_SIZE)
    assert area == (0, 0) + CONFIGURED_SIZE, "client area %r; screenshot %s" % (
        area, session.path(name))
    assert session.x.geometry(win) == (0, 0) + CONFIGURED_SIZE
    return win


def check_windowed(session, run, watch, name):
    """The display is back at its own size and shows a framed 640x480 window
    whose smaller client area has the scene through the 640x480 viewport."""
    win = run.wait_window(OPENGL_CAPTION)
    watch.wait(DESKTOP)
    wait_scene(session, win, name, view_size=CONFIGURED_SIZE)
    # Inside a Wine desktop the X window is the whole window, frame included.
    assert session.x.geometry(win)[2:] == CONFIGURED_SIZE
    _, _, cw, ch = client_area(session, win)
    assert cw < CONFIGURED_SIZE[0] and ch < CONFIGURED_SIZE[1], (cw, ch)
    return win


def press_f1(session, win):
    """F1 tears the window down and makes a new one."""
    session.key(win, "F1")
    session.x.wait_gone(win)


def check_ended(session, run, watch):
    watch.wait(DESKTOP)
    assert run.wait_exit(timeout=30) == 0
    assert session.x.find(OPENGL_CAPTION, viewable=False) == []
    assert [b.text for b in run.boxes()] == [QUESTION_TEXT]


@pytest.mark.scene
@pytest.mark.session(desktop="%dx%d" % DESKTOP)
def test_f1_switches_between_fullscreen_and_windowed(fullscreen_start):
    session, run, watch = fullscreen_start
    win = check_fullscreen(session, run, watch, "fullscreen.png")

    press_f1(session, win)
    win = check_windowed(session, run, watch, "windowed.png")

    press_f1(session, win)
    win = check_fullscreen(session, run, watch, "fullscreen-again.png")

    session.hold(win, "Escape")
    check_ended(session, run, watch)
    assert watch.sizes() == [DESKTOP, CONFIGURED_SIZE, DESKTOP, CONFIGURED_SIZE, DESKTOP]


@pytest.mark.session(desktop="%dx%d" % DESKTOP)
def test_closing_in_fullscreen_restores_the_display(fullscreen_start):
    session, run, watch = fullscreen_start
    win = run.wait_window(OPENGL_CAPTION)
    watch.wait(CONFIGURED_SIZE)

    session.key(win, "alt+F4")

    check_ended(session, run, watch)
    assert watch.sizes() == [DESKTOP, CONFIGURED_SIZE, DESKTOP]
