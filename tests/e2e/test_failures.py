"""What the user sees when the display cannot give the program what it asks
for: a display mode it refuses, and no OpenGL at all."""

import pytest

from winehost import BoxText
from scene import (ERROR_TITLE, OK_BUTTON, OPENGL_CAPTION, QUESTION_TEXT, QUESTION_TITLE,
                   YES_NO_BUTTONS, wait_scene)

MODE_REFUSED = ("Полноэкранный режим не поддерживается вашей видеокартой. "
                "Запустить в оконном режиме?")
CLOSING = "Программа будет закрыта"
NO_PIXEL_FORMAT = "Невозможно определить формат пикселей!"


def check_box(box, text, buttons):
    assert box.title == ERROR_TITLE
    assert box.text.matches(text), "traced %r, expected %r" % (box.text.text, text)
    assert box.full_text == text
    assert box.buttons == buttons


def assert_no_program_window(session):
    """No window with the program's caption exists, shown or not."""
    assert session.x.find(OPENGL_CAPTION, viewable=False) == [], session.x.names(viewable=False)


@pytest.mark.parametrize("go_windowed", [True, False], ids=["windowed instead", "refused"])
def test_refused_fullscreen_mode_offers_windowed_mode(session, marrowlight_exe, go_windowed):
    # A plain Xvfb screen keeps its one mode: the switch to 640x480 is refused.
    run = session.launch(marrowlight_exe)
    run.answer(run.wait_box(QUESTION_TITLE, timeout=60), yes=True)

    offer = run.wait_box(ERROR_TITLE)
    check_box(offer, MODE_REFUSED, YES_NO_BUTTONS)
    assert_no_program_window(session)
    run.answer(offer, yes=go_windowed)

    if go_windowed:
        win = run.wait_window(OPENGL_CAPTION)
        wait_scene(session, win, "windowed.png")
        session.hold(win, "Escape")
        assert run.wait_exit(timeout=30) == 0
        expected_boxes = [QUESTION_TEXT, MODE_REFUSED]
    else:
        closing = run.wait_box(ERROR_TITLE)
        check_box(closing, CLOSING, OK_BUTTON)
        assert_no_program_window(session)
        run.dismiss(closing)
        assert run.wait_exit(timeout=30) == 0
        expected_boxes = [QUESTION_TEXT, MODE_REFUSED, CLOSING]

    assert_no_program_window(session)
    traced = run.boxes()
    assert len(traced) == len(expected_boxes), traced
    assert all(t.matches(e) for t, e in zip(traced, expected_boxes)), traced


@pytest.mark.session(disable_extensions=("GLX",))
def test_display_without_opengl(session, marrowlight_exe):
    run = session.launch(marrowlight_exe)
    run.answer(run.wait_box(QUESTION_TITLE, timeout=60), yes=False)

    error = run.wait_box(ERROR_TITLE)
    check_box(error, NO_PIXEL_FORMAT, OK_BUTTON)
    # The window is torn down before the error is shown.
    assert_no_program_window(session)
    run.dismiss(error)

    assert run.wait_exit(timeout=30) == 0
    assert_no_program_window(session)
    assert run.boxes() == [BoxText(QUESTION_TEXT, False), BoxText(NO_PIXEL_FORMAT, False)]
