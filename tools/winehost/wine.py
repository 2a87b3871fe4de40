"""The one place that knows what differs between Wine versions, decided from
the running system: the `wine --version` output and the windows found on
the display, never from the name of the Linux release.

What is known to differ:
- the X window of a Wine desktop is "NAME - Wine desktop" under Wine 8 and
  "Wine Desktop" (the default desktop) or "NAME - Wine Desktop" under Wine 10;
- whether the program's windows and message boxes inside a desktop are X
  windows of their own (children of the desktop's X window), which decides
  where keys must go: to such a window itself, otherwise to the desktop
  window, which hands them to Wine's foreground window;
- whether Wine finds its own fonts (fonts-wine's /usr/share/wine/fonts)
  unaided: Debian's Wine 10 does, its Wine 8 looks in the data folder's
  ../fonts instead and needs the prefixes' font folder setting
  (userstart.WINE_FONTS).
"""

import functools
import glob
import os
import re
import shutil
import subprocess

from . import userstart
from .waiting import wait_until

DESKTOP_TIMEOUT = 30.0


@functools.lru_cache(maxsize=None)
def version():
    """The `wine --version` of the installed Wine, e.g. "wine-8.0 (Debian 8.0~repack-4)"."""
    res = subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=30,
                         stdin=subprocess.DEVNULL)
    return res.stdout.strip()


# Where Debian puts wineserver when /usr/bin has none (Wine 10.0~repack-12 in unstable):
# beside the loader, the 64-bit one first (a WoW64 Wine's).
WINESERVER_PLACES = ("/usr/lib/x86_64-linux-gnu/wine/wineserver",
                     "/usr/lib/i386-linux-gnu/wine/wineserver", "/usr/lib/wine/wineserver",
                     "/usr/lib/*/wine/wineserver")


@functools.lru_cache(maxsize=None)
def wineserver():
    """The wineserver command of the installed Wine."""
    found = shutil.which("wineserver")
    if found:
        return found
    for pattern in WINESERVER_PLACES:
        for path in sorted(glob.glob(pattern)):
            if os.access(path, os.X_OK):
                return path
    return "wineserver"  # so that the failure names it


def wow64():
    """Whether the installed Wine is a WoW64 build (userstart.wow64)."""
    return userstart.wow64()


def version_slug(text):
    """A directory name for a Wine version, e.g. "wine-8.0"."""
    return re.sub(r"[^A-Za-z0-9.+-]+", "_", text.split(" ")[0]) or "wine"


def major(text=None):
    """The major version number (8, 10, ...), or 0 when unknown."""
    return userstart.major_of(text if text is not None else version()) or 0


def finds_its_fonts(text=None):
    """Whether this Wine finds fonts-wine's fonts without being told where
    (userstart.FINDS_ITS_FONTS_SINCE: Debian's 8.0~repack-4 does not, its
    10.0~repack-6 does)."""
    return not userstart.needs_fonts_folder(major(text) or None)


def desktop_titles(name, text=None):
    """The names the X window of the Wine desktop NAME may have, the one this
    Wine version is known to use first."""
    old = "%s - Wine desktop" % name
    new = ["%s - Wine Desktop" % name] + (["Wine Desktop"] if name == "Default" else [])
    return [old] + new if major(text) < 9 else new + [old]


class Adapter:
    """Wine-version knowledge applied to one display (an xserver.Screen)."""

    def __init__(self, screen, desktop_name=None):
        self.screen = screen
        self.desktop_name = desktop_name
        self.version = version()
        self._desktop = None

    def find_desktop(self):
        """The id of the viewable X window of the session's Wine desktop, or None."""
        if self.desktop_name is None:
            return None
        titles = desktop_titles(self.desktop_name, self.version)
        for w in self.screen.children(self.screen.root.id):
            if w.name in titles:
                self._desktop = w.id
                return w.id
        return None

    def wait_desktop(self, timeout=DESKTOP_TIMEOUT):
        """The id of the Wine desktop's X window, waiting for it to be shown."""
        if self.desktop_name is None:
            raise AssertionError("this session has no Wine desktop")
        titles = desktop_titles(self.desktop_name, self.version)

        def found():
            wid = self.find_desktop()
            assert wid, "none of %r among %r" % (titles, sorted(self.screen.names().values()))
            return wid

        return wait_until(found, timeout, what="the Wine desktop's X window (%s)" % self.version)

    def windows_parent(self):
        """The X window under which the program's top-level windows are shown:
        the desktop's X window when there is a desktop and its windows are X
        windows of their own, else the root."""
        desk = self._desktop or self.find_desktop()
        return desk if desk else self.screen.root.id

    def key_target(self, wid):
        """The window that must have the input focus for keys to reach the
        program's window `wid`: the window itself when it is an X window
        (found on the display), else the desktop's X window."""
        if self.screen.viewable(wid):
            return wid
        desk = self._desktop or self.find_desktop()
        return desk if desk else wid
