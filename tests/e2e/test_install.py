"""scripts/install.sh in a new home: a command and a menu entry that start
the program as run.sh does, from copies that outlive the checkout, the
command's usage, what it says on the desktop when it cannot start, and an
--uninstall that leaves the home as it was. Wine is a stand-in here that
writes down how it was called, except in the start from a deleted checkout;
the start on a user's own desktop is tested in test_user_desktop.py."""

import os
import re
import shlex
import shutil
import subprocess

import icon  # tools/icon.py
import pytest
from PIL import Image

from winehost import process, wait_until
from winehost.marrowlight import CAPTIONS, DESKTOP, EXE_VARIABLE, QUESTION_TITLE, REPO

INSTALL = str(REPO / "scripts" / "install.sh")
RUN = str(REPO / "scripts" / "run.sh")
SCRIPT_TIMEOUT = 60
COMMAND = ".local/bin/marrowlight"
ENTRY = ".local/share/applications/marrowlight.desktop"
INSTALLED_EXE = ".local/share/marrowlight/marrowlight.exe"
ICONS = ".local/share/icons/hicolor"
ICON_SIZES = ("16x16", "32x32", "48x48", "256x256")  # at least
USAGE_ERROR = 2
START_TIMEOUT = 60.0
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
    # The same start of the installed copy, byte for byte the exe it was given.
    copy = str(installed / INSTALLED_EXE)
    assert (installed / INSTALLED_EXE).read_bytes() == open(marrowlight_exe, "rb").read()
    as_run_sh = [line.replace(marrowlight_exe, copy) for line in starts["run.sh"]]
    assert starts["the command"] == as_run_sh
    assert starts["the menu entry"] == as_run_sh


def test_the_entry_s_icon_is_the_exe_s_in_the_hicolor_theme(installed):
    """Icon=marrowlight, found in the user's hicolor theme at each size, each
    the picture the exe carries (app/marrowlight.ico)."""
    assert re.search(r"^Icon=marrowlight$", (installed / ENTRY).read_text(), re.M)
    committed = icon.read()
    for size in ICON_SIZES:
        with Image.open(installed / ICONS / size / "apps" / "marrowlight.png") as png:
            side = int(size.split("x")[0])
            assert png.convert("RGBA").tobytes() == committed[side].tobytes(), size


@pytest.mark.parametrize("args, code, says", [
    (["--help"], 0, "usage: marrowlight"),
    (["-h"], 0, "usage: marrowlight"),
    (["--no-such-option"], USAGE_ERROR, "unknown argument: --no-such-option"),
    (["game.exe"], USAGE_ERROR, "unknown argument: game.exe"),  # it takes no file either
])
def test_the_command_s_usage_starts_nothing(installed, wine_stand_in, args, code, says):
    path, calls = wine_stand_in
    res = run([str(installed / COMMAND)] + args, installed,
              {"PATH": path, "WINE_CALLS": str(calls), "DISPLAY": NO_DISPLAY})
    assert res.returncode == code, res.stdout + res.stderr
    assert says in (res.stdout if code == 0 else res.stderr)
    assert "usage: marrowlight" in (res.stdout if code == 0 else res.stderr)
    assert wine_calls(calls) == []


# A notify-send that writes down its arguments and succeeds, or fails as with no
# notification service; a zenity that fails as without a GTK display.
NOTIFY_SEND = """#!/bin/bash
printf '%s\n' "$*" >>"$NOTIFIED"
exit {code}
"""
FAILING = "#!/bin/sh\nexit 1\n"


def desktop_tools(bin_dir, notify_code):
    bin_dir.mkdir(exist_ok=True)
    for name, text in (("notify-send", NOTIFY_SEND.format(code=notify_code)),
                       ("zenity", FAILING)):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    return "%s:%s" % (bin_dir, os.environ["PATH"])


def test_a_start_that_cannot_run_says_why_in_a_notification(installed, tmp_path):
    (installed / INSTALLED_EXE).unlink()
    notified = tmp_path / "notified"
    path = desktop_tools(tmp_path / "tools", 0)
    res = run([str(installed / COMMAND)], installed,
              {"PATH": path, "NOTIFIED": str(notified), "DISPLAY": NO_DISPLAY})
    assert res.returncode == 1
    assert "marrowlight.exe is gone" in res.stderr and "install it again" in res.stderr
    [said] = notified.read_text().splitlines()
    assert said.startswith("--app-name=Marrowlight --icon=marrowlight Marrowlight "
                           "Marrowlight cannot start: ") and "marrowlight.exe is gone" in said


@pytest.mark.session(boxes=False)
def test_without_a_notification_service_it_is_a_box(session, installed, tmp_path):
    """No wine on the PATH, notify-send and zenity failing: xmessage's box on
    the display, until it is closed."""
    notified = tmp_path / "notified"
    tools = tmp_path / "tools"
    desktop_tools(tools, 1)
    for name in ("bash", "sed", "xmessage"):  # what the command needs, and no wine
        os.symlink(shutil.which(name), tools / name)
    env = dict(os.environ, HOME=str(installed), DISPLAY=session.display, PATH=str(tools),
               NOTIFIED=str(notified))
    proc = subprocess.Popen([str(installed / COMMAND)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: session.x.find("Marrowlight"), START_TIMEOUT, what="xmessage's box")
        assert proc.poll() is None  # the box waits for the user
    finally:
        process.end(proc)
    assert "Wine is not installed" in proc.stderr.read().decode()
    assert "Marrowlight cannot start" in notified.read_text()  # tried first


def checkout_copy(dest):
    """A copy of this checkout's files (not its builds, caches or git data)."""
    shutil.copytree(REPO, dest, ignore=shutil.ignore_patterns(
        ".git", "build", "out", "__pycache__", ".pytest_cache"))
    return dest


@pytest.mark.session(desktop=DESKTOP, boxes=False)
def test_the_command_outlives_its_checkout(session, home, marrowlight_exe, tmp_path):
    """Installed from a checkout that is then deleted, the command starts the
    program under the real Wine (in the session's prefix and Wine desktop):
    the question, No, the window, Esc, exit 0."""
    checkout = checkout_copy(tmp_path / "checkout")
    exe = checkout / "marrowlight.exe"
    shutil.copy(marrowlight_exe, exe)
    res = run([str(checkout / "scripts" / "install.sh")], home, {EXE_VARIABLE: str(exe)})
    assert res.returncode == 0, res.stdout + res.stderr
    shutil.rmtree(checkout)

    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env.update(HOME=str(home), DISPLAY=session.display, WINEPREFIX=session.prefix.path)
    log = open(tmp_path / "command.log", "wb")
    proc = subprocess.Popen([str(home / COMMAND)], env=env, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        question = wait_until(lambda: session.x.find(QUESTION_TITLE), START_TIMEOUT,
                              what="the installed program's question")[0]
        session.key(question, "Tab")
        session.key(question, "space")
        wid = wait_until(lambda: session.x.find(CAPTIONS["opengl"]), START_TIMEOUT,
                         what="its window")[0]
        session.hold(wid, "Escape")
        assert proc.wait(timeout=START_TIMEOUT) == 0, (tmp_path / "command.log").read_text()
    finally:
        process.end(proc)
        log.close()


@pytest.mark.parametrize("home", sorted(HOMES), indirect=True)
def test_uninstall_leaves_the_home_as_it_was(home, marrowlight_exe):
    before = tree(home)
    res = run([INSTALL], home, {EXE_VARIABLE: marrowlight_exe})
    assert res.returncode == 0, res.stdout + res.stderr
    assert {COMMAND, ENTRY} <= set(tree(home))
    # A second install, of another build: the copy is updated.
    newer = home.parent / "newer.exe"
    newer.write_bytes(open(marrowlight_exe, "rb").read() + b"\0" * 512)
    again = run([INSTALL], home, {EXE_VARIABLE: str(newer)})
    assert again.returncode == 0, again.stdout + again.stderr
    assert (home / INSTALLED_EXE).read_bytes() == newer.read_bytes()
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
