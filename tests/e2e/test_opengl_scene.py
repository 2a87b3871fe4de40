"""The OpenGL scene in a window: where the triangle and the square land and
how their corner colours blend, on a display without a Wine desktop."""

import pytest

from scene import wait_scene
from winehost.marrowlight import CONFIGURED_SIZE, QUESTION_TEXT, START, start
from winehost.windowframe import client_area


@pytest.mark.scene
def test_windowed_scene_through_the_configured_viewport(session, marrowlight_exe):
    program = start(session, marrowlight_exe)
    win = program.wait_window()

    # The 640x480 outer size includes the frame, so the client area is smaller.
    _, _, cw, ch = client_area(session.x, win)
    assert cw < CONFIGURED_SIZE[0] and ch < CONFIGURED_SIZE[1], (cw, ch)

    # The first resize after creation sets a 640x480 viewport at the client
    # area's bottom-left corner, reaching past its top and right edges, and
    # nothing resizes the window afterwards.
    wait_scene(session, win, "windowed.png", view_size=CONFIGURED_SIZE)

    assert session.x.find(START.caption) == [win]
    assert [b.text for b in program.run.boxes()] == [QUESTION_TEXT]
    assert program.run.running()
