"""How the project starts Wine for a user: the one environment that
`scripts/run.sh` with a DISPLAY, the tour and the soak's default round give
the program. run.sh execs this file:

    python3 tools/winehost/userstart.py EXE [ARGS...]   # wine EXE ARGS in that environment

On a user's X desktop Wine changes the real screen's mode, and nothing gives
it back when the program dies in fullscreen (Windows does, for a temporary
mode). So wine runs as a child: the screen's RandR layout is read before, and
set back after it ends, whatever ended it; the exit code is the program's
(128 + the signal for a kill).

Before it, Wine's X driver gets the settings this program needs on this
desktop and this Wine (DESKTOP_SETTINGS), for this program only, and loses
those of the table it does not: under Wine 9 and later on X the window
manager's only WM_TAKE_FOCUS of a return from minimised comes while Wine
still counts the window minimised and is turned away, so the keys stay
with the other program unless the window manager sets the focus itself.

Sessions (the tour, the soak) pass memory_env() as their env: a Session sets
the locale and the traces itself, and every Wine the harness starts goes
without NOT_FOR_WINE (Prefix.wine_env through wine_safe()). Standard library
only, so that it runs before anything else of winehost is importable."""

import os
import re
import signal
import subprocess
import sys
import tempfile

RUSSIAN_LOCALE = "ru_RU.UTF-8"  # the texts are Windows-1251: Wine shows them right only so
LOCALE_ENV = {"LANG": RUSSIAN_LOCALE, "LC_ALL": RUSSIAN_LOCALE}
QUIET_TRACES = "-all"
# Under Wine every Direct3D device starts a thread and glibc gives each new
# thread an arena of its own; under Wine 10 a user holding F2 fills the
# 32-bit address space within about 200 re-creations. One arena keeps it flat.
ARENA_VARIABLE = "MALLOC_ARENA_MAX"
ONE_ARENA = "1"
# Wine closes a process's server connection before exit(), and wineserver sends
# SIGKILL to a process still there 1 s later. Mesa's shader cache writes from a
# thread at the lowest priority (nice 19, SCHED_BATCH) that exit() joins, and on
# a loaded machine that thread waits for a CPU long enough to turn a program's
# own exit 0 into -9 (137 from run.sh). Without the cache there is no such thread;
# Wine's Direct3D and OpenGL compile their shaders at each start and re-creation
# instead (some tens of milliseconds more for the first frame and for F2).
# DXVK 3 compiles pipeline libraries for its shaders as each device is made, which without
# the cache takes about 3 s per Direct3D device on lavapipe; asked to make its pipelines
# whole at the first draw instead, 0.7 s (DXVK 2.6: 0.2 s either way). Such libraries
# spare a game with many shaders its stutter; the program draws with one pipeline.
COMPILE_ENV = {"MESA_SHADER_CACHE_DISABLE": "true",
               "DXVK_CONFIG": "dxvk.enableGraphicsPipelineLibrary = False"}
# Wine 10.0 dies at its start (SIGSEGV, or glibc's "free(): invalid pointer")
# whenever TMPDIR is set, even to /tmp; Windows programs take their temp
# folder from the prefix, not from it.
NOT_FOR_WINE = ("TMPDIR",)
USAGE = "usage: userstart.py EXE [ARGS...]  (runs `wine EXE ARGS` as run.sh starts it for a user)"
RANDR_SUCCESS = 0  # a RandR configuration request's status
# What a terminal or a session manager sends to end us: passed on to wine, so
# that the screen is set back only once it has gone.
FORWARDED_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
MODE_EMULATION_SINCE = 9  # the first Wine whose X driver can fake a mode change
# The X driver's options for one program: Wine reads them at that program's start.
SETTINGS_KEY = "Software\\Wine\\AppDefaults\\{exe}\\X11 Driver"
# (desktop kinds, lowest Wine major, {value: data}): each row holds from that Wine up.
X_KINDS = ("x11", "x11-monitors")  # an X desktop of one monitor, and of several
DESKTOP_SETTINGS = (
    # Wine then leaves the focus to the window manager, which sets it on the window itself:
    # Wine 9 and later turn away the only WM_TAKE_FOCUS of a return from minimised under
    # most window managers, and icewm 3.3 sets the focus on its own window after the
    # WM_TAKE_FOCUS of a new one with a later time, so that Wine 8's request is ignored.
    (X_KINDS, 8, {"UseTakeFocus": "N"}),
    # Xwayland scales a mode only for the X connection that set it, and Wine sets it on
    # another one: so Wine fakes the change (the program sees 640x480, its window covers the
    # output, Wine scales the picture). Without UseTakeFocus=N the return from minimised
    # leaves the keys with the other client.
    (("wayland",), MODE_EMULATION_SINCE, {"EmulateModeset": "Y", "UseTakeFocus": "N"}),
    # With several monitors Wine's real switch keeps them adjacent: the others slide towards
    # the 640-wide primary and the window manager moves the user's windows off the part of the
    # screen that went away (openbox: for good). Faked, every monitor and window stays as it
    # was, and the scene is scaled to the primary's own size.
    (("x11-monitors",), MODE_EMULATION_SINCE, {"EmulateModeset": "Y"}),
)
# Wine draws the caption buttons of the frames and boxes it draws itself (its desktop) from its
# own Marlett font, and its dialogs in its own Tahoma; without them it shows the letters 0, 1, r.
# fonts-wine (the run part) puts them in WINE_FONTS, but Debian's Wine 8 looks in the data
# folder's "../fonts" instead (/usr/share/fonts, not scanned for them), so each prefix the
# project makes or starts under such a Wine names the folder in Wine's own list of font
# folders, a Path of folders separated by ";" under FONTS_KEY (C:\windows\Fonts and
# fontconfig's stay as they are). Debian's Wine 10 finds them itself: nothing is written there.
WINE_FONTS = "/usr/share/wine/fonts"
FINDS_ITS_FONTS_SINCE = 10
FONTS_KEY = "Software\\Wine\\Fonts"
FONTS_PATH = "Path"
SETTINGS_TIMEOUT = 300.0  # a new home: the first Wine call makes the prefix
_WINE_VERSION_RE = re.compile(r"wine-(\d+)\.")
WAYLAND_WITHOUT_EMULATION = (
    "userstart: this is a Wayland session and Wine %d cannot fake a mode change under "
    "Xwayland: fullscreen will be an unscaled 640x480 window in the corner of the screen. "
    "Log in to an X session (e.g. \"GNOME on Xorg\") for a real fullscreen, or use Wine %d or later.")


def memory_env(base=None):
    """The memory remedy as a Session's env: one malloc arena, unless the
    caller's environment already chose a number."""
    base = os.environ if base is None else base
    return {ARENA_VARIABLE: base.get(ARENA_VARIABLE, ONE_ARENA)}


def wine_safe(base):
    """A copy of base without the variables Wine trips on."""
    return {k: v for k, v in base.items() if k not in NOT_FOR_WINE}


def user_env(base=None):
    """base (default os.environ) with the Russian locale, Wine's traces off
    unless WINEDEBUG is set, the memory remedy, Mesa's shader cache and
    DXVK's pipeline libraries off unless the caller chose otherwise, and
    nothing Wine trips on."""
    base = os.environ if base is None else base
    env = wine_safe(base)
    env.update(LOCALE_ENV)
    env.setdefault("WINEDEBUG", QUIET_TRACES)
    env.update(memory_env(base))
    for name, value in COMPILE_ENV.items():
        env.setdefault(name, value)
    return env


def desktop_kind(env, monitors=1):
    """The kind of desktop env starts Wine on: "wayland", "x11" (one monitor),
    "x11-monitors" (several), or None with no display."""
    if env.get("WAYLAND_DISPLAY") or env.get("XDG_SESSION_TYPE") == "wayland":
        return "wayland"
    if not env.get("DISPLAY"):
        return None
    return "x11-monitors" if monitors > 1 else "x11"


def wine_major(env=None):
    """The installed Wine's major version (`wine --version`), or None."""
    try:
        out = subprocess.run(["wine", "--version"], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    return major_of(out)


def major_of(version_text):
    """The major version in `wine --version`'s text ("wine-10.0 (Debian ...)"), or None."""
    match = _WINE_VERSION_RE.match(version_text.strip())
    return int(match.group(1)) if match else None


def wanted_settings(kind, major):
    """{value: data} of DESKTOP_SETTINGS for this desktop kind and Wine major."""
    wanted = {}
    for kinds, lowest, values in DESKTOP_SETTINGS:
        if kind in kinds and major is not None and major >= lowest:
            wanted.update(values)
    return wanted


def settings_note(kind, major):
    """What the user should know about fullscreen on this desktop, or None."""
    if kind == "wayland" and major is not None and major < MODE_EMULATION_SINCE:
        return WAYLAND_WITHOUT_EMULATION % (major, MODE_EMULATION_SINCE)
    return None


def exe_name(exe):
    """The file name of a program given as a Unix or Windows path."""
    return re.split(r"[\\/]", str(exe))[-1]


# Asked of the installed `wine` in a home that does not exist: it names the default
# prefix it cannot enter (Debian's wrappers differ: wine32 in unstable picks ~/.wine32,
# the others ~/.wine), or refuses WINEARCH=win32 when it is a WoW64 build. Nothing is made.
PROBE_TIMEOUT = 30.0
_PROBE_HOME = "no-such-home"
_CHDIR_RE = re.compile(r"chdir to (.+?) : ")
WOW64_REFUSAL = "not supported in wow64 mode"
DEFAULT_PREFIX_NAME = ".wine"  # Wine's own default, when the probe says nothing


def _probe_wine(env, **extra):
    """(the fake home, what `wine` wrote to stderr) when started in a home
    that does not exist, without WINEPREFIX or WINEARCH unless in extra."""
    with tempfile.TemporaryDirectory(prefix="userstart-probe-") as tmp:
        home = os.path.join(tmp, _PROBE_HOME)
        probe_env = {k: v for k, v in wine_safe(env).items()
                     if k not in ("WINEPREFIX", "WINEARCH")}
        probe_env.update(HOME=home, WINEDEBUG="-all", **extra)
        try:
            res = subprocess.run(["wine", "probe.exe"], env=probe_env, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=PROBE_TIMEOUT, cwd=tmp)
        except (OSError, subprocess.SubprocessError):
            return home, ""
        return home, res.stderr


_answers = {}


def default_prefix_name(env=None):
    """The default prefix of the installed Wine's `wine` command, relative to
    HOME (".wine", ".wine32"); asked once per process."""
    env = os.environ if env is None else env
    if "name" not in _answers:
        home, said = _probe_wine(env)
        match = _CHDIR_RE.search(said)
        name = DEFAULT_PREFIX_NAME
        if match and match.group(1).startswith(home + os.sep):
            name = match.group(1)[len(home) + 1:]
        _answers["name"] = name
    return _answers["name"]


def wow64(env=None):
    """Whether the installed Wine is a WoW64 build (it refuses WINEARCH=win32:
    a 64-bit prefix runs the 32-bit program); asked once per process."""
    env = os.environ if env is None else env
    if "wow64" not in _answers:
        _answers["wow64"] = WOW64_REFUSAL in _probe_wine(env, WINEARCH="win32")[1]
    return _answers["wow64"]


def prefix_path(env):
    """The prefix a `wine` started with env uses: WINEPREFIX, else the wrapper's default."""
    return env.get("WINEPREFIX") or os.path.join(env.get("HOME", "~"), default_prefix_name(env))


def present_settings(user_reg, key):
    """{value: data} of one key of a prefix's user.reg (string values, their
    escapes undone), or {} when the file or the key is not there."""
    try:
        with open(user_reg, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return {}
    header = "[%s]" % key.replace("\\", "\\\\").lower()
    values, inside = {}, False
    for line in text.splitlines():
        if line.startswith("["):
            inside = line.lower().startswith(header + " ") or line.lower() == header
        elif inside:
            match = re.match(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"$', line)
            if match:
                values[_unescape(match.group(1))] = _unescape(match.group(2))
    return values


def _unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def _escape(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def windows_path(unix_path):
    """A Unix folder as Wine's Z: drive (the whole Unix tree) names it."""
    return "Z:" + unix_path.replace("/", "\\")


def needs_fonts_folder(major):
    """Whether a Wine of this major version (None: not known) must be told
    where its own fonts are."""
    return major is None or major < FINDS_ITS_FONTS_SINCE


def fonts_path(present_path, folder=WINE_FONTS):
    """FONTS_PATH's data with Wine's fonts' folder in it: present_path (None
    when there is none) with the folder added at the end, or None when it is
    there already; the user's own folders stay."""
    ours = windows_path(folder)
    entries = [e for e in (present_path or "").split(";") if e]
    if any(e.rstrip("\\").lower() == ours.lower() for e in entries):
        return None
    return ";".join(entries + [ours])


def settings_changes(wanted, present):
    """{value: data, or None to delete it} that takes present to wanted among
    the table's values; {} when nothing is to be done."""
    ours = {name for _, _, values in DESKTOP_SETTINGS for name in values}
    changes = {name: data for name, data in wanted.items() if present.get(name) != data}
    changes.update({name: None for name in ours - set(wanted) if name in present})
    return changes


def reg_text(changes):
    """A .reg file that makes {key: {value: data, or None to delete it}}
    under HKEY_CURRENT_USER."""
    lines = ["REGEDIT4"]
    for key, values in changes.items():
        lines += ["", "[HKEY_CURRENT_USER\\%s]" % key]
        for name, data in sorted(values.items()):
            lines.append('"%s"=%s' % (_escape(name), "-" if data is None else '"%s"' % _escape(data)))
    return "\r\n".join(lines + [""])


def prefix_changes(exe, wanted, env, major=None):
    """{key: {value: data or None}} that settles env's prefix: the wanted X
    driver settings of exe, and Wine's fonts' folder among its font folders
    where this Wine (major, None when not known) needs it."""
    user_reg = os.path.join(prefix_path(env), "user.reg")
    key = SETTINGS_KEY.format(exe=exe_name(exe))
    changes = {}
    x_changes = settings_changes(wanted, present_settings(user_reg, key))
    if x_changes:
        changes[key] = x_changes
    path = fonts_path(present_settings(user_reg, FONTS_KEY).get(FONTS_PATH))
    if path is not None and needs_fonts_folder(major):
        changes[FONTS_KEY] = {FONTS_PATH: path}
    return changes


def settle_settings(exe, wanted, env, major=None):
    """Writes the wanted X driver settings of exe into env's prefix, removes
    the table's others where present, and adds Wine's fonts' folder to its
    font folders (under a Wine that needs it), in one `wine reg import`; nothing when user.reg shows them
    settled already (a new home has none: Wine makes the prefix on that
    call). True when settled; a failure is said once and the program starts
    all the same."""
    changes = prefix_changes(exe, wanted, env, major)
    if not changes:
        return True
    with tempfile.NamedTemporaryFile("w", suffix=".reg", prefix="userstart-",
                                     encoding="utf-8") as reg:
        reg.write(reg_text(changes))
        reg.flush()
        try:
            res = subprocess.run(["wine", "reg", "import", reg.name], env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True,
                                 timeout=SETTINGS_TIMEOUT)
        except (OSError, subprocess.SubprocessError) as e:
            res, why = None, str(e)
        else:
            why = res.stderr.decode("utf-8", errors="replace").strip() or \
                "exit code %d" % res.returncode
    if res is None or res.returncode != 0:
        names = sorted(name for values in changes.values() for name in values)
        print("userstart: cannot set Wine's settings for %s (%s): %s"
              % (exe_name(exe), ", ".join(names), why), file=sys.stderr)
        return False
    return True


def command(exe, args=()):
    """The command line of a user's start of exe."""
    return ["wine", str(exe), *args]


class ScreenLayout:
    """The RandR layout of an X screen: its size and each CRTC's mode, place,
    rotation and outputs, as read at one moment."""

    @property
    def monitors(self):
        """How many monitors show something: the CRTCs that drive an output."""
        return len([c for c in self.crtcs.values() if c[4]])

    def __init__(self, display):
        self.display = display
        self.root = display.screen().root
        resources = self.root.xrandr_get_screen_resources_current()
        geometry = self.root.get_geometry()
        screen = display.screen()
        self.size = (geometry.width, geometry.height)
        self.millimetres = (screen.width_in_mms, screen.height_in_mms)
        self.crtcs = {}
        for crtc in resources.crtcs:
            info = display.xrandr_get_crtc_info(crtc, resources.config_timestamp)
            self.crtcs[crtc] = (info.x, info.y, info.mode, info.rotation, tuple(info.outputs))

    def describe(self):
        return "%dx%d" % self.size

    def __eq__(self, other):
        return (self.size, self.crtcs) == (other.size, other.crtcs)

    def apply(self):
        """Sets this layout on the screen: first a screen large enough for both
        the present and this layout's CRTCs, then the CRTCs, then its size."""
        present = ScreenLayout(self.display)
        room = tuple(max(a, b) for a, b in zip(self.size, present.size))
        if room != present.size:
            self.root.xrandr_set_screen_size(*room, *present.millimetres)
        timestamp = self.root.xrandr_get_screen_resources_current().config_timestamp
        for crtc, (x, y, mode, rotation, outputs) in self.crtcs.items():
            if present.crtcs.get(crtc) != self.crtcs[crtc]:
                reply = self.display.xrandr_set_crtc_config(crtc, timestamp, x, y, mode,
                                                            rotation, list(outputs))
                if reply.status != RANDR_SUCCESS:
                    raise OSError("RandR refused CRTC %d's mode (status %d)"
                                  % (crtc, reply.status))
        if room != self.size:
            self.root.xrandr_set_screen_size(*self.size, *self.millimetres)
        self.display.sync()


def screen_layout():
    """The DISPLAY's screen layout now, or None without a display or RandR."""
    if not os.environ.get("DISPLAY"):
        return None
    try:  # python3-xlib is in the run part; only a desktop needs it
        from Xlib import display
        from Xlib.error import DisplayError, XError
    except ImportError:
        return None
    try:
        d = display.Display()
        if not d.has_extension("RANDR"):
            d.close()
            return None
        return ScreenLayout(d)
    except (DisplayError, XError, OSError) as e:
        print("userstart: cannot read the screen's layout: %s" % e, file=sys.stderr)
        return None


def give_back(layout):
    """Sets the screen back to layout when the program left it otherwise, and says so."""
    from Xlib.error import ConnectionClosedError, XError
    try:
        present = ScreenLayout(layout.display)
        if present == layout:
            return
        layout.apply()
        print("userstart: the screen was left at %s; set back to %s"
              % (present.describe(), layout.describe()), file=sys.stderr)
    except (XError, ConnectionClosedError, OSError) as e:  # the X server may be gone too
        print("userstart: cannot set the screen back to %s: %s" % (layout.describe(), e),
              file=sys.stderr)


def wait_passing_signals(child):
    """Waits for child, passing on to it the signals meant to end us."""
    def pass_on(signum, _frame):
        child.send_signal(signum)
    for signum in FORWARDED_SIGNALS:
        signal.signal(signum, pass_on)
    return child.wait()


def exit_code(returncode):
    """A shell's exit code for a child's return code: 128 + N for a signal N."""
    return 128 - returncode if returncode < 0 else returncode


def main(argv):
    """Runs `wine EXE ARGS` in the user's environment and gives the screen back."""
    if not argv or argv[0] in ("-h", "--help"):
        print(USAGE, file=sys.stdout if argv else sys.stderr)
        return 0 if argv else 2
    cmd = command(argv[0], argv[1:])
    env = user_env()
    layout = screen_layout()
    kind = desktop_kind(env, layout.monitors if layout else 1)
    major = wine_major(env)
    note = settings_note(kind, major)
    if note:
        print(note, file=sys.stderr)
    settle_settings(argv[0], wanted_settings(kind, major), env, major)
    try:
        child = subprocess.Popen(cmd, env=env)
    except OSError as e:
        print("userstart: cannot start %s: %s (run ./scripts/setup.sh run)" % (cmd[0], e),
              file=sys.stderr)
        return 1
    returncode = wait_passing_signals(child)
    if layout is not None:
        give_back(layout)
    return exit_code(returncode)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
