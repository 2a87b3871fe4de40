"""winpoke.exe: a helper run under Wine in the program's session that plays
what a fullscreen program meets on a desktop: another program taking the
activation, a taskbar click restoring it, a desktop switch giving the
display its registry mode back; and reads a window's state from inside.
Built at first use by winehost.mingw.

    exe = winpoke.build()
    other = winpoke.take(session, exe)        # a Run; ended by its id
    winpoke.restore(session, exe, "OpenGL: Marrowlight")
    winpoke.reset_mode(session, exe)
    st = winpoke.state(session, exe, "OpenGL: Marrowlight")   # st.iconic, st.mode, st.pid ...
    winpoke.pids(session, exe, "OpenGL: Marrowlight")         # [pid], front first
    winpoke.state(session, exe, "OpenGL: Marrowlight", st.pid)  # that process's window
    winpoke.post(session, exe, "OpenGL: Marrowlight", WM_MOUSEMOVE)
    answer = winpoke.send(session, exe, "OpenGL: Marrowlight", WM_SYSCOMMAND, 0xF141)
"""

import subprocess
from dataclasses import dataclass

from . import mingw
from .waiting import WaitAborted, wait_until

TAKE_TITLE = "winpoke: another program"
CALL_TIMEOUT = 30.0
TAKE_TIMEOUT = 30.0
EXIT_CODES = {0: "done", 1: "no such window", 2: "bad usage", 3: "refused by the system"}
WM_MOUSEMOVE = 0x0200
WM_SYSCOMMAND = 0x0112
SEND_TIMEOUT_MS = 20000


class PokeError(AssertionError):
    """winpoke.exe did not do what it was asked."""


@dataclass(frozen=True)
class WindowState:
    """A window and the display as the system inside Wine sees them."""
    iconic: bool
    visible: bool
    foreground: bool
    rect: tuple   # left, top, right, bottom on the desktop
    mode: tuple   # width, height, bits per pixel of the display
    pid: int = None  # the Windows process id of the window's owner


def build():
    """The path of winpoke.exe, compiled once per source version."""
    return mingw.build("winpoke")


def parse(output):
    """{key: value} of winpoke.exe's key=value lines."""
    pairs = (line.partition("=") for line in output.splitlines())
    return {key: value for key, sep, value in pairs if sep}


def parse_mode(text):
    """(width, height, bits per pixel) of a mode=WxHxB value."""
    return tuple(int(n) for n in text.split("x"))


def _call(session, exe, *args):
    """(exit code, {key: value}) of one winpoke.exe run in the session."""
    res = subprocess.run(["wine", exe, *args], env=session.wine_env(), stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=CALL_TIMEOUT)
    return res.returncode, parse(res.stdout.decode("utf-8", errors="replace"))


def _checked(session, exe, *args):
    code, values = _call(session, exe, *args)
    if code != 0:
        raise PokeError("winpoke %s: %s (exit %d, output %r)"
                        % (" ".join(args), EXIT_CODES.get(code, "failed"), code, values))
    return values


def take(session, exe, title=TAKE_TITLE, timeout=TAKE_TIMEOUT):
    """Starts another program whose window takes the activation and waits
    until it has it; the Run, which the caller ends (the session ends it too)."""
    run = session.launch(exe, ("take", title))

    def activated():
        if not run.running():
            raise WaitAborted("winpoke take ended with exit %s" % run.exit_code())
        assert parse(run.output()).get("foreground") == "1", "not in front yet"
        return True

    wait_until(activated, timeout, what="winpoke's window %r to take the activation" % title)
    return run


def _target(title, pid):
    """winpoke's arguments naming the window `title` (of the process `pid` when given)."""
    return (title,) if pid is None else (title, str(pid))


def restore(session, exe, title, pid=None):
    """ShowWindow(SW_RESTORE) and SetForegroundWindow on the window `title`
    (of the Windows process `pid`, when two copies share the caption)."""
    _checked(session, exe, "restore", *_target(title, pid))


def pids(session, exe, title):
    """The Windows process ids of the top-level windows `title`, front first."""
    code, values = _call(session, exe, "pids", title)
    if code not in (0, 1):
        raise PokeError("winpoke pids %s: exit %d, output %r" % (title, code, values))
    return [int(n) for n in values.get("pids", "").split(",") if n]


def reset_mode(session, exe):
    """ChangeDisplaySettingsA(NULL, 0); the display mode it left."""
    return parse_mode(_checked(session, exe, "resetmode")["mode"])


@dataclass(frozen=True)
class Answer:
    """What a sent message came back with."""
    answered: bool  # within the timeout
    result: int
    ms: int         # how long the sender waited


def post(session, exe, title, message, wparam=0, lparam=0):
    """PostMessage to the window `title`."""
    _checked(session, exe, "post", title, hex(message), hex(wparam), hex(lparam))


def send(session, exe, title, message, wparam=0, lparam=0, timeout_ms=SEND_TIMEOUT_MS):
    """SendMessageTimeout to the window `title`; its Answer."""
    values = _checked(session, exe, "send", title, hex(message), hex(wparam), hex(lparam),
                      str(timeout_ms))
    return Answer(values["answered"] == "1", int(values["result"]), int(values["ms"]))


def state(session, exe, title, pid=None):
    """The WindowState of the window `title` (of the Windows process `pid`
    when given), or None when there is none."""
    code, values = _call(session, exe, "state", *_target(title, pid))
    if code == 1:
        return None
    if code != 0:
        raise PokeError("winpoke state %s: exit %d, output %r" % (title, code, values))
    return WindowState(iconic=values["iconic"] == "1", visible=values["visible"] == "1",
                       foreground=values["foreground"] == "1",
                       rect=tuple(int(n) for n in values["rect"].split(",")),
                       mode=parse_mode(values["mode"]), pid=int(values["pid"]))
