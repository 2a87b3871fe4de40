"""The frames Wine draws itself (its desktop: the tour, these tests, the
README's pictures) have their caption buttons' glyphs: Marlett's cross, box
and bar, which Wine finds only where the prefix names its fonts' folder
(winehost.userstart.WINE_FONTS); without them the buttons read 0, 1 and r."""

import pytest

from winehost import marrowlight, userstart, wait_until, windowframe
from winehost.marrowlight import DESKTOP, DESKTOP_SIZE

STEP_TIMEOUT = 15.0


@pytest.mark.session(desktop=DESKTOP)
def test_the_question_and_the_window_have_drawn_buttons(session, marrowlight_exe):
    program = marrowlight.launch(session, marrowlight_exe)
    box = program.wait_question()
    # The box is drawn a moment after it is mapped: its picture is polled.
    wait_until(lambda: _no_fault(windowframe.box_close_glyph(
        session.x.screenshot(), session.x.geometry(box.window))), STEP_TIMEOUT,
        what="the question box's close button drawn as a cross")
    program.answer(False)
    wid, _, _ = program.wait_config(marrowlight.START)
    wait_until(lambda: _no_fault(windowframe.glyph_faults(
        session.x.screenshot(), windowframe.frame_of(session.x, wid, DESKTOP_SIZE))),
        STEP_TIMEOUT, what="the window's caption buttons drawn")
    program.end_with_escape(wid)


@pytest.mark.session(desktop=DESKTOP)
def test_a_prefix_without_wine_s_fonts_shows_letters(session, marrowlight_exe):
    """The check itself: the same window in a prefix whose font folders miss
    Wine's fonts has its buttons found wrong, each of them."""
    session.prefix.kill_server()
    session.prefix.set_user_values(userstart.FONTS_KEY, {"Path": "C:\\nowhere"})
    program = marrowlight.start(session, marrowlight_exe)
    wid, _, _ = program.wait_config(marrowlight.START)

    def all_wrong():
        faults = windowframe.glyph_faults(
            session.x.screenshot(), windowframe.frame_of(session.x, wid, DESKTOP_SIZE))
        assert [f.split(":")[0] for f in faults] == ["close", "maximise", "minimise"], faults
        return faults
    wait_until(all_wrong, STEP_TIMEOUT, what="the letters told from the glyphs")
    program.end_with_escape(wid)


def _no_fault(faults):
    assert not faults, faults
    return True
