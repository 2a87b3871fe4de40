"""Helpers that run the Windows build of Marrowlight under 32-bit Wine on a
private Xvfb display and observe it from outside: message boxes (through
Wine's +msgbox trace and the box's X window), windows by caption, key
presses, screenshots and the process's exit code.

Every process started here is ended by its own id (the wine process, the
prefix's wineserver through `wineserver -k`, Xvfb).
"""

import os
import re
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

RUSSIAN_LOCALE = "ru_RU.UTF-8"
DEFAULT_SCREEN = "1024x768x24"


class HarnessError(AssertionError):
    """A wait ran out or the environment did not behave; fails the test."""


def poll(predicate, timeout, interval=0.05, what="condition"):
    """Calls predicate until it returns a truthy value or timeout seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def _end_process(proc, timeout=5.0):
    """Ends one Popen child by its pid: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)
    except ProcessLookupError:
        pass


# --------------------------------------------------------------------------
# X server


class Xvfb:
    """A private Xvfb on a free display number chosen by the server itself."""

    def __init__(self, screen=DEFAULT_SCREEN, disable_extensions=(), log_dir=None):
        self.screen = screen
        self.disable_extensions = tuple(disable_extensions)
        self.log_dir = log_dir or tempfile.mkdtemp(prefix="xvfb-")
        self.proc = None
        self.display = None

    def start(self, timeout=15.0):
        read_fd, write_fd = os.pipe()
        args = ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
                "-nolisten", "tcp", "-noreset"]
        for ext in self.disable_extensions:
            args += ["-extension", ext]
        self.log_path = os.path.join(self.log_dir, "xvfb.log")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(args, pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT)
        os.close(write_fd)
        os.set_blocking(read_fd, False)
        buf = b""

        def ready():
            nonlocal buf
            try:
                chunk = os.read(read_fd, 64)
            except BlockingIOError:
                chunk = b""
            buf += chunk
            if self.proc.poll() is not None:
                raise HarnessError("Xvfb exited early: %s" % self._log_tail())
            return buf.endswith(b"\n")

        try:
            poll(ready, timeout, what="Xvfb to report its display")
        finally:
            os.close(read_fd)
        self.display = ":" + buf.decode().strip()
        return self

    def _log_tail(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def env(self):
        return {"DISPLAY": self.display}

    def stop(self):
        _end_process(self.proc)

    # X queries and input, all against this display -----------------------

    def run(self, *args, check=True, timeout=20.0):
        env = dict(os.environ, DISPLAY=self.display)
        res = subprocess.run(list(args), env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        if check and res.returncode != 0:
            raise HarnessError("%s failed (%d): %s" % (" ".join(args), res.returncode,
                                                      res.stderr.decode(errors="replace")))
        return res

    def find_windows(self, name=None, visible=True):
        """X window ids whose name is exactly `name` (any name when None)."""
        pattern = "^%s$" % re.escape(name) if name is not None else "."
        args = ["xdotool", "search"]
        if visible:
            args.append("--onlyvisible")
        args += ["--name", pattern]
        res = self.run(*args, check=False)
        return [int(w) for w in res.stdout.split()]

    def window_names(self, visible=True):
        """{window id: name} of every (visible) named X window."""
        names = {}
        for wid in self.find_windows(None, visible=visible):
            res = self.run("xdotool", "getwindowname", str(wid), check=False)
            if res.returncode == 0:
                names[wid] = res.stdout.decode("utf-8", errors="replace").rstrip("\n")
        return names

    def wait_window(self, name, timeout=30.0):
        ids = poll(lambda: self.find_windows(name), timeout,
                   what="a visible window named %r" % name)
        return ids[0]

    def wait_window_gone(self, wid, timeout=15.0):
        poll(lambda: wid not in self.find_windows(None), timeout,
             what="window %#x to disappear" % wid)

    def geometry(self, wid):
        """(x, y, width, height) of a window, x and y relative to the root."""
        out = self.run("xwininfo", "-id", str(wid)).stdout.decode()
        val = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            m = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(label), out, re.M)
            val[key] = int(m.group(1))
        return val["x"], val["y"], val["w"], val["h"]

    def focus(self, wid):
        self.run("xdotool", "windowfocus", "--sync", str(wid))

    def key(self, wid, *keys):
        """Focuses the window and taps each key (xdotool names: F1, alt+F4, Tab)."""
        self.focus(wid)
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def hold_key(self, wid, key, seconds=0.4):
        """Holds a key down: the program polls some keys only as it takes messages."""
        self.focus(wid)
        self.run("xdotool", "keydown", key)
        try:
            time.sleep(seconds)  # the hold itself, not a wait for an outcome
        finally:
            self.run("xdotool", "keyup", key)

    def screenshot(self, path, wid=None):
        """Saves a PNG of the root window (or of one window) and returns it as an image."""
        from PIL import Image
        self.run("import", "-window", "root" if wid is None else str(wid), path)
        with Image.open(path) as img:
            return img.convert("RGB")


# --------------------------------------------------------------------------
# Wine prefix


def _reg_escape(s):
    return s.replace("\\", "\\\\").replace('"', '\\"')


class WinePrefix:
    """A 32-bit Wine prefix. Registry values are written straight into
    user.reg while no wineserver runs for the prefix, which is much faster
    than `wine reg add` and needs no display."""

    def __init__(self, path):
        self.path = path

    def env(self):
        return {"WINEPREFIX": self.path, "WINEARCH": "win32"}

    def _server(self, *args, timeout=30.0):
        env = dict(os.environ, **self.env())
        return subprocess.run(["wineserver", *args], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout)

    def kill_server(self):
        """Ends the prefix's wineserver and with it every Wine process of the prefix."""
        if os.path.isdir(self.path):
            self._server("-k")
            self._server("-w")

    @classmethod
    def create(cls, path, display, timeout=180.0):
        """Makes a fresh prefix with wineboot on the given X display."""
        prefix = cls(path)
        env = dict(os.environ, **prefix.env(), DISPLAY=display,
                   WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        res = subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        prefix._server("-w", timeout=timeout)
        if res.returncode != 0 or not os.path.isfile(os.path.join(path, "user.reg")):
            raise HarnessError("wineboot failed (%d): %s"
                               % (res.returncode, res.stdout.decode(errors="replace")[-2000:]))
        return prefix

    def copy_to(self, path):
        subprocess.run(["cp", "-a", self.path, path], check=True)
        return WinePrefix(path)

    def set_user_values(self, key, values):
        """Sets string (str) or DWORD (int) values under HKEY_CURRENT_USER\\key.
        Must be called before any program runs in this prefix (or after
        kill_server), because wineserver rewrites user.reg when it exits."""
        lines = ["", "[%s] %d" % (_reg_escape(key), int(time.time()))]
        for name, value in values.items():
            if isinstance(value, int):
                lines.append('"%s"=dword:%08x' % (_reg_escape(name), value))
            else:
                lines.append('"%s"="%s"' % (_reg_escape(name), _reg_escape(value)))
        with open(os.path.join(self.path, "user.reg"), "a", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def delete_user_value_lines(self, key, name):
        """Removes a value from a key of user.reg (while no wineserver runs)."""
        path = os.path.join(self.path, "user.reg")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        header = "[%s]" % _reg_escape(key)
        out, in_key = [], False
        for line in text.split("\n"):
            if line.startswith("["):
                in_key = line.startswith(header + " ") or line == header
            elif in_key and line.startswith('"%s"=' % _reg_escape(name)):
                continue
            out.append(line)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(out))

    # Common tweaks ----------------------------------------------------------

    def use_virtual_desktop(self, size="1024x768", name="Default"):
        """Runs every program of the prefix inside one Wine desktop window,
        which accepts display-mode changes (its X window takes the new size).
        Unlike `wine explorer /desktop=...`, the program's exit code still
        reaches the wine process."""
        self.set_user_values(r"Software\Wine\Explorer", {"Desktop": name})
        self.set_user_values(r"Software\Wine\Explorer\Desktops", {name: size})

    def set_direct3d_renderer(self, renderer):
        """'no3d' makes every Direct3D device creation fail."""
        self.set_user_values(r"Software\Wine\Direct3D", {"renderer": renderer})

    def relay_only(self, exe_name):
        """Limits +relay traces to calls made from the given module."""
        self.delete_user_value_lines(r"Software\Wine\Debug", "RelayFromExclude")
        self.set_user_values(r"Software\Wine\Debug", {"RelayFromInclude": exe_name})


# --------------------------------------------------------------------------
# Message boxes in Wine's +msgbox trace
#
# Wine prints each box's text when the box initialises, as
#   0024:trace:msgbox:MSGBOX_OnInit L"\0417\0430..."
# The text is the UTF-16 string quoted C-style: \n \r \t \" \\ are escaped,
# any other character below 0x20 or from 0x7f up is a backslash and four hex
# digits. Wine's debug buffer is small: a long text is cut and the closing
# quote is followed by "...", so only its beginning is known then.

_MSGBOX_RE = re.compile(r'trace:msgbox:MSGBOX_OnInit L"((?:[^"\\\n]|\\.)*)"(\.\.\.)?')
_SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


def decode_wine_wstr(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = body[i + 1] if i + 1 < len(body) else ""
        if nxt in _SIMPLE_ESCAPES:
            out.append(_SIMPLE_ESCAPES[nxt])
            i += 2
        elif re.fullmatch(r"[0-9a-fA-F]{4}", body[i + 1:i + 5]):
            out.append(chr(int(body[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append(c)
            i += 1
    return "".join(out)


@dataclass
class BoxText:
    text: str
    truncated: bool

    def matches(self, expected):
        """True when the traced text is the expected text (or, when Wine cut
        it, a substantial beginning of it)."""
        if self.truncated:
            return len(self.text) >= 20 and expected.startswith(self.text)
        return self.text == expected


def parse_msgbox_trace(trace):
    return [BoxText(decode_wine_wstr(m.group(1)), bool(m.group(2)))
            for m in _MSGBOX_RE.finditer(trace)]


@dataclass
class MessageBox:
    text: BoxText          # as traced by Wine (may be cut)
    title: str
    window: int
    index: int
    full_text: str = None  # read from the box itself by boxpeek.exe
    buttons: dict = None   # control id -> label, e.g. {6: "&Да", 7: "&Нет"}


BOXPEEK_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "boxpeek.c")


def build_boxpeek(out_dir):
    """Compiles the box reader with the MinGW-w64 toolchain; returns its path."""
    exe = os.path.join(out_dir, "boxpeek.exe")
    res = subprocess.run(["i686-w64-mingw32-gcc-win32", "-municode", "-mconsole", "-O1",
                          "-static", "-o", exe, BOXPEEK_SOURCE],
                         stdin=subprocess.DEVNULL, capture_output=True)
    if res.returncode != 0:
        raise HarnessError("cannot build boxpeek.exe: %s" % res.stderr.decode(errors="replace"))
    return exe


def _unescape_peek(value):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), value)


def parse_boxpeek(output):
    text, buttons = None, {}
    for line in output.splitlines():
        key, _, value = line.partition("=")
        if key == "text":
            text = _unescape_peek(value)
        elif key.startswith("button"):
            buttons[int(key[len("button"):])] = _unescape_peek(value)
    return text, buttons


# --------------------------------------------------------------------------
# A program run under Wine


@dataclass
class WineRun:
    """One launch of a Windows program on a prefix and display."""

    prefix: WinePrefix
    x: Xvfb
    exe: str
    workdir: str
    debug_channels: tuple = ("+msgbox",)
    extra_env: dict = field(default_factory=dict)
    peek_exe: str = None
    proc: subprocess.Popen = None
    boxes_seen: int = 0

    def start(self):
        self.stderr_path = os.path.join(self.workdir, "wine-stderr.log")
        env = dict(os.environ)
        env.update(self.prefix.env())
        env.update(self.x.env())
        env.update({"LANG": RUSSIAN_LOCALE, "LC_ALL": RUSSIAN_LOCALE,
                    "WINEDEBUG": ",".join(self.debug_channels),
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        env.update(self.extra_env)
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(["wine", self.exe], env=env, cwd=self.workdir,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err)
        return self

    # Observation ------------------------------------------------------------

    def trace(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def box_texts(self):
        """Texts of every message box the program has opened so far, in order."""
        return parse_msgbox_trace(self.trace())

    def running(self):
        return self.proc.poll() is None

    def peek_box(self, title):
        """(full text, {button id: label}) of the visible box with this title,
        or None when there is none; needs peek_exe."""
        env = dict(os.environ)
        env.update(self.prefix.env())
        env.update(self.x.env())
        env.update({"LANG": RUSSIAN_LOCALE, "LC_ALL": RUSSIAN_LOCALE, "WINEDEBUG": "-all"})
        res = subprocess.run(["wine", self.peek_exe, title], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=30)
        if res.returncode != 0:
            return None
        return parse_boxpeek(res.stdout.decode("utf-8", errors="replace"))

    def _describe(self):
        return "windows %r; boxes %r; exit %r" % (
            list(self.x.window_names().values()), self.box_texts(), self.proc.poll())

    def wait_box(self, title, timeout=30.0):
        """Waits for the next message box (after those already taken) whose
        window has the given title; returns its traced text and window."""
        def found():
            texts = self.box_texts()
            if len(texts) <= self.boxes_seen:
                if not self.running():
                    raise HarnessError("program ended before a box %r appeared: %s"
                                       % (title, self._describe()))
                return None
            ids = self.x.find_windows(title)
            if not ids:
                return None
            peeked = (None, None)
            if self.peek_exe:
                peeked = self.peek_box(title)
                if peeked is None:
                    return None
            return texts, ids, peeked

        try:
            texts, ids, (full, buttons) = poll(found, timeout, what="message box %r" % title)
        except HarnessError as e:
            raise HarnessError("%s; %s" % (e, self._describe())) from None
        box = MessageBox(texts[self.boxes_seen], title, ids[0], self.boxes_seen, full, buttons)
        self.boxes_seen += 1
        return box

    def answer(self, box, yes, timeout=15.0):
        """Answers a Yes/No box from the keyboard: the default button (Да)
        has the focus, so Return is Yes; Tab moves the focus to Нет and Space
        presses it. Waits until the box has gone."""
        if yes:
            self.x.key(box.window, "Return")
        else:
            self.x.key(box.window, "Tab")
            self.x.key(box.window, "space")
        self.x.wait_window_gone(box.window, timeout)

    def dismiss(self, box, timeout=15.0):
        """Closes a box that has only an OK button."""
        self.x.key(box.window, "Return")
        self.x.wait_window_gone(box.window, timeout)

    def wait_window(self, name, timeout=30.0):
        def found():
            ids = self.x.find_windows(name)
            if not ids and not self.running():
                raise HarnessError("program ended before a window %r appeared: %s"
                                   % (name, self._describe()))
            return ids

        try:
            return poll(found, timeout, what="window %r" % name)[0]
        except HarnessError as e:
            raise HarnessError("%s; %s" % (e, self._describe())) from None

    def wait_exit(self, timeout=30.0):
        """Waits for the program to end and returns its Windows exit code."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("program still running after %.1f s: %s"
                               % (timeout, self._describe())) from None

    def stop(self):
        _end_process(self.proc)


@dataclass
class Scenario:
    """A private display, a fresh copy of the template prefix and a place
    for logs and screenshots; ends everything it started on close()."""

    template: WinePrefix
    workdir: str
    disable_extensions: tuple = ()
    virtual_desktop: str = None
    direct3d_renderer: str = None
    peek_exe: str = None
    x: Xvfb = None
    prefix: WinePrefix = None
    runs: list = field(default_factory=list)

    def open(self):
        self.prefix = self.template.copy_to(os.path.join(self.workdir, "prefix"))
        if self.virtual_desktop:
            self.prefix.use_virtual_desktop(self.virtual_desktop)
        if self.direct3d_renderer:
            self.prefix.set_direct3d_renderer(self.direct3d_renderer)
        self.x = Xvfb(disable_extensions=self.disable_extensions, log_dir=self.workdir).start()
        return self

    def launch(self, exe, channels=(), env=None):
        run = WineRun(self.prefix, self.x, exe, self.workdir,
                      debug_channels=("+msgbox",) + tuple(channels),
                      extra_env=dict(env or {}), peek_exe=self.peek_exe)
        self.runs.append(run)
        return run.start()

    def desktop_window(self, timeout=30.0):
        """The X window of the Wine desktop (only with virtual_desktop)."""
        return self.x.wait_window("Default - Wine desktop", timeout)

    def close(self):
        for run in self.runs:
            run.stop()
        if self.prefix is not None:
            self.prefix.kill_server()
        if self.x is not None:
            self.x.stop()
