"""What the user sees when the display cannot give the program what it asks
for: a display mode it refuses, and no OpenGL at all."""

import pytest

from scene import wait_scene
from winehost import BoxText
from winehost.marrowlight import (CLOSING_TEXT, ERROR_TITLE, MODE_REFUSED_TEXT,
                                  NO_PIXEL_FORMAT_TEXT, OK_BUTTON, QUESTION_TEXT, START,
                                  YES_NO_BUTTONS, start)


def check_box(box, text, buttons):
    assert box.title == ERROR_TITLE
    assert box.text.matches(text), "traced %r, expected %r" % (box.text.text, text)
    assert box.full_text == text
    assert box.buttons == buttons


def assert_no_program_window(session):
    """No window with the program's caption exists, shown or not."""
    assert session.x.find(START.caption, viewable=False) == [], session.x.names(viewable=False)


@pytest.mark.parametrize("go_windowed", [True, False], ids=["windowed instead", "refused"])
def test_refused_fullscreen_mode_offers_windowed_mode(session, marrowlight_exe, go_windowed):
    # A plain Xvfb screen keeps its one mode: the switch to 640x480 is refused.
    program = start(session, marrowlight_exe, fullscreen=True)
    run = program.run

    offer = run.wait_box(ERROR_TITLE)
    check_box(offer, MODE_REFUSED_TEXT, YES_NO_BUTTONS)
    assert_no_program_window(session)
    run.answer(offer, yes=go_windowed)

    if go_windowed:
        win = program.wait_window()
        wait_scene(session, win, "windowed.png")
        assert program.quit(win) == 0
        expected_boxes = [QUESTION_TEXT, MODE_REFUSED_TEXT]
    else:
        closing = run.wait_box(ERROR_TITLE)
        check_box(closing, CLOSING_TEXT, OK_BUTTON)
        assert_no_program_window(session)
        run.dismiss(closing)
        assert run.wait_exit() == 0
        expected_boxes = [QUESTION_TEXT, MODE_REFUSED_TEXT, CLOSING_TEXT]

    assert_no_program_window(session)
    traced = run.boxes()
    assert len(traced) == len(expected_boxes), traced
    assert all(t.matches(e) for t, e in zip(traced, expected_boxes)), traced


@pytest.mark.session(disable_extensions=("GLX",))
def test_display_without_opengl(session, marrowlight_exe):
    program = start(session, marrowlight_exe)
    run = program.run

    error = run.wait_box(ERROR_TITLE)
    check_box(error, NO_PIXEL_FORMAT_TEXT, OK_BUTTON)
    # The window is torn down before the error is shown.
    assert_no_program_window(session)
    run.dismiss(error)

    assert run.wait_exit() == 0
    assert_no_program_window(session)
    assert run.boxes() == [BoxText(QUESTION_TEXT, False), BoxText(NO_PIXEL_FORMAT_TEXT, False)]
