"""The environment a user's start of Wine has (run.sh, the tour)."""

import os
import subprocess
import sys

import pytest

from winehost import userstart, wine


@pytest.mark.parametrize("given, expected", [
    ({}, {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8", "WINEDEBUG": "-all",
          "MALLOC_ARENA_MAX": "1", "MESA_SHADER_CACHE_DISABLE": "true",
          "DXVK_CONFIG": "dxvk.enableGraphicsPipelineLibrary = False"}),
    ({"LANG": "C.UTF-8", "LC_ALL": "C"}, {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8"}),
    ({"WINEDEBUG": "+fps"}, {"WINEDEBUG": "+fps"}),             # a trace asked for stays
    ({"MALLOC_ARENA_MAX": "8"}, {"MALLOC_ARENA_MAX": "8"}),     # so does a chosen arena count
    ({"MESA_SHADER_CACHE_DISABLE": "false"}, {"MESA_SHADER_CACHE_DISABLE": "false"}),  # and cache
    ({"DXVK_CONFIG": "dxvk.hud = fps"}, {"DXVK_CONFIG": "dxvk.hud = fps"}),  # a DXVK setting
    ({"TMPDIR": "/tmp", "HOME": "/root"}, {"TMPDIR": None, "HOME": "/root"}),  # Wine 10 dies
])
def test_user_env(given, expected):
    env = userstart.user_env(given)
    assert {name: env.get(name) for name in expected} == expected


KEY = userstart.SETTINGS_KEY.format(exe="marrowlight.exe")
USER_REG = """WINE REGISTRY Version 2

[Software\\\\Wine\\\\AppDefaults\\\\marrowlight.exe\\\\X11 Driver] 1798241102
#time=1dd94c72a7cc6d4
"UseTakeFocus"="N"
"Other"="x"

[Software\\\\Wine\\\\AppDefaults\\\\other.exe\\\\X11 Driver] 1798241102
"UseTakeFocus"="Y"
"""


@pytest.mark.parametrize("kind, major, reg, changes", [
    ("x11", 10, "", {"UseTakeFocus": "N"}),            # a new prefix: written
    ("x11", 8, USER_REG, {}),                          # there already: no Wine call
    (None, 10, USER_REG, {"UseTakeFocus": None}),      # no display: the leftover goes
    ("x11", None, USER_REG, {"UseTakeFocus": None}),   # no Wine known: nothing kept of ours
    (None, 10, "", {}),                                # nothing wanted, nothing there
    ("x11-monitors", 10, USER_REG, {"EmulateModeset": "Y"}),  # two monitors: the mode faked
    ("x11-monitors", 8, USER_REG, {}),                 # Wine 8 cannot fake it
    ("x11", 10, USER_REG.replace('"Other"', '"EmulateModeset"="Y"\n"Other"'),
     {"EmulateModeset": None}),                        # one monitor again: the real switch
])
def test_the_settings_that_change(tmp_path, kind, major, reg, changes):
    """Only the table's values are written or removed, and only those of this
    program's key ("Other" and other.exe's stay)."""
    (tmp_path / "user.reg").write_text(reg)
    present = userstart.present_settings(str(tmp_path / "user.reg"), KEY)
    assert userstart.settings_changes(userstart.wanted_settings(kind, major), present) == changes


@pytest.mark.parametrize("env, monitors, kind", [
    ({"DISPLAY": ":0"}, 1, "x11"),
    ({"DISPLAY": ":0"}, 2, "x11-monitors"),
    ({"DISPLAY": ":0", "WAYLAND_DISPLAY": "wayland-0"}, 2, "wayland"),
    ({}, 2, None),
])
def test_the_kind_of_desktop(env, monitors, kind):
    assert userstart.desktop_kind(env, monitors) == kind


def test_a_reg_file_writes_and_deletes():
    text = userstart.reg_text({KEY: {"UseTakeFocus": "N", "Gone": None},
                               userstart.FONTS_KEY: {"Path": "C:\\a;Z:\\b"}})
    assert text.split("\r\n") == [
        "REGEDIT4", "",
        "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\marrowlight.exe\\X11 Driver]",
        '"Gone"=-', '"UseTakeFocus"="N"', "",
        "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts]", '"Path"="C:\\\\a;Z:\\\\b"', ""]


WINE_FONTS = "Z:\\usr\\share\\wine\\fonts"


@pytest.mark.parametrize("present, path", [
    (None, WINE_FONTS),                                    # a new prefix
    ("C:\\myfonts", "C:\\myfonts;" + WINE_FONTS),            # the user's own folder stays first
    ("C:\\myfonts;" + WINE_FONTS, None),                   # there already
    ("z:\\USR\\share\\wine\\fonts\\", None),                 # written otherwise, the same folder
])
def test_wine_s_fonts_join_the_prefix_s_font_folders(present, path):
    assert userstart.windows_path(userstart.WINE_FONTS) == WINE_FONTS
    assert userstart.fonts_path(present) == path


def test_the_start_adds_wine_s_fonts_to_a_user_s_prefix(wine_template, tmp_path):
    """A prefix whose font folders are the user's own gets Wine's added, in
    the same one Wine call as the X driver's settings, read back escaped."""
    prefix = wine_template.copy_to(tmp_path / "prefix")
    prefix.set_user_values(userstart.FONTS_KEY, {"Path": "C:\\myfonts"})
    env = userstart.user_env(prefix.wine_env())
    assert userstart.prefix_changes("marrowlight.exe", {}, env) == {
        userstart.FONTS_KEY: {"Path": "C:\\myfonts;" + WINE_FONTS}}
    assert userstart.settle_settings("marrowlight.exe", {"UseTakeFocus": "N"}, env)
    assert read_back(prefix, userstart.FONTS_KEY)["Path"] == "C:\\myfonts;" + WINE_FONTS
    assert read_back(prefix) == {"UseTakeFocus": "N"}
    assert userstart.prefix_changes("marrowlight.exe", {"UseTakeFocus": "N"}, env) == {}


def read_back(prefix, key=KEY):
    """A program's X driver values in the prefix, once its wineserver has written them."""
    prefix.kill_server()
    return userstart.present_settings(os.path.join(prefix.path, "user.reg"), key)


def test_the_start_settles_a_prefix(wine_template, tmp_path, capsys):
    """Written in one Wine call, left alone when settled (no Wine is run: none
    is on the PATH), removed when no longer wanted, and a failure said once."""
    prefix = wine_template.copy_to(tmp_path / "prefix")
    env = userstart.user_env(prefix.wine_env())
    exe = "C:\\games\\marrowlight.exe"
    assert userstart.settle_settings(exe, {"UseTakeFocus": "N"}, env)
    assert read_back(prefix) == {"UseTakeFocus": "N"}

    assert userstart.settle_settings(exe, {"UseTakeFocus": "N"}, dict(env, PATH="/nonexistent"))
    assert userstart.settle_settings(exe, {}, env)
    assert read_back(prefix) == {}
    assert capsys.readouterr().err == ""

    assert not userstart.settle_settings(exe, {"UseTakeFocus": "N"}, dict(env, PATH="/nonexistent"))
    err = capsys.readouterr().err
    assert err.startswith("userstart: cannot set Wine's settings for marrowlight.exe "
                          "(UseTakeFocus): ") and err.count("\n") == 1


WAYLAND_SESSION = {"WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "wayland"}
X_SESSION = {"WAYLAND_DISPLAY": None, "XDG_SESSION_TYPE": "x11"}
CMD_KEY = userstart.SETTINGS_KEY.format(exe="cmd.exe")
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
    """{value: data} of cmd.exe's X driver settings in the session's prefix."""
    return read_back(session.prefix, CMD_KEY)


def test_the_start_fakes_the_mode_on_wayland_or_says_it_cannot(session):
    """Wine 9 and later on a Wayland session: the mode emulation and the focus
    setting for the program only; Wine 8: one plain line on stderr instead.
    An X session afterwards has the real mode switch back."""
    code, said = start_on(session, WAYLAND_SESSION)
    assert code == 3
    notes = [line for line in said.splitlines() if "Wayland" in line]
    if wine.major() < userstart.MODE_EMULATION_SINCE:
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
