"""The environment a user's start of Wine has (run.sh, the tour)."""

import pytest

from winehost import userstart


@pytest.mark.parametrize("given, expected", [
    ({}, {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8", "WINEDEBUG": "-all",
          "MALLOC_ARENA_MAX": "1"}),
    ({"LANG": "C.UTF-8", "LC_ALL": "C"}, {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8"}),
    ({"WINEDEBUG": "+fps"}, {"WINEDEBUG": "+fps"}),             # a trace asked for stays
    ({"MALLOC_ARENA_MAX": "8"}, {"MALLOC_ARENA_MAX": "8"}),     # so does a chosen arena count
    ({"TMPDIR": "/tmp", "HOME": "/root"}, {"TMPDIR": None, "HOME": "/root"}),  # Wine 10 dies
])
def test_user_env(given, expected):
    env = userstart.user_env(given)
    assert {name: env.get(name) for name in expected} == expected
