"""A model of a user's own X session, beside the Xvfb of the other sessions:
Xorg with the dummy video driver, whose RandR modes Wine's X driver really
switches (no Wine desktop), openbox as the window manager, and another X
client that can take the focus as a second program on the desktop would.
Started as an ordinary user; root is not needed.

    with XorgDummy((1024, 768), workdir) as xorg, Openbox(xorg.display, workdir), \\
            OtherClient(xorg.display) as other:
        ...                                   # Screen(xorg.display).activate(other.id)
"""

import os
import pathlib
import subprocess

from Xlib import X

from . import process
from .waiting import wait_until
from .xserver import XServer, open_display

XORG = "/usr/lib/xorg/Xorg"
WM_TIMEOUT = 15.0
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
    VideoRam 16384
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


def xorg_config(size):
    """An Xorg configuration of a dummy screen of this size whose modes go
    from it down to 640x480."""
    sizes = [s for s in MODELINES if s[0] <= size[0] and s[1] <= size[1]]
    if tuple(size) not in sizes:
        raise ValueError("no modeline for %dx%d" % tuple(size))
    names = ['"%dx%d"' % s for s in sizes]
    lines = ["    Modeline %s %s" % (name, MODELINES[s]) for name, s in zip(names, sizes)]
    return CONFIG.format(modelines="\n".join(lines), width=size[0], height=size[1],
                         modes=" ".join(names))


class XorgDummy(XServer):
    """Xorg on the dummy video driver with a configuration of its own in
    log_dir: no input devices, the modes of xorg_config(size)."""

    name = "Xorg"
    log_name = "xorg.log"

    def __init__(self, size, log_dir):
        super().__init__(log_dir)
        self.size = tuple(size)
        self.config_path = os.path.join(self.log_dir, "xorg.conf")
        self.config_dir = os.path.join(self.log_dir, "xorg.conf.d")  # empty: no system snippets

    def args(self, displayfd):
        os.makedirs(self.config_dir, exist_ok=True)
        pathlib.Path(self.config_path).write_text(xorg_config(self.size))
        # Run as root, Xorg takes a virtual terminal: share it and never switch.
        return [XORG, "-displayfd", str(displayfd), "-config", self.config_path,
                "-configdir", self.config_dir, "-noreset", "-nolisten", "tcp",
                "-novtswitch", "-sharevts", "-logfile", os.path.join(self.log_dir, "xorg-server.log")]


class Openbox:
    """openbox on a display, with a home of its own (no user settings), until stop()."""

    def __init__(self, display_name, workdir):
        self.display_name = display_name
        self.home = pathlib.Path(workdir) / "openbox-home"
        self.log_path = str(pathlib.Path(workdir) / "openbox.log")
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        env = dict(os.environ, DISPLAY=self.display_name, HOME=str(self.home))
        env.pop("XDG_CONFIG_HOME", None)
        return env

    def start(self, timeout=WM_TIMEOUT):
        """Starts openbox and waits until it manages the screen (EWMH's check window)."""
        self.home.mkdir(parents=True, exist_ok=True)
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                         stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        d = open_display(self.display_name)
        try:
            check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")

            def managing():
                assert self.proc.poll() is None, "openbox ended: see %s" % self.log_path
                return d.screen().root.get_full_property(check, X.AnyPropertyType) is not None

            wait_until(managing, timeout, what="openbox to manage the screen")
        finally:
            d.close()
        return self

    def stop(self):
        process.end(self.proc)
        self.proc = None


class OtherClient:
    """A plain X client with one mapped window, on a connection of its own:
    another program on the user's desktop, for the focus to go to."""

    def __init__(self, display_name, name=OTHER_NAME, size=(320, 240)):
        self.display_name = display_name
        self.name = name
        self.size = size
        self.d = None
        self.id = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.d = open_display(self.display_name)
        screen = self.d.screen()
        window = screen.root.create_window(0, 0, *self.size, 0, screen.root_depth,
                                           background_pixel=screen.white_pixel,
                                           event_mask=X.FocusChangeMask)
        window.set_wm_name(self.name)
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
