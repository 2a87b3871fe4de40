"""The frames Wine draws itself (its desktop: the tour, these tests, the
README's pictures) have their caption buttons' glyphs: Marlett's cross, box
and bar, which Wine finds only where the prefix names its fonts' folder
(winehost.userstart.WINE_FONTS); without them the buttons read 0, 1 and r."""

import pathlib

import pytest
from PIL import Image

from winehost import marrowlight, userstart, wait_until, windowframe, wine
from winehost.marrowlight import DESKTOP, DESKTOP_SIZE, REPO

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
def test_without_the_font_folder_setting(session, marrowlight_exe):
    """A prefix whose font folders leave Wine's out: Wine 8 draws all three
    buttons as letters (the setting is what mends it there), Debian's Wine
    10 finds its fonts itself (fonts-wine alone mends it)."""
    session.prefix.kill_server()
    session.prefix.set_user_values(userstart.FONTS_KEY, {userstart.FONTS_PATH: "C:\\nowhere"})
    program = marrowlight.start(session, marrowlight_exe)
    wid, _, _ = program.wait_config(marrowlight.START)
    expected = [] if wine.finds_its_fonts() else ["close", "maximise", "minimise"]

    def as_expected():
        faults = windowframe.glyph_faults(
            session.x.screenshot(), windowframe.frame_of(session.x, wid, DESKTOP_SIZE))
        assert [f.split(":")[0] for f in faults] == expected, faults
        return True
    wait_until(as_expected, STEP_TIMEOUT, what="the buttons as this Wine draws them unaided")
    program.end_with_escape(wid)


# The title bar of a window Wine 8 drew without its fonts ("0 1 r"), as the README's picture
# had it before, and with them: the top 30 rows of a 640x480 window (border 4, title 19).
LETTERS = pathlib.Path(__file__).with_name("letter-buttons.png")
GLYPHS = REPO / "docs" / "opengl-windowed.png"
TITLE_BAR = windowframe.Frame(0, windowframe.WINDOWED, 0, 0, 640, 480, client=(4, 23, 632, 453),
                              border=4, title=19)


@pytest.mark.parametrize("picture, wrong", [(LETTERS, ["close", "maximise", "minimise"]),
                                            (GLYPHS, [])], ids=["letters", "glyphs"])
def test_the_check_tells_letters_from_glyphs(picture, wrong):
    with Image.open(picture) as img:
        rgb = img.convert("RGB")
    assert [f.split(":")[0] for f in windowframe.glyph_faults(rgb, TITLE_BAR)] == wrong


# Close glyphs as the check reads them (rows of black pixels): Wine 8's and 10's, Debian
# unstable's Wine 10 (FreeType there draws the falling stroke bolder), and the letter r.
@pytest.mark.parametrize("rows, cross", [
    ("##....##/###..###/.######./..####../..####../.######./###..###/##....##", True),
    ("##......#/.##....#./..##..#../...###.../...###.../...####../..#...##./.#.....##/#.......#",
     True),
    ("#.##/#.../#.../#.../#.../#.../#...", False),
], ids=["wine", "bolder-stroke", "letter-r"])
def test_a_cross_is_told_from_the_letter_r(rows, cross):
    mask = [[c == "#" for c in row] for row in rows.split("/")]
    assert (windowframe.glyph_fault("close", mask) is None) == cross


def _no_fault(faults):
    assert not faults, faults
    return True
