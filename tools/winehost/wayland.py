"""A model of a user's Wayland session, GNOME's default: mutter headless
with a virtual monitor, its Xwayland (which mutter starts itself) as the X
server of Wine's X driver, and mutter as the window manager of the X
windows. Started as an ordinary user; root is not needed.

    with Mutter((1024, 768), workdir) as mutter, OtherClient(mutter.display) as other:
        ...                           # mutter.env() for Wine; Screen(mutter.display)

mutter picks the X display numbers itself (two: one for the clients, one
for its own services), the first free ones from :0 on (mutter 48 went on to
:60 with :0 to :59 taken), free meaning no lock file in /tmp and no abstract
socket of that name: so it runs in the
machine's network namespace, where the abstract sockets of every other X
server are. In a namespace of its own it would not see them, and the other
X servers would not see its: an Xvfb -displayfd started beside it takes the
same number and replaces its socket file in /tmp/.X11-unix.
"""

import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile

import psutil

from . import process, waylandgate
from .waiting import wait_until
from .xserver import XError

START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
WAYLAND_NAME = "wayland-0"  # in the session's own runtime folder
# A socket's path has at most 107 bytes: the runtime folder is a short one in
# /tmp, not in the work dir.
RUNTIME_PREFIX = "marrowlight-wayland-"
X11_SOCKETS = "/tmp/.X11-unix"
SOCKET_DIR_MODE = stat.S_ISVTX | 0o777  # mutter 48 refuses another


def check_socket_dir(path=X11_SOCKETS):
    """Makes the X socket folder as a system's boot does when it is missing;
    an XError when it is there with modes mutter refuses."""
    try:
        os.mkdir(path)
        os.chmod(path, SOCKET_DIR_MODE)
    except FileExistsError:
        mode = stat.S_IMODE(os.stat(path).st_mode)
        if mode & SOCKET_DIR_MODE != SOCKET_DIR_MODE:
            raise XError("%s has modes %o; mutter needs %o (world-writable, sticky)"
                         % (path, mode, SOCKET_DIR_MODE)) from None


class Mutter:
    """mutter --headless --wayland with one virtual monitor of `size`, a
    session bus of its own (dbus-run-session) and a runtime folder of its
    own; its log in log_dir; its Xwayland's display is .display once
    start() returns."""

    name = "mutter"

    def __init__(self, size, log_dir):
        self.size = tuple(size)
        self.log_dir = pathlib.Path(log_dir)
        self.log_path = str(self.log_dir / "mutter.log")
        self.runtime_dir = None
        self.report_path = self.log_dir / "wayland-session.json"
        self.proc = None
        self.display = None
        self.session_env = {}

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def command(self):
        return ["dbus-run-session", "--", "mutter", "--headless", "--wayland",
                "--wayland-display=" + WAYLAND_NAME, "--virtual-monitor", "%dx%d" % self.size,
                "--", sys.executable, waylandgate.__file__, str(self.report_path), str(os.getpid())]

    def start(self, timeout=START_TIMEOUT):
        """Starts the session and waits until its gate reports the display."""
        check_socket_dir()
        self.runtime_dir = tempfile.mkdtemp(prefix=RUNTIME_PREFIX)  # mode 0700
        self.report_path.unlink(missing_ok=True)  # an earlier session's
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env.update(XDG_RUNTIME_DIR=self.runtime_dir, XDG_SESSION_TYPE="wayland")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(self.command(), env=env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT)
        try:
            self._wait_up(timeout)
        except BaseException:
            self.stop()  # nobody else knows of it yet
            raise
        return self

    def _wait_up(self, timeout):
        """Waits for the gate's report; an XError when mutter ended or has no socket file."""
        def reported():
            if self.proc.poll() is not None:
                raise XError("mutter ended before its session was up: %s" % self._log_tail())
            return self.report_path.is_file()

        wait_until(reported, timeout, interval=0.1, what="mutter's Xwayland (%s)" % self.log_path)
        self.session_env = json.loads(self.report_path.read_text())
        self.display = self.session_env["DISPLAY"]
        # Without the socket file python-xlib would try an abstract socket of
        # that name, which may be another X server's.
        socket = os.path.join(X11_SOCKETS, "X" + self.display.lstrip(":").split(".")[0])
        if not os.path.exists(socket):
            raise XError("mutter's Xwayland %s has no %s: %s" % (self.display, socket,
                                                                  self._log_tail()))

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
        """Ends the gate, whose end ends mutter, its Xwayland and the session
        bus; whatever is left after `timeout` is ended by its pid; then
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
