"""Fullscreen mode in a Wine desktop that can change its display mode: the
switch to 640x480, the scene covering it, F1 to windowed and back, and the
display restored when the program ends."""

import pytest

from scene import wait_scene
from winehost.marrowlight import CONFIGURED_SIZE, DESKTOP, DESKTOP_SIZE, QUESTION_TEXT, START
from winehost.windowframe import client_area


def check_fullscreen(session, program, tracker, name):
    """The display is 640x480 and the program's window covers all of it with the scene."""
    win = program.wait_window()
    tracker.wait_display(CONFIGURED_SIZE)
    area = wait_scene(session, win, name, view_size=CONFIGURED_SIZE)
    assert area == (0, 0) + CONFIGURED_SIZE, "client area %r; screenshot %s" % (
        area, session.path(name))
    assert session.x.geometry(win) == (0, 0) + CONFIGURED_SIZE
    return win


def check_windowed(session, program, tracker, name):
    """The display is back at its own size and shows a framed 640x480 window
    whose smaller client area has the scene through the 640x480 viewport."""
    win = program.wait_window()
    tracker.wait_display(DESKTOP_SIZE)
    wait_scene(session, win, name, view_size=CONFIGURED_SIZE)
    # Inside a Wine desktop the X window is the whole window, frame included.
    assert session.x.geometry(win)[2:] == CONFIGURED_SIZE
    _, _, cw, ch = client_area(session.x, win)
    assert cw < CONFIGURED_SIZE[0] and ch < CONFIGURED_SIZE[1], (cw, ch)
    return win


def press_f1(session, win):
    """F1 tears the window down and makes a new one."""
    session.key(win, "F1")
    session.x.wait_gone(win)


def check_ended(session, program, tracker, code):
    tracker.wait_display(DESKTOP_SIZE)
    assert code == 0
    assert session.x.find(START.caption, viewable=False) == []
    assert [b.text for b in program.run.boxes()] == [QUESTION_TEXT]


@pytest.mark.scene
@pytest.mark.session(desktop=DESKTOP)
def test_f1_switches_between_fullscreen_and_windowed(fullscreen_start):
    session, program, tracker = fullscreen_start
    win = check_fullscreen(session, program, tracker, "fullscreen.png")

    press_f1(session, win)
    win = check_windowed(session, program, tracker, "windowed.png")

    press_f1(session, win)
    win = check_fullscreen(session, program, tracker, "fullscreen-again.png")

    check_ended(session, program, tracker, program.quit(win))
    assert tracker.display_sizes() == [DESKTOP_SIZE, CONFIGURED_SIZE, DESKTOP_SIZE,
                                       CONFIGURED_SIZE, DESKTOP_SIZE]


@pytest.mark.session(desktop=DESKTOP)
def test_closing_in_fullscreen_restores_the_display(fullscreen_start):
    session, program, tracker = fullscreen_start
    win = program.wait_window()
    tracker.wait_display(CONFIGURED_SIZE)

    session.key(win, "alt+F4")

    check_ended(session, program, tracker, program.run.wait_exit())
    assert tracker.display_sizes() == [DESKTOP_SIZE, CONFIGURED_SIZE, DESKTOP_SIZE]
