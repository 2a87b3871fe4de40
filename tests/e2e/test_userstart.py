"""The environment a user's start of Wine has (run.sh, the tour)."""

import re
import subprocess
import sys

import pytest

from winehost import userstart, wine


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


WAYLAND_SESSION = {"WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "wayland"}
X_SESSION = {"WAYLAND_DISPLAY": None, "XDG_SESSION_TYPE": "x11"}
SETTINGS_KEY = userstart.APP_SETTINGS_KEY % "cmd.exe"
START_TIMEOUT = 120.0


def start_on(session, desktop):
    """The start of `cmd.exe /c exit 3` with a desktop's variables on the
    session's display: (its exit code, what it said on stderr)."""
    env = {k: v for k, v in session.wine_env(env=desktop).items() if v is not None}
    res = subprocess.run([sys.executable, userstart.__file__, "cmd.exe", "/c", "exit", "3"],
                         env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=START_TIMEOUT)
    return res.returncode, res.stderr


def settings(session):
    """{value: data} of the program's X driver settings in the session's prefix."""
    res = subprocess.run(["wine", "reg", "query", SETTINGS_KEY], env=session.wine_env(),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=START_TIMEOUT)
    return dict(re.findall(r"^\s+(\S+)\s+REG_SZ\s+(\S*)\s*$", res.stdout, re.M))


def test_the_start_fakes_the_mode_on_wayland_or_says_it_cannot(session):
    """Wine 9 and later on a Wayland session: the mode emulation and the focus
    setting for the program only; Wine 8: one plain line on stderr instead.
    An X session afterwards has the real mode switch back."""
    code, said = start_on(session, WAYLAND_SESSION)
    assert code == 3
    notes = [line for line in said.splitlines() if "Wayland" in line]
    if wine.major() < 9:
        assert len(notes) == 1 and "unscaled 640x480 window" in notes[0] \
            and "X session" in notes[0], said
        assert "EmulateModeset" not in settings(session)
    else:
        assert notes == [], said
        assert {k: settings(session).get(k) for k in ("EmulateModeset", "UseTakeFocus")} == \
            {"EmulateModeset": "Y", "UseTakeFocus": "N"}

    code, said = start_on(session, X_SESSION)
    assert code == 3 and "Wayland" not in said
    assert "EmulateModeset" not in settings(session)
