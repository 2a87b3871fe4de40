"""32-bit Wine prefixes: one template per Wine version and Direct3D (Wine's
own, or DXVK: winehost.direct3d), made once and kept under
build/wine-template, and cheap copies of it for each run; registry settings
written straight into the copy's user.reg."""

import contextlib
import fcntl
import os
import pathlib
import shutil
import subprocess
import time
import warnings

from . import crashes, direct3d, userstart, wine

REPO = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_TEMPLATE_DIR = REPO / "build" / "wine-template"
CREATE_TIMEOUT = 180.0
SERVER_TIMEOUT = 30.0
OVERRIDES_VARIABLE = "WINEDLLOVERRIDES"
QUIET_OVERRIDES = "mscoree,mshtml="  # no Mono or Gecko installer dialogs
LINK_MIN_SIZE = 64 * 1024  # files this large in a prefix are Wine's binaries
# Wine 10 fails the first start of a new default prefix ("could not load
# kernel32.dll, status c0000135") while Wine runs in another prefix made a
# moment before, even another user's (not under Wine 8; the cause was not
# found). Runs that make a new home's prefix hold this lock, machine-wide.
NEW_HOME_LOCK = "/tmp/marrowlight-new-home.lock"
# The settings every template carries; a template made before a change of them
# gets them at its next use (the stamp names the settings it has): the crash
# reports', and under a Wine that needs it the folder of Wine's own fonts
# (userstart.WINE_FONTS), which give the frames and boxes Wine draws their
# caption buttons.
FONTS_SETTINGS = {"user": {userstart.FONTS_KEY: {userstart.FONTS_PATH: userstart.fonts_path(None)}}}


def template_settings():
    """{hive: {key: {value: data}}} of the templates under the installed Wine."""
    if wine.finds_its_fonts():
        return crashes.DEBUGGER_SETTINGS
    return {hive: {**crashes.DEBUGGER_SETTINGS.get(hive, {}), **FONTS_SETTINGS.get(hive, {})}
            for hive in set(crashes.DEBUGGER_SETTINGS) | set(FONTS_SETTINGS)}


SETTINGS_STAMP = "harness-settings"
REGISTRY_FILES = {"user": "user.reg", "machine": "system.reg"}


class PrefixError(AssertionError):
    """The prefix could not be made."""


def _link_or_copy(src, dest):
    """Shares a large file that Wine only reads: a hard link on the same file
    system, else a symbolic link (a tmpfs /tmp and build/ on disk); copies the
    registry files and the small ones, which Wine rewrites."""
    if os.lstat(src).st_size < LINK_MIN_SIZE or src.endswith(".reg"):
        shutil.copy2(src, dest)
        return
    try:
        os.link(src, dest)
        return
    except OSError:
        pass
    try:
        os.symlink(os.path.abspath(src), dest)
        return
    except OSError as e:
        _warn_full_copy(e)
    shutil.copy2(src, dest)


_warned = []


def _warn_full_copy(error):
    """Says once per process that prefix copies take their full size."""
    if not _warned:
        _warned.append(error)
        warnings.warn("prefix copies cannot link to the template (%s): copying all of it, "
                      "about 600 MB per copy" % error, RuntimeWarning, stacklevel=3)


def dll_overrides(*settings):
    """One WINEDLLOVERRIDES of several ("mscoree,mshtml=", "d3d9=n,b"), a DLL
    named again with its last order: Wine's own reading of the variable does
    not say which of two entries for one DLL wins."""
    orders = {}
    for setting in settings:
        for entry in filter(None, setting.split(";")):
            dlls, _, order = entry.partition("=")
            for dll in dlls.split(","):
                orders[dll.strip()] = order
    return ";".join("%s=%s" % item for item in orders.items())


def _reg_escape(s):
    return s.replace("\\", "\\\\").replace('"', '\\"')


class Prefix:
    """A 32-bit Wine prefix. Registry values are written straight into
    user.reg while no wineserver runs for the prefix, which is much faster
    than `wine reg add` and needs no display. `d3d` is the Direct3D it has
    (a direct3d.Direct3D)."""

    def __init__(self, path, d3d=direct3d.WINED3D):
        self.path = str(path)
        self.d3d = d3d

    def env(self):
        """The environment that selects this prefix: a 32-bit one, except
        under a WoW64 Wine, which refuses WINEARCH=win32 and runs the 32-bit
        program in its 64-bit prefix."""
        if wine.wow64():
            return {"WINEPREFIX": self.path}
        return {"WINEPREFIX": self.path, "WINEARCH": "win32"}

    def wine_env(self, **extra):
        """The environment of a Wine process in this prefix: this process's
        own without what Wine trips on (userstart.NOT_FOR_WINE), selecting
        the prefix and what its Direct3D needs, with `extra` on top."""
        env = userstart.wine_safe(os.environ)
        env.update(self.env())
        env.update(self.d3d.env)
        env.update(extra)
        return env

    def _server(self, *args, timeout=SERVER_TIMEOUT):
        return subprocess.run([wine.wineserver(), *args], env=self.wine_env(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout)

    def kill_server(self):
        """Ends the prefix's wineserver and with it every Wine process of the
        prefix, and waits until it has written the registry back."""
        if os.path.isdir(self.path):
            self._server("-k")
            self._server("-w")

    def copy_to(self, path):
        """A copy of this prefix at path (which must not exist). The large
        files (the DLLs, programs and code pages Wine only reads) are links
        into this prefix, so a copy takes a few megabytes, not 600; the
        registry files and all small files are copied. Symbolic links stay
        links (dosdevices points at / and beyond)."""
        shutil.copytree(self.path, str(path), symlinks=True, copy_function=_link_or_copy)
        return Prefix(path, self.d3d)

    def remove(self):
        """Deletes the prefix (a copy, after kill_server); safe to call twice."""
        shutil.rmtree(self.path, ignore_errors=True)

    # Registry -------------------------------------------------------------

    def set_user_values(self, key, values):
        """Sets string (str) or DWORD (int) values under HKEY_CURRENT_USER\\key.
        Call it before any program runs in the prefix (or after
        kill_server): wineserver rewrites user.reg when it exits."""
        self.set_values("user", key, values)

    def set_values(self, hive, key, values):
        """set_user_values in a hive of REGISTRY_FILES ("user", or "machine":
        HKEY_LOCAL_MACHINE\\key in system.reg)."""
        lines = ["", "[%s] %d" % (_reg_escape(key), int(time.time()))]
        for name, value in values.items():
            if isinstance(value, int):
                lines.append('"%s"=dword:%08x' % (_reg_escape(name), value))
            else:
                lines.append('"%s"="%s"' % (_reg_escape(name), _reg_escape(value)))
        with open(os.path.join(self.path, REGISTRY_FILES[hive]), "a", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def settle_settings(self, settings=None):
        """Writes {hive: {key: {value: data}}} (template_settings() when None)
        into the registry unless the stamp says this prefix has them already."""
        settings = template_settings() if settings is None else settings
        stamp = os.path.join(self.path, SETTINGS_STAMP)
        wanted = repr(sorted(settings.items()))
        try:
            with open(stamp, encoding="utf-8") as f:
                if f.read() == wanted:
                    return
        except FileNotFoundError:
            pass
        for hive, keys in settings.items():
            for key, values in keys.items():
                self.set_values(hive, key, values)
        with open(stamp, "w", encoding="utf-8") as f:
            f.write(wanted)

    def link_crash_reports(self, path):
        """Makes Wine's debugger write its reports (crashes.REPORT_FILE in
        the C: drive) to `path`, outside the prefix, so that they outlive it."""
        pathlib.Path(path).touch()
        os.symlink(os.path.abspath(path), os.path.join(self.path, "drive_c", crashes.REPORT_FILE))

    def set_desktop(self, name, size):
        """Runs every program of the prefix inside one Wine desktop window of
        size "WxH", which accepts display-mode changes (its X window takes
        the new size). The prefix's own setting, not `wine explorer
        /desktop=`: that one loses the exit code and, under newer Wine,
        places the program's windows off the screen."""
        self.set_user_values(r"Software\Wine\Explorer", {"Desktop": name})
        self.set_user_values(r"Software\Wine\Explorer\Desktops", {name: size})

    def leave_no_direct3d_device(self):
        """Leaves the prefix's Direct3D no device to make (direct3d.NoDevice):
        writes its registry values; the environment its processes need too."""
        for key, values in self.d3d.no_device.registry:
            self.set_user_values(key, values)
        return dict(self.d3d.no_device.env)


@contextlib.contextmanager
def new_home_lock(path=NEW_HOME_LOCK):
    """Held while a run makes the default prefix of a new home and runs in it,
    so that no two do at once (see NEW_HOME_LOCK)."""
    try:
        fd = os.open(path, os.O_RDONLY)  # another user's lock file opens read-only
    except FileNotFoundError:
        fd = os.open(path, os.O_RDONLY | os.O_CREAT, 0o444)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def create(path, display, timeout=CREATE_TIMEOUT):
    """Makes a fresh prefix at path with wineboot on the given X display."""
    prefix = Prefix(path)
    env = prefix.wine_env(DISPLAY=display, WINEDEBUG="-all", WINEDLLOVERRIDES=QUIET_OVERRIDES)
    try:
        res = subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        prefix._server("-w", timeout=timeout)
    finally:
        prefix.kill_server()
    if res.returncode != 0 or not os.path.isfile(os.path.join(str(path), "user.reg")):
        raise PrefixError("wineboot failed (%d): %s"
                          % (res.returncode, res.stdout.decode(errors="replace")[-2000:]))
    return prefix


def template_prefix(cache_dir=DEFAULT_TEMPLATE_DIR, say=lambda msg: None, d3d=None):
    """The template prefix of the installed Wine with this Direct3D (the one
    MARROWLIGHT_D3D9 chooses when None), under cache_dir/<version>/ (or
    <version>-dxvk/: a linked copy of the first with DXVK put into it); made
    once (about 15 s) on a private Xvfb. A file lock lets parallel test
    workers and scripts share it: the first makes it, the others wait.
    direct3d.Unavailable when that Direct3D cannot be had here."""
    d3d = d3d or direct3d.chosen()
    missing = d3d.unavailable()
    if missing:
        raise direct3d.Unavailable("%s: %s" % (d3d.label, missing))
    own = d3d is direct3d.WINED3D
    base = None if own else template_prefix(cache_dir, say, direct3d.WINED3D)
    cache_dir = pathlib.Path(cache_dir)
    cache_dir.mkdir(parents=True, exist_ok=True)
    version = wine.version()
    # a WoW64 build's prefix is a 64-bit one, which a 32-bit Wine of the same version cannot use
    home = cache_dir / (wine.version_slug(version) + ("-wow64" if wine.wow64() else "")
                        + ("" if own else "-" + d3d.name))
    with open(str(cache_dir / "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        ready = home / "prefix"
        if (ready / "user.reg").is_file():
            Prefix(ready, d3d).settle_settings()
            return Prefix(ready, d3d)
        say("making a Wine prefix for %s with %s under %s (once)" % (version, d3d.label, home))
        started = time.monotonic()
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir()
        fresh = home / "prefix.new"
        from .xserver import Xvfb  # here: the X server is needed only to make one
        with Xvfb(log_dir=str(home)) as x:
            d3d.install(base.copy_to(fresh) if base else create(fresh, x.display), x.display)
        Prefix(fresh, d3d).settle_settings()
        fresh.rename(ready)
        say("Wine prefix made in %.1f s" % (time.monotonic() - started))
        return Prefix(ready, d3d)
