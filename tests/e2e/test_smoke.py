"""Start-up in windowed mode and the two ways to end the program."""

import pytest

from winehost import BoxText, wait_until

QUESTION_TITLE = "Выбор режима окна"
QUESTION_TEXT = "Запустить приложение в полноэкранном режиме?"
OPENGL_CAPTION = "OpenGL: Marrowlight"
YES_NO_BUTTONS = {6: "&Да", 7: "&Нет"}  # IDYES, IDNO


def scene_drawn(session, wid):
    """True once the window shows coloured pixels on a black background."""
    img = session.x.screenshot(wid)
    w, h = img.size
    corners = [img.getpixel(p) for p in ((2, 2), (w - 3, 2), (2, h - 3), (w - 3, h - 3))]
    coloured = sum(1 for px in img.getdata() if max(px) > 60)
    assert all(max(c) < 30 for c in corners) and coloured > w * h // 100, \
        "corners %s, %d coloured pixels" % (corners, coloured)
    return True


def start_windowed(session, exe):
    run = session.launch(exe)
    box = run.wait_box(QUESTION_TITLE, timeout=60)
    assert box.text == BoxText(QUESTION_TEXT, truncated=False)
    assert box.full_text == QUESTION_TEXT
    assert box.buttons == YES_NO_BUTTONS
    run.answer(box, yes=False)
    return run, run.wait_window(OPENGL_CAPTION)


@pytest.mark.parametrize("ending", ["held Escape", "alt+F4"])
def test_windowed_start_draws_and_ends_cleanly(session, marrowlight_exe, ending):
    run, win = start_windowed(session, marrowlight_exe)
    wait_until(lambda: scene_drawn(session, win), 20, interval=0.3,
               what="the scene in the window")

    if ending == "held Escape":
        session.hold(win, "Escape")
    else:
        session.key(win, ending)

    assert run.wait_exit(timeout=30) == 0
    assert session.x.find(OPENGL_CAPTION) == []
    # The start-up question was the only box: no error was reported.
    assert [b.text for b in run.boxes()] == [QUESTION_TEXT]


def test_program_keeps_running_without_input(session, marrowlight_exe):
    """The window stays up until the user ends it: no key, no exit."""
    run, win = start_windowed(session, marrowlight_exe)
    with pytest.raises(AssertionError, match="still running"):
        run.wait_exit(timeout=3)
    assert session.x.find(OPENGL_CAPTION) == [win]
    session.hold(win, "Escape")
    assert run.wait_exit(timeout=30) == 0
