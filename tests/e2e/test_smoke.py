"""Start-up in windowed mode and the two ways to end the program."""

import pytest

from winehost import BoxText, process
from winehost.marrowlight import CAPTIONS, QUESTION_TEXT, START, YES_NO_BUTTONS, start


def start_windowed(session, exe):
    program = start(session, exe)
    box = program.question
    assert box.text == BoxText(QUESTION_TEXT, truncated=False)
    assert box.full_text == QUESTION_TEXT
    assert box.buttons == YES_NO_BUTTONS
    return program, program.wait_window()


@pytest.mark.parametrize("ending", ["held Escape", "alt+F4"])
def test_windowed_start_draws_and_ends_cleanly(session, marrowlight_exe, ending):
    program, win = start_windowed(session, marrowlight_exe)
    program.wait_drawn(START.caption, fullscreen=False, what="the scene in the window")

    if ending == "held Escape":
        code = program.quit(win)
    else:
        session.key(win, ending)
        code = program.run.wait_exit()

    assert code == 0
    assert session.x.find(START.caption) == []
    # The start-up question was the only box: no error was reported.
    assert [b.text for b in program.run.boxes()] == [QUESTION_TEXT]


def test_program_keeps_running_without_input(session, marrowlight_exe):
    """The window stays up until the user ends it: no key, no exit."""
    program, win = start_windowed(session, marrowlight_exe)
    with pytest.raises(AssertionError, match="still running"):
        program.run.wait_exit(timeout=3)
    assert session.x.find(START.caption) == [win]
    assert program.quit(win) == 0


def test_no_thread_of_the_program_runs_at_a_lower_priority(session, marrowlight_exe):
    """exit() joins such threads (Mesa's shader cache writer is one) after Wine
    has closed the program's server connection, and wineserver sends SIGKILL to
    a process still there 1 s later: on a loaded machine the program's own
    exit 0 becomes -9."""
    program, gl = start_windowed(session, marrowlight_exe)
    program.wait_drawn(START.caption, fullscreen=False, what="the OpenGL scene")
    session.key(gl, "F2")
    dx = program.wait_window(CAPTIONS["direct3d"])
    program.wait_drawn(CAPTIONS["direct3d"], fullscreen=False, what="the Direct3D scene")
    assert process.low_priority_threads(program.run.program_pid()) == {}
    program.end_with_escape(dx)
