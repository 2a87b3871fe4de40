"""The OpenGL scene in a window: where the triangle and the square land and
how their corner colours blend, on a display without a Wine desktop."""

import pytest

from scene import (CONFIGURED_SIZE, OPENGL_CAPTION, QUESTION_TEXT, QUESTION_TITLE,
                   client_area, wait_scene)


@pytest.mark.scene
def test_windowed_scene_through_the_configured_viewport(session, marrowlight_exe):
    run = session.launch(marrowlight_exe)
    run.answer(run.wait_box(QUESTION_TITLE, timeout=60), yes=False)
    win = run.wait_window(OPENGL_CAPTION)

    # The 640x480 outer size includes the frame, so the client area is smaller.
    _, _, cw, ch = client_area(session, win)
    assert cw < CONFIGURED_SIZE[0] and ch < CONFIGURED_SIZE[1], (cw, ch)

    # The first resize after creation sets a 640x480 viewport at the client
    # area's bottom-left corner, reaching past its top and right edges, and
    # nothing resizes the window afterwards.
    wait_scene(session, win, "windowed.png", view_size=CONFIGURED_SIZE)

    assert session.x.find(OPENGL_CAPTION) == [win]
    assert [b.text for b in run.boxes()] == [QUESTION_TEXT]
    assert run.running()
