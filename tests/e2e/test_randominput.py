"""The soak's seeded random input (winehost.randominput) without Wine: the
plan a seed gives, and where a drag may end."""

import collections
import itertools

import pytest

from winehost import marrowlight, randominput
from winehost import windowframe as frame


def first(seed, n=400):
    return list(itertools.islice(randominput.plan(seed), n))


def test_a_seed_gives_the_same_plan_again_and_another_seed_another():
    assert first(1234) == first(1234)
    assert first(1234) != first(1235)


@pytest.mark.parametrize("seed", [1, 77, 424242])
def test_the_plan_never_presses_esc_and_leaves_a_menu_mode_as_it_entered_it(seed):
    plan = first(seed, 2000)
    keys = [k for a in plan for k in ((a.key,) if a.key else ()) + a.between]
    assert marrowlight.QUIT_KEY not in keys
    assert {a.kind for a in plan} == set(randominput.ACTIONS)
    for a in plan:
        if a.kind == "menu":
            assert a.key in randominput.MENU_KEYS
            assert set(a.between) <= set(randominput.INERT_KEYS) and len(a.between) <= 2
        elif a.kind in ("tap", "hold"):
            assert a.key not in randominput.MENU_KEYS
            assert a.key in randominput.TOGGLE_KEYS or a.key not in marrowlight.KEYS
    # Both toggles come, and some keys the program ignores.
    assert set(randominput.TOGGLE_KEYS) <= set(keys) and set(keys) - set(marrowlight.KEYS)


def test_the_tally_counts_each_kind():
    counts = collections.Counter({"actions": 5, "keys": 3, "taps": 2, "holds": 1,
                                  "click client": 2, "click title": 1, "drag border": 1})
    line = randominput.tally_line(counts)
    assert line.startswith("5 actions: 3 keys (2 taps, 1 holds;")
    assert "3 clicks (client 2, title 1), 1 drags (border 1)" in line


class Desk:
    """What a RandomInput asks of the desktop, at a fixed size."""

    def __init__(self, size):
        self.size = size

    def desk_size(self):
        return self.size


WINDOW = frame.Frame(0x400001, frame.WINDOWED, 100, 100, 640, 480, client=(104, 127, 632, 449),
                     border=4, title=23)


@pytest.mark.parametrize("start, du, dv, moves_window", [
    ((300, 110), -1.0, -1.0, True),     # a title drag up and left as far as the plan goes
    ((300, 110), 1.0, 1.0, True),       # down and right
    ((300, 110), 0.0, 0.0, True),       # too short: stepped to MIN_DRAG
    ((740, 300), 1.0, 0.0, False),      # a border drag
    ((1020, 764), 1.0, 1.0, False),     # from the desktop's corner
])
def test_a_drag_keeps_the_title_bar_and_buttons_on_the_desktop(start, du, dv, moves_window):
    w, h = size = (1024, 768)
    a = randominput.Action("drag_title", du=du, dv=dv)
    end = randominput.RandomInput._drag_end(Desk(size), WINDOW, start, moves_window, a)
    assert end is not None
    assert abs(end[0] - start[0]) + abs(end[1] - start[1]) >= randominput.MIN_DRAG
    assert 2 <= end[0] <= w - 3 and 2 <= end[1] <= h - 3
    if moves_window:
        x, y = WINDOW.x + end[0] - start[0], WINDOW.y + end[1] - start[1]
        assert y >= 0 and y <= h - randominput.KEPT_ON_DESKTOP[1]
        assert x + WINDOW.width <= w and x + WINDOW.width >= randominput.KEPT_ON_DESKTOP[0]


@pytest.mark.parametrize("x, y, off", [(0, 0, False), (384, 288, False), (-1, 0, True),
                                       (0, 289, True), (385, 100, True)])
def test_a_window_beyond_an_edge_is_off_the_desktop(x, y, off):
    f = frame.Frame(1, frame.WINDOWED, x, y, 640, 480)
    assert randominput.off_desktop(f, 1024, 768) == off


@pytest.mark.parametrize("box, u, v, point", [
    ((10, 20, 110, 40), 0.0, 0.0, (10, 20)),
    ((10, 20, 110, 40), 1.0, 1.0, (109, 39)),
    ((10, 20, 10, 20), 0.5, 0.5, (10, 20)),
    (None, 0.5, 0.5, None),
])
def test_a_point_in_a_box_stays_inside_it(box, u, v, point):
    assert randominput.in_box(box, u, v) == point
