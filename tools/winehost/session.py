"""A session: one private X display (an Xvfb, or a user's desktop: Xorg with
a window manager and another client, or a user's Wayland session's
Xwayland), one copy of the template prefix, a
work dir for logs and screenshots, and every Wine run launched in it;
closing it ends all of them by their ids. Runs: the program's trace,
message boxes, windows, keys, exit code and process figures."""

import os
import pathlib
import subprocess
import sys
from dataclasses import dataclass, field

from . import boxpeek, crashes, process, stall, traces, userdesktop, userstart
from .userdesktop import DEFAULT_WINDOW_MANAGER, OtherClient, WindowManager, XorgDummy
from .wayland import DEFAULT_COMPOSITOR, WaylandSession
from .prefix import OVERRIDES_VARIABLE, QUIET_OVERRIDES, dll_overrides
from .waiting import WaitAborted, WaitTimeout, wait_until
from .wine import Adapter
from .xserver import DEFAULT_SCREEN, Screen, Xvfb

DESKTOP_NAME = "Default"
BOX_TIMEOUT = 30.0
WINDOW_TIMEOUT = 30.0
EXIT_TIMEOUT = 30.0
GONE_TIMEOUT = 15.0
PEEK_TIMEOUT = 30.0
CRASH_TAIL = 20000  # bytes at the trace's end where Wine's crash mark is looked for
CRASH_REPORTS = "wine-crashes.txt"  # Wine's debugger's reports, in the work dir
# For the debugger's report after Wine's mark (it reads every process's
# threads and modules first), timed from the report file's last growth.
REPORT_TIMEOUT = 10.0
REPORT_CAP = 60.0
END_SESSION_TIMEOUT = 60.0
HOLD_SECONDS = 0.4  # long enough for a program that polls a key as it takes messages


@dataclass
class MessageBox:
    """A message box the program showed."""
    text: traces.BoxText   # as traced by Wine (may be cut)
    title: str
    window: int            # its X window
    index: int             # 0 for the run's first box
    full_text: str = None  # read from the box itself by boxpeek.exe
    buttons: dict = None   # control id -> label, e.g. {6: "&Да", 7: "&Нет"}


class Session:
    """Owns a private display, a prefix copy and the runs made on them.

    Session(template, workdir, desktop=None or "1024x768", no_direct3d_device=False,
            disable_extensions=("GLX",), env={...}, boxes=True,
            keep_prefix=False, user_desktop=None or (1024, 768) or userdesktop.TWO_MONITORS,
            window_manager="openbox" or another of userdesktop.WINDOW_MANAGERS,
            wayland=None or (1024, 768) or wayland.TWO_MONITORS,
            compositor="mutter" or another of wayland.COMPOSITORS)
    is a context manager; close() ends everything, deletes the prefix copy
    (unless keep_prefix) and is safe to call twice. Logs and pictures stay.
    no_direct3d_device leaves the prefix's Direct3D no device to make
    (winehost.direct3d: wined3d's renderer "no3d", DXVK an adapter filter).

    With user_desktop (its one monitor's size, or its monitors) the display is a
    user's own X session (userdesktop: Xorg whose modes Wine really switches, the window manager,
    another client as .other), the prefix copy is the default prefix of a home of
    the session's, and programs start as run.sh starts them (userstart).
    With wayland (the output's size, or the monitors as the compositor lays
    them out) it is a user's Wayland session instead
    (wayland.WaylandSession: the compositor, the window manager too, and its
    Xwayland, with another client as .other), the same home and start."""

    def __init__(self, template, workdir, desktop=None, no_direct3d_device=False,
                 disable_extensions=(), env=None, boxes=True,
                 screen=DEFAULT_SCREEN, keep_prefix=False, user_desktop=None,
                 window_manager=None, wayland=None, compositor=None):
        if desktop and (user_desktop or wayland):
            raise ValueError("a user's desktop has no Wine desktop")
        if window_manager and not user_desktop:
            raise ValueError("a window manager runs on a user's desktop only")
        if compositor and not wayland:
            raise ValueError("a compositor runs on a Wayland session only")
        self.template = template
        self.workdir = pathlib.Path(workdir)
        self.desktop = desktop
        self.no_direct3d_device = no_direct3d_device
        self.disable_extensions = tuple(disable_extensions)
        self.env = dict(env or {})
        self.boxpeek = boxpeek.build() if boxes else None
        self.screen_spec = screen
        self.keep_prefix = keep_prefix
        self.user_desktop = tuple(user_desktop) if user_desktop else None
        self.wayland = tuple(wayland) if wayland else None
        self.users = bool(user_desktop or wayland)  # a user's own session: run.sh's start
        self.home = self.workdir / "home" if self.users else None
        self.prefix = None
        self.server = None
        self.window_manager_name = window_manager or DEFAULT_WINDOW_MANAGER
        self.compositor = compositor or DEFAULT_COMPOSITOR
        self.window_manager = None
        self.other = None
        self.x = None
        self.wine = None
        self.runs = []

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()

    def open(self):
        """Copies the prefix, applies the settings and starts the display."""
        self.workdir.mkdir(parents=True, exist_ok=True)
        if self.home:
            self.home.mkdir()
        self.prefix = self.template.copy_to(self.home / userstart.default_prefix_name() if self.home
                                            else self.workdir / "prefix")
        self.prefix.link_crash_reports(self.crash_reports)
        crashes.write_commands(os.path.join(self.prefix.path, "drive_c"))
        if self.desktop:
            self.prefix.set_desktop(DESKTOP_NAME, self.desktop)
        if self.no_direct3d_device:
            self.env.update(self.prefix.leave_no_direct3d_device())
        if self.user_desktop:
            self.server = XorgDummy(self.user_desktop, str(self.workdir)).start()
            self.window_manager = WindowManager(self.server.display, self.workdir,
                                                self.window_manager_name).start()
        elif self.wayland:
            self.server = WaylandSession(self.wayland, self.workdir, self.compositor).start()
        else:
            self.server = Xvfb(self.screen_spec, self.disable_extensions, str(self.workdir)).start()
        if self.users:
            self.other = OtherClient(self.server.display, position=userdesktop.other_place(
                self.server.monitors, userdesktop.OTHER_SIZE)).start()
        self.x = Screen(self.server.display)
        self.wine = Adapter(self.x, DESKTOP_NAME if self.desktop else None)
        return self

    def close(self):
        """Ends every run, the prefix's wineserver and the display."""
        for run in self.runs:
            run.stop()
        if self.prefix is not None:
            self.prefix.kill_server()
            if not self.keep_prefix:
                self.prefix.remove()
            self.prefix = None
        if self.x is not None:
            self.x.close()
            self.x = None
        if self.other is not None:
            self.other.stop()
            self.other = None
        if self.window_manager is not None:
            self.window_manager.stop()
            self.window_manager = None
        if self.server is not None:
            self.server.stop()
            self.server = None

    @property
    def display(self):
        return self.server.display

    @property
    def screen_size(self):
        """The display's size before any mode change: the Wine desktop's, the
        user's screen with all its monitors (X or Wayland) or the Xvfb's."""
        if self.users:
            return userdesktop.screen_size(userdesktop.monitors_of(self.user_desktop
                                                                   or self.wayland))
        return tuple(int(n) for n in (self.desktop or self.screen_spec).split("x")[:2])

    def path(self, name):
        """A path in the work dir, e.g. for a screenshot."""
        return str(self.workdir / name)

    @property
    def crash_reports(self):
        """The file of Wine's debugger's reports of every crash in the session."""
        return self.path(CRASH_REPORTS)

    def wine_env(self, channels=("-all",), env=None):
        """The environment of a Wine process of this session: the session's
        env, then the run's on top, their DLL overrides added to the harness's."""
        env = env or {}
        out = self.prefix.wine_env(**self.server.env())
        if self.home:
            out["HOME"] = str(self.home)
        out.update(userstart.LOCALE_ENV)
        out["WINEDEBUG"] = ",".join(channels)
        if not self.users:  # a user's start (userstart) gives it itself
            out.update(userstart.COMPILE_ENV)
        out.update(self.env)
        out.update(env)
        asked = (e.get(OVERRIDES_VARIABLE, "") for e in (self.env, env))
        out[OVERRIDES_VARIABLE] = dll_overrides(QUIET_OVERRIDES, *asked)
        return out

    def launch(self, exe, args=(), channels=(), env=None):
        """Starts `wine exe args` with the +msgbox trace and these channels; a Run."""
        run = Run(self, str(exe), tuple(args), ("+msgbox",) + tuple(channels), dict(env or {}),
                  index=len(self.runs))
        self.runs.append(run)
        return run.start()

    # The desktop and keys --------------------------------------------------

    def desktop_window(self, timeout=WINDOW_TIMEOUT):
        """The X window of the Wine desktop (sessions with a desktop only)."""
        return self.wine.wait_desktop(timeout)

    def display_window(self):
        """The X window that shows the display mode: the Wine desktop's, or
        None for the root (on a user's desktop the X screen itself switches)."""
        return self.desktop_window() if self.desktop else None

    def start_command(self, exe, args):
        """The command line of a Wine run: `wine exe args`, or on a user's
        desktop the start run.sh uses, which gives the screen back after it."""
        if self.users:
            return [sys.executable, userstart.__file__, exe, *args]
        return ["wine", exe, *args]

    def windows_parent(self):
        """The X window under which the program's windows appear."""
        return self.wine.windows_parent()

    def focus(self, wid):
        self.x.focus(self.wine.key_target(wid))

    def key(self, wid, *keys):
        """Taps keys ("F1", "alt+F4", "Tab", ...) into the program's window wid."""
        self.focus(wid)
        self.x.tap(*keys)

    def hold(self, wid, key, seconds=HOLD_SECONDS):
        """Holds a key down in wid: the program polls some keys only as it
        takes messages; the seconds it was down (xserver.Screen.hold)."""
        self.focus(wid)
        return self.x.hold(key, seconds)

    def type(self, *keys):
        """Taps keys into whichever window has the input focus now, as a
        person types without clicking first: where they go is the desktop's
        doing, not the caller's."""
        self.x.tap(*keys)

    def press(self, wid, key):
        self.focus(wid)
        self.x.press(key)

    def tap_timed(self, wid, key):
        """Taps one key into wid; the trace-clock time of its press (for timings)."""
        self.focus(wid)
        self.x.press(key)
        pressed = traces.trace_clock()
        self.x.release(key)
        return pressed

    def release(self, key):
        self.x.release(key)

    def end_wine_session(self, timeout=END_SESSION_TIMEOUT):
        """Ends the Wine session in the session's prefix and desktop, as a
        user's logging off does: `wineboot --end-session` sends every
        window WM_QUERYENDSESSION and WM_ENDSESSION, then ends the
        processes. Its exit code."""
        res = subprocess.run(["wineboot", "--end-session"], env=self.wine_env(),
                             cwd=str(self.workdir), stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=timeout)
        with open(self.path("wineboot-end-session.log"), "ab") as log:
            log.write(res.stdout + res.stderr)
        return res.returncode

    def program_windows(self, captions):
        """{X window: caption} of the viewable windows with any of these captions."""
        return {w.id: w.name for w in self.x.named() if w.name in captions}


@dataclass
class Run:
    """One launch of a Windows program in a session."""

    session: Session
    exe: str
    args: tuple = ()
    channels: tuple = ("+msgbox",)
    env: dict = field(default_factory=dict)
    index: int = 0             # 0 for the session's first run
    proc: subprocess.Popen = None
    boxes_seen: int = 0
    log_path: str = None
    output_path: str = None
    reports_path: str = None   # the session's crash reports
    _program_pid: int = None

    def start(self):
        """Starts wine with stderr (the trace) and stdout in files of the work dir."""
        name = "%s-%d" % (pathlib.Path(self.exe).stem, self.index)
        self.log_path = self.session.path(name + ".log")
        self.output_path = self.session.path(name + ".out")
        self.reports_path = self.session.crash_reports
        with open(self.log_path, "wb") as log, open(self.output_path, "wb") as out:
            self.proc = subprocess.Popen(self.session.start_command(self.exe, self.args),
                                         env=self.session.wine_env(self.channels, self.env),
                                         cwd=str(self.session.workdir), stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=log)
        return self

    def stop(self):
        """Ends the wine process by its id (and the program, when it is another)."""
        if self._program_pid and self.proc and self._program_pid != self.proc.pid:
            process.end_pid(self._program_pid)
        process.end(self.proc)

    # Observation -------------------------------------------------------------

    @property
    def pid(self):
        return self.proc.pid

    @property
    def x(self):
        return self.session.x

    def trace(self):
        """Everything Wine wrote to stderr so far."""
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def output(self):
        """Everything the program wrote to its standard output so far."""
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def boxes(self):
        """[BoxText] of every message box the program has opened so far, in order."""
        return traces.parse_msgbox_trace(self.trace())

    def running(self):
        return self.proc.poll() is None

    def crash_marks(self):
        """Wine's lines in this run's trace that say a process faulted (the
        program's or a service's that this run started)."""
        with open(self.log_path, "rb") as f:
            f.seek(max(0, f.seek(0, os.SEEK_END) - CRASH_TAIL))
            return crashes.marks(f.read().decode("utf-8", errors="replace"))

    def crashes(self):
        """The debugger's complete reports of the session's crashes so far."""
        if self.reports_path is None:  # a run read from its trace alone
            return []
        try:
            with open(self.reports_path, "rb") as f:
                return crashes.parse(f.read().decode("utf-8", errors="replace"))
        except OSError:
            return []

    def settled_crashes(self):
        """crashes(), once the debugger has reported as many crashes as this
        run's trace marks (it reports each after Wine's mark); None when it
        did not, so that a mark stays unplaced."""
        marks = len(self.crash_marks())
        if not marks:
            return self.crashes()
        if self.reports_path is None:
            return None

        def reported():
            found = self.crashes()
            assert len(found) >= marks, "%d of %d crashes reported" % (len(found), marks)
            return found

        def size():
            try:
                return os.path.getsize(self.reports_path)
            except OSError:
                return 0

        try:
            return wait_until(reported, REPORT_TIMEOUT, progress=size, cap=REPORT_CAP,
                              what="Wine's debugger's crash reports")
        except WaitTimeout:
            return None

    def crash_report(self):
        """The program's crash, named by Wine's debugger (process, thread,
        fault, backtrace), or None. A crash of another process (Wine's
        services write to the same trace) is not the program's: see
        other_crashes(). A mark the debugger never reported, or a report
        that names no process, counts as the program's."""
        found = self.settled_crashes()
        if found is None:
            return "%s (Wine's debugger reported no crash in %s)" % (
                " / ".join(self.crash_marks()[-2:]), self.reports_path)
        ours = [r for r in found if r.of(self.exe) or not r.process]
        return ours[0].summary() if ours else None

    def other_crashes(self):
        """Summaries of the reported crashes of other processes than the program."""
        return [r.summary() for r in self.crashes() if r.process and not r.of(self.exe)]

    def exit_code(self):
        return self.proc.poll()

    def program_pid(self):
        """The Linux pid running the exe (usually the launcher's own)."""
        if self._program_pid is None:
            self._program_pid = wait_until(
                lambda: process.program_pid(self.proc.pid, self.exe), 10,
                what="the process running %s" % os.path.basename(self.exe))
        return self._program_pid

    def known_program_pid(self):
        """program_pid(), or None when the program ended before it was read."""
        if self._program_pid is None and not self.running():
            return None
        return self.program_pid()

    def cpu_seconds(self):
        return process.cpu_seconds(self.program_pid())

    def resident_kib(self):
        return process.resident_kib(self.program_pid())

    def thread_times(self):
        return process.thread_times(self.program_pid())

    def thread_count(self):
        return process.thread_count(self.program_pid())

    def post_mortem(self):
        """Where the program is when it has stopped making progress (winehost.stall),
        written beside its log: "; where it was: PATH" for a failure message, or ""
        when it is no longer running."""
        if not self.running():
            return ""
        path = stall.post_mortem(self.session.wine_env(), self.program_pid(),
                                 os.path.basename(self.exe),
                                 self.log_path[:-len(".log")] + ".stall")
        return "; where it was: %s" % path if path else ""

    def describe(self):
        """What is there now, for failure messages."""
        others = self.other_crashes()
        return "windows %r; boxes %r; exit %r%s" % (
            sorted(self.x.names().values()), [b.text for b in self.boxes()], self.proc.poll(),
            "; crashes of other processes: %s" % " | ".join(others) if others else "")

    # Boxes ---------------------------------------------------------------------

    def peek_box(self, title):
        """(full text, {button id: label}) of the visible box with this title,
        or None when there is none."""
        res = subprocess.run(["wine", self.session.boxpeek, title],
                             env=self.session.wine_env(), stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=PEEK_TIMEOUT)
        if res.returncode != 0:
            return None
        return boxpeek.parse(res.stdout.decode("utf-8", errors="replace"))

    def wait_box(self, title, timeout=BOX_TIMEOUT):
        """Waits for the next message box (after those already taken) with this
        title: traced, shown as an X window and (with boxpeek) readable."""
        def found():
            texts = self.boxes()
            if len(texts) <= self.boxes_seen:
                self.check_running("a box %r" % title)
                raise AssertionError("no new box in the trace; %s" % self.describe())
            ids = self.x.find(title)
            assert ids, "no window %r; %s" % (title, self.describe())
            peeked = (None, None)
            if self.session.boxpeek:
                peeked = self.peek_box(title)
                assert peeked is not None, "boxpeek found no box %r" % title
            return texts, ids, peeked

        texts, ids, (full, buttons) = wait_until(found, timeout, what="message box %r" % title)
        box = MessageBox(texts[self.boxes_seen], title, ids[0], self.boxes_seen, full, buttons)
        self.boxes_seen += 1
        return box

    def answer(self, box, yes, timeout=GONE_TIMEOUT):
        """Answers a Yes/No box from the keyboard: the default button (Да) has
        the focus, so Return is Yes; Tab moves the focus to Нет and Space
        presses it. Waits until the box has gone; the trace-clock time of
        the answering press."""
        if not yes:
            self.session.key(box.window, "Tab")
        pressed = self.session.tap_timed(box.window, "Return" if yes else "space")
        self.x.wait_gone(box.window, timeout)
        return pressed

    def dismiss(self, box, timeout=GONE_TIMEOUT):
        """Closes a box that has only an OK button."""
        self.session.key(box.window, "Return")
        self.x.wait_gone(box.window, timeout)

    # Windows and the end -------------------------------------------------------

    def wait_window(self, caption, not_this=(), timeout=WINDOW_TIMEOUT):
        """The X window of the program's (new: not in not_this) window with this caption."""
        def describe():
            self.check_running("a window %r" % caption)
            return self.describe()

        return self.x.wait_window(caption, timeout, not_this, describe)

    def check_running(self, what):
        """Ends a wait at once when the program crashed or ended before `what`."""
        crash = self.crash_report()
        if crash:
            raise WaitAborted("the program crashed before %s: %s" % (what, crash))
        if not self.running():
            raise WaitAborted("the program ended before %s: %s" % (what, self.describe()))

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        """Waits for the program to end and returns its Windows exit code."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("program still running after %.1f s: %s; its threads: %s"
                              % (timeout, self.describe(), self.threads_now())) from None

    def threads_now(self):
        """process.thread_states of the program's process, or why there are none."""
        try:
            return process.thread_states(self.program_pid())
        except AssertionError as e:  # no process runs the exe
            return "not read (%s)" % e
