"""A model of a user's Wayland session: a compositor of COMPOSITORS
(mutter, GNOME's; kwin, Plasma's) with a virtual output and the Xwayland it
starts itself as the X server of Wine's X driver, and the compositor as the
window manager of the X windows; mutter on several virtual monitors side by side
too (TWO_MONITORS). Started as an ordinary user; root is not needed.

    with WaylandSession((1024, 768), workdir, "kwin") as wl, OtherClient(wl.display) as other:
        ...                           # wl.env() for Wine; Screen(wl.display)
        wl.kind.minimised(screen, wid)  # this compositor's verdict
    WaylandSession(TWO_MONITORS, workdir)  # Meta-1 1280x1024+0+0 (primary), Meta-0 1024x768+1280+0

Both pick the X display numbers themselves (mutter two: one for the
clients, one for its own services), the first free ones from :0 on (mutter
48 went on to :60 with :0 to :59 taken), free meaning no lock file in /tmp
and no abstract socket of that name: so the session runs in the machine's
network namespace, where the abstract sockets of every other X server are.
In a namespace of its own it would not see them, and the other X servers
would not see its: an Xvfb -displayfd started beside it takes the same
number and replaces its socket file in /tmp/.X11-unix.
"""

import json
import os
import pathlib
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

import psutil

from . import process, userdesktop, waylandgate
from .userdesktop import Monitor
from .waiting import wait_until
from .xserver import XError, open_display

START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
WAYLAND_NAME = "wayland-0"  # in the session's own runtime folder
# A socket's path has at most 107 bytes: the runtime folder is a short one in
# /tmp, not in the work dir.
RUNTIME_PREFIX = "marrowlight-wayland-"
X11_SOCKETS = "/tmp/.X11-unix"
SOCKET_DIR_MODE = stat.S_ISVTX | 0o777  # mutter 48 refuses another; kwin 6 needs it there
HIDDEN = "_NET_WM_STATE_HIDDEN"
SESSION_COMMANDS = ("Xwayland", "dbus-run-session")  # what every row needs beside its own
# mutter's virtual monitors, one for each --virtual-monitor in that order, laid out by mutter
# itself (48: the largest primary at the origin, the others right of it, whatever the order):
# the laptop's and the external screen's sizes of userdesktop.TWO_MONITORS.
TWO_MONITORS = (Monitor("Meta-0", (1024, 768), (1280, 0)),
                Monitor("Meta-1", (1280, 1024), (0, 0), primary=True))


@dataclass(frozen=True)
class CompositorKind:
    """One Wayland compositor as a user's session starts it without a GPU:
    its program and the arguments for an output of (width, height) that run
    `gate` (a command, as a list) in the session and end with it, what its
    environment adds, whether it keeps a minimised X window mapped, and the
    Debian packages (without recommends) it takes, as scripts/setup.sh's
    Debian 13 test part installs them. Each runs in a session bus of its own."""
    name: str
    program: str
    arguments: object  # (monitors, gate) -> [str]
    keeps_minimised_mapped: bool
    several_monitors: bool  # whether `arguments` can give more than one output
    env: dict = field(default_factory=dict)
    packages: tuple = ()
    # {file name: text}: its settings, in a config folder of this session's own
    config: dict = field(default_factory=dict)

    def command(self, monitors, gate):
        return [self.program] + self.arguments(monitors, gate)

    def commands(self):
        """The commands this system needs to run it."""
        return (self.program,) + SESSION_COMMANDS

    def minimised(self, x, wid):
        """Whether this compositor counts the X window minimised: marked
        hidden, and mapped or unmapped as it keeps minimised windows."""
        return HIDDEN in x.wm_state(wid) and x.viewable(wid) == self.keeps_minimised_mapped


def mutter_arguments(monitors, gate):
    sizes = [a for m in monitors for a in ("--virtual-monitor", "%dx%d" % m.size)]
    return ["--headless", "--wayland", "--wayland-display=" + WAYLAND_NAME, *sizes, "--"] + gate


def kwin_arguments(monitors, gate):
    # As startplasma-wayland starts it, less what a session without a seat cannot have; the
    # wrapper makes the Wayland socket, the X sockets and an xauthority file,
    # and Xwayland starts at the first X client (the gate). kwin starts the session command
    # from one string, split as a shell would.
    (monitor,) = monitors
    return ["--virtual", "--xwayland", "--width", str(monitor.size[0]),
            "--height", str(monitor.size[1]), "--no-lockscreen", "--no-global-shortcuts",
            "--no-kactivities", "--exit-with-session", shlex.join(gate)]


COMPOSITORS = {c.name: c for c in (
    # GNOME's session: mutter keeps a minimised window mapped
    CompositorKind("mutter", "mutter", mutter_arguments, keeps_minimised_mapped=True,
                   several_monitors=True, packages=("mutter", "xwayland", "dbus-daemon")),
    # Plasma's: kwin unmaps it; QPainter compositing (KWIN_COMPOSE=Q) needs no GPU; the model
    # starts its virtual backend with one output
    CompositorKind("kwin", "kwin_wayland_wrapper", kwin_arguments, keeps_minimised_mapped=False,
                   several_monitors=False, env={"KWIN_COMPOSE": "Q"},
                   packages=("kwin-wayland", "xwayland", "dbus-daemon"),
                   # kwin 6.7 asks the user (kwin_eis_prompter) whether an X client may
                   # control the input at its first XTest event, and the prompt takes the
                   # focus; the harness's keys are that input. Older kwins ignore the key.
                   config={"kwinrc": "[Xwayland]\nXwaylandEisNoPrompt=true\n"}),
)}
DEFAULT_COMPOSITOR = "mutter"


def check_socket_dir(path=X11_SOCKETS):
    """Makes the X socket folder as a system's boot does when it is missing;
    an XError when it is there with modes the compositors refuse."""
    try:
        os.mkdir(path)
        os.chmod(path, SOCKET_DIR_MODE)
    except FileExistsError:
        mode = stat.S_IMODE(os.stat(path).st_mode)
        if mode & SOCKET_DIR_MODE != SOCKET_DIR_MODE:
            raise XError("%s has modes %o; Wayland compositors need %o (world-writable, sticky)"
                         % (path, mode, SOCKET_DIR_MODE)) from None


class WaylandSession:
    """The compositor of COMPOSITORS named `compositor`, with virtual outputs
    of `desktop` (one output's size, or Monitors as the compositor lays them
    out, .monitors), a session bus of its own (dbus-run-session) and a
    runtime folder of its own; its log in log_dir; its Xwayland's display is
    .display once start() returns, its row .kind."""

    def __init__(self, desktop, log_dir, compositor=DEFAULT_COMPOSITOR):
        self.kind = COMPOSITORS[compositor]
        self.monitors = userdesktop.monitors_of(desktop, output=None)  # one: named as it names it
        if len(self.monitors) > 1 and not self.kind.several_monitors:
            raise ValueError("the model's %s has one output" % self.kind.name)
        self.log_dir = pathlib.Path(log_dir)
        self.log_path = str(self.log_dir / ("%s.log" % self.kind.name))
        self.runtime_dir = None
        self.report_path = self.log_dir / "wayland-session.json"
        self.proc = None
        self.display = None
        self.session_env = {}

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def name(self):
        return self.kind.name

    def command(self):
        gate = [sys.executable, waylandgate.__file__, str(self.report_path), str(os.getpid())]
        return ["dbus-run-session", "--"] + self.kind.command(self.monitors, gate)

    def start(self, timeout=START_TIMEOUT):
        """Starts the session and waits until its gate reports the display."""
        check_socket_dir()
        self.runtime_dir = tempfile.mkdtemp(prefix=RUNTIME_PREFIX)  # mode 0700
        self.report_path.unlink(missing_ok=True)  # an earlier session's
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env.update(XDG_RUNTIME_DIR=self.runtime_dir, XDG_SESSION_TYPE="wayland", **self.kind.env)
        if self.kind.config:  # in the session's own folder, never the user's ~/.config
            config_dir = pathlib.Path(self.runtime_dir) / "config"
            config_dir.mkdir()
            for name, text in self.kind.config.items():
                (config_dir / name).write_text(text)
            env["XDG_CONFIG_HOME"] = str(config_dir)
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(self.command(), env=env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT)
        try:
            self._wait_up(timeout)
            if len(self.monitors) > 1:  # one is the output's size already
                self._check_layout()
        except BaseException:
            self.stop()  # nobody else knows of it yet
            raise
        return self

    def _wait_up(self, timeout):
        """Waits for the gate's report; an XError when the compositor ended or
        its Xwayland has no socket file."""
        def reported():
            if self.proc.poll() is not None:
                raise XError("%s ended before its session was up: %s"
                             % (self.name, self._log_tail()))
            return self.report_path.is_file()

        wait_until(reported, timeout, interval=0.1,
                   what="%s's Xwayland (%s)" % (self.name, self.log_path))
        self.session_env = json.loads(self.report_path.read_text())
        self.display = self.session_env["DISPLAY"]
        # Without the socket file python-xlib would try an abstract socket of
        # that name, which may be another X server's.
        socket = os.path.join(X11_SOCKETS, "X" + self.display.lstrip(":").split(".")[0])
        if not os.path.exists(socket):
            raise XError("%s's Xwayland %s has no %s: %s"
                         % (self.name, self.display, socket, self._log_tail()))

    def _check_layout(self):
        """An XError unless the compositor laid the monitors out as .monitors says."""
        d = open_display(self.display)
        try:
            userdesktop.check_layout(d, self.monitors, self.name)
        finally:
            d.close()

    def _log_tail(self):
        try:
            return pathlib.Path(self.log_path).read_text(errors="replace")[-2000:]
        except OSError:
            return ""

    def env(self):
        """What a program of the session has: the X display of its Xwayland,
        the Wayland display and the session type."""
        return {"DISPLAY": self.display, "WAYLAND_DISPLAY": self.session_env["WAYLAND_DISPLAY"],
                "XDG_RUNTIME_DIR": self.runtime_dir, "XDG_SESSION_TYPE": "wayland"}

    def stop(self, timeout=STOP_TIMEOUT):
        """Ends the gate, whose end ends the compositor, its Xwayland and the
        session bus; whatever is left after `timeout` is ended by its pid; then
        removes the runtime folder. Safe to call twice."""
        if self.proc is None:
            self._remove_runtime_dir()
            return
        try:
            tree = psutil.Process(self.proc.pid).children(recursive=True)
        except psutil.Error:
            tree = []
        gate = self.session_env.get("gate")
        if gate and any(p.pid == gate for p in tree):
            process.end_pid(gate)
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.end(self.proc)
        for child in tree:
            if child.is_running():  # the same process, not a later one with its pid
                process.end_pid(child.pid)
        self.proc = None
        self._remove_runtime_dir()

    def _remove_runtime_dir(self):
        if self.runtime_dir is not None:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            self.runtime_dir = None
