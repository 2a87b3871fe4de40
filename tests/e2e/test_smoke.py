"""Start-up in windowed mode and the two ways to end the program."""

import pytest

from winehost import BoxText, poll

QUESTION_TITLE = "Выбор режима окна"
QUESTION_TEXT = "Запустить приложение в полноэкранном режиме?"
OPENGL_CAPTION = "OpenGL: Marrowlight"
YES_NO_BUTTONS = {6: "&Да", 7: "&Нет"}  # IDYES, IDNO


def scene_drawn(x, wid, path):
    """True once the window shows coloured pixels on a black background."""
    img = x.screenshot(path, wid)
    w, h = img.size
    corners = [img.getpixel(p) for p in ((2, 2), (w - 3, 2), (2, h - 3), (w - 3, h - 3))]
    coloured = sum(1 for px in img.getdata() if max(px) > 60)
    return all(max(c) < 30 for c in corners) and coloured > w * h // 100


def start_windowed(make_scenario, exe):
    scenario = make_scenario()
    run = scenario.launch(exe)
    box = run.wait_box(QUESTION_TITLE, timeout=60)
    assert box.text == BoxText(QUESTION_TEXT, truncated=False)
    assert box.full_text == QUESTION_TEXT
    assert box.buttons == YES_NO_BUTTONS
    run.answer(box, yes=False)
    return scenario, run, run.wait_window(OPENGL_CAPTION)


@pytest.mark.parametrize("ending", ["held Escape", "alt+F4"])
def test_windowed_start_draws_and_ends_cleanly(make_scenario, marrowlight_exe, tmp_path, ending):
    scenario, run, win = start_windowed(make_scenario, marrowlight_exe)
    x = scenario.x
    poll(lambda: scene_drawn(x, win, str(tmp_path / "window.png")), 20,
         interval=0.3, what="the scene in the window")

    if ending == "held Escape":
        x.hold_key(win, "Escape")
    else:
        x.key(win, ending)

    assert run.wait_exit(timeout=30) == 0
    assert x.find_windows(OPENGL_CAPTION) == []
    # The start-up question was the only box: no error was reported.
    assert [b.text for b in run.box_texts()] == [QUESTION_TEXT]


def test_program_keeps_running_without_input(make_scenario, marrowlight_exe):
    """The window stays up until the user ends it: no key, no exit."""
    scenario, run, win = start_windowed(make_scenario, marrowlight_exe)
    with pytest.raises(AssertionError, match="still running"):
        run.wait_exit(timeout=3)
    assert scenario.x.find_windows(OPENGL_CAPTION) == [win]
    scenario.x.hold_key(win, "Escape")
    assert run.wait_exit(timeout=30) == 0
