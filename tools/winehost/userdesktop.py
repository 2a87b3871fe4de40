"""A model of a user's own X session, beside the Xvfb of the other sessions:
Xorg with the dummy video driver, whose RandR modes Wine's X driver really
switches (no Wine desktop), on one monitor or on several side by side
(TWO_MONITORS: a laptop and an external screen), one of the window managers
users run (WINDOW_MANAGERS: openbox, xfwm4, metacity, mutter, marco, muffin,
kwin_x11), and another X client that can take the focus as a second program
on the desktop would. Started as an ordinary user; root is not needed.

    with XorgDummy((1024, 768), workdir) as xorg, WindowManager(xorg.display, workdir, "xfwm4"), \\
            OtherClient(xorg.display) as other:
        ...                                   # Screen(xorg.display).activate(other.id)
    XorgDummy(TWO_MONITORS, workdir)          # DUMMY0 1024x768+0+0 (primary), DUMMY1 1280x1024+1024+0
    outputs(Screen(xorg.display).d)           # {"DUMMY0": (0, 0, 1024, 768), ...}: each output's place and mode
"""

import functools
import os
import pathlib
import select
import shutil
import subprocess
from dataclasses import dataclass, field

from Xlib import X, Xutil

from . import process, userstart
from .waiting import WaitAborted, wait_until
from .xserver import START_TIMEOUT, XError, XServer, open_display

XORG = "/usr/lib/xorg/Xorg"
WM_TIMEOUT = 60.0  # a window manager starting on a busy machine (xfwm4 took over 15 s at a load of 100)
# Modelines of the modes the screen offers, largest first (VESA timings).
MODELINES = {
    (1280, 1024): "108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync",
    (1024, 768): "65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync",
    (800, 600): "40.00 800 840 968 1056 600 601 605 628 +hsync +vsync",
    (640, 480): "25.175 640 656 752 800 480 490 492 525 -hsync -vsync",
}
CONFIG = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam {video_ram}
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
{modelines}
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual {width} {height}
        Modes {modes}
    EndSubSection
EndSection
"""
OTHER_NAME = "Another program"
OTHER_SIZE = (320, 240)
OTHER_MARGIN = 3  # pixels from a monitor's right edge
VIDEO_RAM_KIB = 16384  # one monitor's screen
# The dummy driver's memory for a screen of several monitors, the figure the two monitors side
# by side were first measured with.
MONITORS_VIDEO_RAM_KIB = 256000


@dataclass(frozen=True)
class Monitor:
    """One output of a user's screen (the dummy driver's, or a Wayland
    compositor's virtual one): its RandR name, its mode's size, its place on
    the screen and whether it is the primary."""
    output: str
    size: tuple
    position: tuple = (0, 0)
    primary: bool = False

    @property
    def rect(self):
        """(x, y, width, height) on the screen, as outputs() gives an output's."""
        return (*self.position, *self.size)


# Each output of the dummy driver 0.4 (DUMMY0 to DUMMY15) has a CRTC of its own; one
# other than DUMMY0 connects at its first mode set.
TWO_MONITORS = (Monitor("DUMMY0", (1024, 768), (0, 0), primary=True),
                Monitor("DUMMY1", (1280, 1024), (1024, 0)))


def monitors_of(desktop, output="DUMMY0"):
    """The monitors of a user's desktop given as its one monitor's size (that
    of `output`) or as Monitors."""
    desktop = tuple(desktop)
    if all(isinstance(m, Monitor) for m in desktop):
        return desktop
    return (Monitor(output, desktop, (0, 0), primary=True),)


def screen_size(monitors):
    """The size of the screen that holds these monitors side by side."""
    return (max(m.position[0] + m.size[0] for m in monitors),
            max(m.position[1] + m.size[1] for m in monitors))


def xorg_config(monitors):
    """An Xorg configuration of a dummy screen that holds these monitors
    (given as Monitors or one monitor's size), whose modes go from the
    largest monitor's down to 640x480."""
    monitors = monitors_of(monitors)
    largest = max((m.size for m in monitors), key=lambda s: s[0] * s[1])
    for m in monitors:
        if m.size not in MODELINES:
            raise ValueError("no modeline for %dx%d" % m.size)
    sizes = [s for s in MODELINES if s[0] <= largest[0] and s[1] <= largest[1]]
    names = ['"%dx%d"' % s for s in sizes]
    lines = ["    Modeline %s %s" % (name, MODELINES[s]) for name, s in zip(names, sizes)]
    width, height = screen_size(monitors)
    return CONFIG.format(modelines="\n".join(lines), width=width, height=height,
                         modes=" ".join(names),
                         video_ram=VIDEO_RAM_KIB if len(monitors) == 1 else MONITORS_VIDEO_RAM_KIB)


def outputs(d):
    """{output name: (x, y, width, height)} of the outputs of display d that
    show something: each monitor's place and mode, read through RandR."""
    root = d.screen().root
    resources = root.xrandr_get_screen_resources_current()
    shown = {}
    for crtc in resources.crtcs:
        info = d.xrandr_get_crtc_info(crtc, resources.config_timestamp)
        for output in info.outputs:
            name = d.xrandr_get_output_info(output, resources.config_timestamp).name
            shown[name] = (info.x, info.y, info.width, info.height)
    return shown


def describe_outputs(shown):
    """outputs() as xrandr writes them: "DUMMY0 640x480+0+0, DUMMY1 1280x1024+640+0"."""
    return ", ".join("%s %dx%d%+d%+d" % (name, w, h, x, y)
                     for name, (x, y, w, h) in sorted(shown.items()))


def layout(monitors):
    """{output name: (x, y, width, height)} of these Monitors, as outputs() reads them."""
    return {m.output: m.rect for m in monitors}


def primary_output(d):
    """The RandR name of display d's primary output, or None."""
    root = d.screen().root
    output = root.xrandr_get_output_primary().output
    if not output:
        return None
    stamp = root.xrandr_get_screen_resources_current().config_timestamp
    return d.xrandr_get_output_info(output, stamp).name


def check_layout(d, monitors, who):
    """An XError unless display d shows these Monitors, each at its mode and
    place, with their primary as the primary output; `who` laid them out."""
    shown = outputs(d)
    if shown != layout(monitors):
        raise XError("%s's monitors are %s, not %s"
                     % (who, describe_outputs(shown), describe_outputs(layout(monitors))))
    primary = next(m.output for m in monitors if m.primary)
    if primary_output(d) != primary:
        raise XError("%s's primary output is %s, not %s" % (who, primary_output(d), primary))


def on_one_monitor(rect, shown):
    """The output whose area holds all of rect (x, y, width, height), or None."""
    x, y, w, h = rect
    for name, (ox, oy, ow, oh) in shown.items():
        if ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh:
            return name
    return None


class Steps:
    """The layout seen at each step of a session's test, written to its work
    dir (steps.txt): each output's mode and place, the program's window's
    geometry and the other client's."""

    def __init__(self, session):
        self.session = session

    def record(self, step, wid):
        x = self.session.x
        line = "%-28s %s; window %s; other client %s" % (
            step, describe_outputs(outputs(x.d)), x.geometry(wid) if wid else None,
            x.geometry(self.session.other.id))
        with open(self.session.path("steps.txt"), "a") as f:
            f.write(line + "\n")


def other_place(monitors, size):
    """Where the other client stands: at the right edge of the last monitor
    other than the primary (past where the screen ends once a 640-wide
    primary pulls the others in), or at the origin on one monitor."""
    if len(monitors) == 1:
        return (0, 0)
    x, y, width, height = [m for m in monitors if not m.primary][-1].rect
    return (x + width - size[0] - OTHER_MARGIN, y + height // 2 - size[1] // 2)


def set_monitors(d, monitors):
    """Lays out the monitors on display d through RandR, as a user's
    `xrandr --addmode ... --output ... --mode ... --pos ... --primary` does."""
    root = d.screen().root
    resources = root.xrandr_get_screen_resources_current()
    stamp = resources.config_timestamp
    modes = {(m.width, m.height): m.id for m in resources.modes}
    by_name = {d.xrandr_get_output_info(o, stamp).name: o for o in resources.outputs}
    layout = userstart.ScreenLayout(d)
    layout.size = screen_size(monitors)
    free = [c for c in resources.crtcs if not layout.crtcs[c][4]]
    for m in monitors:
        output = by_name[m.output]
        info = d.xrandr_get_output_info(output, stamp)
        if modes[m.size] not in info.modes:
            d.xrandr_add_output_mode(output, modes[m.size])
        crtc = info.crtc or next(c for c in free if c in info.crtcs)
        if crtc in free:
            free.remove(crtc)
        layout.crtcs[crtc] = (*m.position, modes[m.size], layout.crtcs[crtc][3] or 1, (output,))
        if m.primary:
            root.xrandr_set_output_primary(output)
    layout.apply()
    # The driver counts an output connected once it has a mode, but says so only when asked to
    # probe its outputs (as xrandr does at its start); until then Wine leaves it out.
    root.xrandr_get_screen_resources()


class XorgDummy(XServer):
    """Xorg on the dummy video driver with a configuration of its own in
    log_dir: no input devices, the modes of xorg_config(desktop), and its
    monitors (the one monitor's size, or Monitors) laid out once it runs."""

    name = "Xorg"
    log_name = "xorg.log"

    def __init__(self, desktop, log_dir):
        super().__init__(log_dir)
        self.monitors = monitors_of(desktop)
        self.config_path = os.path.join(self.log_dir, "xorg.conf")
        self.config_dir = os.path.join(self.log_dir, "xorg.conf.d")  # empty: no system snippets

    def args(self, displayfd):
        os.makedirs(self.config_dir, exist_ok=True)
        pathlib.Path(self.config_path).write_text(xorg_config(self.monitors))
        # Run as root, Xorg takes a virtual terminal: share it and never switch.
        return [XORG, "-displayfd", str(displayfd), "-config", self.config_path,
                "-configdir", self.config_dir, "-noreset", "-nolisten", "tcp",
                "-novtswitch", "-sharevts", "-logfile", os.path.join(self.log_dir, "xorg-server.log")]

    def start(self, timeout=START_TIMEOUT):
        """Starts Xorg and lays out its monitors (one monitor is the screen's
        first mode already); ends it again when the layout does not take."""
        super().start(timeout)
        if len(self.monitors) > 1:
            try:
                self._lay_out()
            except BaseException:
                self.stop()
                raise
        return self

    def _lay_out(self):
        d = open_display(self.display)
        try:
            set_monitors(d, self.monitors)
            check_layout(d, self.monitors, self.name)
        finally:
            d.close()


@dataclass(frozen=True)
class WindowManagerKind:
    """One window manager as a user's session starts it alone: its command,
    what its environment adds, whether it needs a session bus, and the
    Debian packages (without recommends) it takes, as scripts/setup.sh's
    test part installs them."""
    name: str
    command: tuple
    env: dict = field(default_factory=dict)
    bus: bool = False
    packages: tuple = ()
    # an option of the command that some versions lack, and what its absence means
    needs_option: str = ""
    without_option: str = ""

    def unavailable(self):
        """Why this window manager cannot run here (not installed, or this
        version has no such row), or None."""
        program = self.command[0]
        if not shutil.which(program):
            return "%s is not installed (setup.sh test: %s)" % (program, " ".join(self.packages))
        if self.needs_option and self.needs_option not in _help_text(program):
            return "%s here has no %s option: %s" % (program, self.needs_option,
                                                     self.without_option)
        return None


@functools.lru_cache(maxsize=None)
def _help_text(program):
    """What `program --help` prints (stdout and stderr)."""
    try:
        res = subprocess.run([program, "--help"], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=WM_TIMEOUT)
    except (OSError, subprocess.SubprocessError):
        return ""
    return res.stdout + res.stderr


WINDOW_MANAGERS = {wm.name: wm for wm in (
    WindowManagerKind("openbox", ("openbox", "--sm-disable"), packages=("openbox",)),
    WindowManagerKind("xfwm4", ("xfwm4", "--replace"), bus=True, packages=("xfwm4",)),
    WindowManagerKind("metacity", ("metacity", "--replace"), bus=True, packages=("metacity",)),
    # GNOME's X session: mutter 51 (Debian unstable) has no X11 mode any more
    WindowManagerKind("mutter", ("mutter", "--x11", "--replace"), bus=True,
                      packages=("mutter",), needs_option="--x11",
                      without_option="this mutter runs only as a Wayland compositor (GNOME "
                      "has no X session there; test_wayland covers it)"),
    # marco aborts without its settings' schemas, which come with MATE's settings daemon
    WindowManagerKind("marco", ("marco", "--replace"), bus=True,
                      packages=("marco", "mate-settings-daemon-common")),
    # muffin takes its schemas from Cinnamon's settings daemon, and 6.4 (Debian 13) refuses
    # to start on a session type it does not know
    WindowManagerKind("muffin", ("muffin", "--replace"), env={"XDG_SESSION_TYPE": "x11"},
                      bus=True, packages=("muffin", "cinnamon-settings-daemon")),
    WindowManagerKind("kwin_x11", ("kwin_x11", "--replace"), bus=True, packages=("kwin-x11",)),
    WindowManagerKind("icewm", ("icewm",), packages=("icewm",)),
)}
DEFAULT_WINDOW_MANAGER = "openbox"
BUS_PACKAGES = ("dbus-daemon",)  # the session bus of those that need one
# What a user's session has and a window manager of ours must not inherit from ours. The
# rasterizer under test is the program's: a compositing window manager (kwin) drawing on
# softpipe too had not shown the program's first fullscreen frame after 30 s.
NOT_INHERITED = ("DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY",
                 "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP",
                 "GALLIUM_DRIVER")


class SessionBus:
    """A private D-Bus session bus (dbus-daemon), ended by its pid."""

    def __init__(self, env):
        self.env = env
        self.proc = None
        self.address = None

    def start(self, timeout=WM_TIMEOUT):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--print-address=1"], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline().decode().strip() if ready else ""
        if not line:
            self.stop()
            raise OSError("dbus-daemon gave no address within %.0f s" % timeout)
        self.address = line
        return self

    def stop(self):
        process.end(self.proc)
        if self.proc is not None and self.proc.stdout is not None:
            self.proc.stdout.close()
        self.proc = None


class WindowManager:
    """A window manager of WINDOW_MANAGERS on a display, with a home of its own
    (no user settings) and, where it needs one, a session bus of its own, until stop()."""

    def __init__(self, display_name, workdir, name=DEFAULT_WINDOW_MANAGER):
        self.kind = WINDOW_MANAGERS[name]
        self.display_name = display_name
        self.home = pathlib.Path(workdir) / ("%s-home" % name)
        self.log_path = str(pathlib.Path(workdir) / ("%s.log" % name))
        self.proc = None
        self.bus = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def name(self):
        return self.kind.name

    def env(self):
        env = {k: v for k, v in os.environ.items() if k not in NOT_INHERITED}
        runtime = self.home / "runtime"
        env.update(DISPLAY=self.display_name, HOME=str(self.home),
                   XDG_RUNTIME_DIR=str(runtime))
        env.update(self.kind.env)
        return env

    def start(self, timeout=WM_TIMEOUT):
        """Starts it and waits until it manages the screen (EWMH's check window);
        when it does not, ends what was started (its bus too) and fails."""
        why = self.kind.unavailable()
        if why:
            raise OSError("%s cannot run here: %s" % (self.name, why))
        try:
            return self._start(timeout)
        except BaseException:
            self.stop()
            raise

    def _start(self, timeout):
        (self.home / "runtime").mkdir(parents=True, exist_ok=True, mode=0o700)
        env = self.env()
        if self.kind.bus:
            self.bus = SessionBus(env).start()
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(list(self.kind.command), env=env,
                                         stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        d = open_display(self.display_name)
        try:
            check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")

            def managing():
                if self.proc.poll() is not None:  # it will not manage the screen any more
                    raise WaitAborted("%s ended: see %s" % (self.name, self.log_path))
                return d.screen().root.get_full_property(check, X.AnyPropertyType) is not None

            wait_until(managing, timeout, what="%s to manage the screen" % self.name)
        finally:
            d.close()
        return self

    def stop(self):
        """Ends the window manager, then its bus; safe to call twice."""
        process.end(self.proc)
        self.proc = None
        if self.bus is not None:
            self.bus.stop()
            self.bus = None


class OtherClient:
    """A plain X client with one mapped window, on a connection of its own:
    another program on the user's desktop, for the focus to go to, placed
    where the user put it (USPosition: the window manager keeps the place)."""

    def __init__(self, display_name, name=OTHER_NAME, size=OTHER_SIZE, position=(0, 0)):
        self.display_name = display_name
        self.name = name
        self.size = size
        self.position = tuple(position)
        self.d = None
        self.id = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.d = open_display(self.display_name)
        screen = self.d.screen()
        window = screen.root.create_window(*self.position, *self.size, 0, screen.root_depth,
                                           background_pixel=screen.white_pixel,
                                           event_mask=X.FocusChangeMask)
        window.set_wm_name(self.name)
        window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=self.position[0],
                                   y=self.position[1], width=self.size[0], height=self.size[1])
        window.set_wm_hints(flags=1, input=1)  # InputHint: the WM may give it the focus
        window.map()
        self.d.sync()
        self.id = window.id
        return self

    def stop(self):
        """Closes the connection, which takes the window away; safe to call twice."""
        if self.d is not None:
            self.d.close()
            self.d = None
