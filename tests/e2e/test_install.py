"""scripts/install.sh in a new home: a command and a menu entry that start
the program as run.sh does, and an --uninstall that leaves the home as it
was. Wine is a stand-in here that writes down how it was called: the
start itself is tested under the real one (test_user_desktop.py)."""

import os
import re
import shlex
import subprocess

import pytest

from winehost.marrowlight import EXE_VARIABLE, REPO

INSTALL = str(REPO / "scripts" / "install.sh")
RUN = str(REPO / "scripts" / "run.sh")
SCRIPT_TIMEOUT = 60
COMMAND = ".local/bin/marrowlight"
ENTRY = ".local/share/applications/marrowlight.desktop"
NO_DISPLAY = ":999"  # Wine is a stand-in; the start only fails to read the screen's layout
# A wine that writes down its arguments and the environment of a user's start.
WINE_STAND_IN = """#!/bin/bash
printf '%s|LANG=%s|LC_ALL=%s|WINEDEBUG=%s|MALLOC_ARENA_MAX=%s\\n' "$*" "${LANG-}" \
    "${LC_ALL-}" "${WINEDEBUG-}" "${MALLOC_ARENA_MAX-}" >>"$WINE_CALLS"
[ "${1-}" != --version ] || echo "wine-8.0 (stand-in)"
exit 0
"""
# What would change where the entry goes or which desktop the start sees.
DESKTOP_VARIABLES = ("XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE")
TEMPORARY_REG = re.compile(r"userstart-\w+\.reg")
# Homes as a user may have them before the install (relative path: content).
HOMES = {
    "empty": {},
    "with its folders": {".local/bin/other": "#!/bin/sh\n",
                         ".local/share/applications/other.desktop": "[Desktop Entry]\n"},
}


def run(cmd, home, env=None):
    """cmd with home as HOME, no desktop but what env gives, and env."""
    full = dict(os.environ, HOME=str(home))
    for name in DESKTOP_VARIABLES:
        full.pop(name, None)
    full.update(env or {})
    return subprocess.run(cmd, env=full, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=SCRIPT_TIMEOUT)


def tree(home):
    """{relative path: content, or None for a folder} of everything under home."""
    found = {}
    for root, dirs, files in os.walk(home):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), home)] = None
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, home)] = f.read()
    return found


@pytest.fixture
def home(tmp_path, request):
    """A new home with the files of one of HOMES."""
    path = tmp_path / "home"
    path.mkdir()
    for name, text in HOMES[getattr(request, "param", "empty")].items():
        (path / name).parent.mkdir(parents=True, exist_ok=True)
        (path / name).write_text(text)
    return path


@pytest.fixture
def installed(home, marrowlight_exe):
    res = run([INSTALL], home, {EXE_VARIABLE: marrowlight_exe})
    assert res.returncode == 0, res.stdout + res.stderr
    return home


@pytest.fixture
def wine_stand_in(tmp_path):
    """(PATH with the stand-in first, the file its calls go to)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "wine").write_text(WINE_STAND_IN)
    (bin_dir / "wine").chmod(0o755)
    return "%s:%s" % (bin_dir, os.environ["PATH"]), tmp_path / "wine-calls"


def wine_calls(path):
    text = path.read_text() if path.exists() else ""
    path.unlink(missing_ok=True)
    return TEMPORARY_REG.sub("userstart-X.reg", text).splitlines()


def entry_command(home):
    """The command line of the desktop entry's Exec, as a menu splits it."""
    text = (home / ENTRY).read_text()
    value = re.search(r"^Exec=(.*)$", text, re.M).group(1)
    return shlex.split(value.replace("\\\\", "\\"))


def test_the_entry_is_a_valid_desktop_entry(installed):
    res = subprocess.run(["desktop-file-validate", str(installed / ENTRY)], capture_output=True,
                         text=True, timeout=SCRIPT_TIMEOUT)
    assert (res.returncode, res.stdout + res.stderr) == (0, "")


def test_command_and_menu_entry_start_the_program_as_run_sh_does(installed, marrowlight_exe,
                                                                wine_stand_in):
    path, calls = wine_stand_in
    env = {"PATH": path, "WINE_CALLS": str(calls)}
    display = dict(env, DISPLAY=NO_DISPLAY)
    starts = {}
    for name, cmd, extra in (("run.sh", [RUN], {EXE_VARIABLE: marrowlight_exe}),
                             ("the command", [str(installed / COMMAND)], {}),
                             ("the menu entry", entry_command(installed), {})):
        res = run(cmd, installed, dict(display, **extra))
        assert res.returncode == 0, "%s: %s" % (name, res.stdout + res.stderr)
        starts[name] = wine_calls(calls)
    assert starts["run.sh"][-1].startswith("%s|LANG=ru_RU.UTF-8" % marrowlight_exe), starts
    assert starts["the command"] == starts["run.sh"]
    assert starts["the menu entry"] == starts["run.sh"]


@pytest.mark.parametrize("home", sorted(HOMES), indirect=True)
def test_uninstall_leaves_the_home_as_it_was(home, marrowlight_exe):
    before = tree(home)
    res = run([INSTALL], home, {EXE_VARIABLE: marrowlight_exe})
    assert res.returncode == 0, res.stdout + res.stderr
    assert {COMMAND, ENTRY} <= set(tree(home))
    again = run([INSTALL], home, {EXE_VARIABLE: marrowlight_exe})  # a second install
    assert again.returncode == 0, again.stdout + again.stderr
    res = run([INSTALL, "--uninstall"], home)
    assert res.returncode == 0, res.stdout + res.stderr
    assert tree(home) == before


def test_leaves_a_command_of_the_same_name_that_is_not_its_own(home, marrowlight_exe):
    own = home / COMMAND
    own.parent.mkdir(parents=True)
    own.write_text("#!/bin/sh\necho mine\n")
    before = tree(home)
    res = run([INSTALL], home, {EXE_VARIABLE: marrowlight_exe})
    assert res.returncode == 1 and "not made by this script" in res.stderr, res.stderr
    res = run([INSTALL, "--uninstall"], home)
    assert res.returncode == 0, res.stderr
    assert tree(home) == before
