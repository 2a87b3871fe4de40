#!/usr/bin/python3
"""Measures the Windows build of Marrowlight under Wine on a private virtual
display and prints one table, each figure beside a baseline that gives it
meaning; writes the table as Markdown (default docs/benchmarks.md).

    scripts/bench.py [--md docs/benchmarks.md] [--runs 5] [--toggles 200]

Runs, each on its own private Xvfb and prefix copy (see scripts/tour.py):
  A  frame rate and CPU time in each of the four configurations, then CPU
     time while the window is minimised;
  B  (--runs times) start-up, answer to first frame, and one F1 and one F2
     toggle in each direction, timed from outside: from the key press sent
     through XTest to the first moment the new window is up and shows the
     scene, found by polling the X server directly;
  C  VmRSS after start, after one round through the four configurations and
     after --toggles toggles.
"""

import argparse
import ctypes
import ctypes.util
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tour  # noqa: E402
from tour import (FRAME_CAP, QUESTION_TITLE, REPO, START, HarnessError, Session,  # noqa: E402
                  TourError, now, read_proc_stat, scene_visible)
from winehost import WineRun  # noqa: E402

# --------------------------------------------------------------------------
# A direct X client: finding windows, reading their pixels and pressing keys
# takes a few milliseconds this way, against tens for xdotool and import.

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    pass


XImage._fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                   ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                   ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                   ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                   ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                   ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                   ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                   ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                   ("create_image", ctypes.c_void_p),
                   ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(XImage)))]

IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(-1).value
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class XClient:
    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x = self.xlib
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = Window
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window),
                                 ctypes.POINTER(Window), ctypes.POINTER(ctypes.POINTER(Window)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window,
                                           ctypes.POINTER(XWindowAttributes)]
        x.XInternAtom.restype = Atom
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
            ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        # Windows come and go while they are looked at: note X errors, do not die of them.
        self.errors = 0

        def on_error(_display, _event):
            self.errors += 1
            return 0

        self._on_error = _ERROR_HANDLER(on_error)
        x.XSetErrorHandler(self._on_error)
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise TourError("cannot open X display %s" % display)
        self.root = x.XDefaultRootWindow(self.dpy)
        self.net_wm_name = x.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)
        self.wm_name = x.XInternAtom(self.dpy, b"WM_NAME", 0)

    def close(self):
        if self.dpy:
            self.xlib.XCloseDisplay(self.dpy)
            self.dpy = None

    def children(self, win):
        root, parent = Window(), Window()
        kids, n = ctypes.POINTER(Window)(), ctypes.c_uint()
        if not self.xlib.XQueryTree(self.dpy, win, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.xlib.XFree(kids)
        return out

    def name(self, win):
        for atom in (self.net_wm_name, self.wm_name):
            kind, fmt = Atom(), ctypes.c_int()
            n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            ok = self.xlib.XGetWindowProperty(self.dpy, win, atom, 0, 1024, 0, 0,
                                              ctypes.byref(kind), ctypes.byref(fmt),
                                              ctypes.byref(n), ctypes.byref(after),
                                              ctypes.byref(data))
            if ok == 0 and data.value:
                raw = ctypes.string_at(data.value, n.value * (fmt.value // 8))
                self.xlib.XFree(data)
                if raw:
                    return raw.decode("utf-8", errors="replace")
        return None

    def viewable(self, win):
        attrs = XWindowAttributes()
        if not self.xlib.XGetWindowAttributes(self.dpy, win, ctypes.byref(attrs)):
            return None
        if attrs.map_state != IS_VIEWABLE:
            return None
        return attrs.width, attrs.height

    def windows(self):
        """{window id: name} of every viewable named window."""
        found, todo = {}, [self.root]
        while todo:
            win = todo.pop()
            for kid in self.children(win):
                if self.viewable(kid) is None:
                    continue
                name = self.name(kid)
                if name is not None:
                    found[kid] = name
                todo.append(kid)
        return found

    def find(self, name):
        return [w for w, n in self.windows().items() if n == name]

    def image(self, win):
        """The window's pixels as a PIL image, or None when it is not viewable."""
        from PIL import Image
        size = self.viewable(win)
        if not size:
            return None
        img = self.xlib.XGetImage(self.dpy, win, 0, 0, size[0], size[1], ALL_PLANES, Z_PIXMAP)
        if not img:
            return None
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                raise TourError("unexpected X image format: %d bits per pixel" % im.bits_per_pixel)
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            return Image.frombuffer("RGB", (im.width, im.height), raw, "raw", "BGRX",
                                    im.bytes_per_line, 1)
        finally:
            img.contents.destroy_image(img)

    def tap(self, key):
        """Presses and releases a key (X keysym name) through XTest; returns
        the time at which the press was on its way to the server."""
        code = self.xlib.XKeysymToKeycode(self.dpy, self.xlib.XStringToKeysym(key.encode()))
        if not code:
            raise TourError("no key code for %s" % key)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xlib.XSync(self.dpy, 0)
        pressed = now()
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.xlib.XSync(self.dpy, 0)
        return pressed


# --------------------------------------------------------------------------
# Measuring


def wait_drawn(xc, session, config, old, timeout=tour.WINDOW_TIMEOUT):
    """Polls the X server until a window of this configuration other than
    `old` is viewable and shows the scene; returns (window, time seen)."""
    deadline = time.monotonic() + timeout
    while True:
        for wid in xc.find(config.caption):
            if wid == old:
                continue
            img = xc.image(wid)
            if img is None:
                continue
            if config.fullscreen and img.size != tour.FULLSCREEN_SIZE:
                continue
            if scene_visible(img, config.fullscreen):
                return wid, now()
        if time.monotonic() >= deadline:
            session.check_alive("the %s window" % config.label)
            raise TourError("the %s window did not show the scene within %.0f s; windows: %r"
                            % (config.label, timeout, sorted(xc.windows().values())))
        time.sleep(0.002)


def wait_named(xc, session, name, timeout=tour.QUESTION_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        ids = xc.find(name)
        if ids:
            return ids[0], now()
        if time.monotonic() >= deadline:
            raise TourError("no window %r within %.0f s" % (name, timeout))
        time.sleep(0.002)


def start_windowed(session, xc):
    """Launches the program and answers No; returns (window, start-up seconds,
    answer-to-first-frame seconds)."""
    session.launch()
    box_win, box_seen = wait_named(xc, session, QUESTION_TITLE)
    startup = box_seen - session.launched_at
    run = session.run
    tour.poll_until(lambda: len(run.box_texts()) == 1, 10, "the question in Wine's +msgbox trace")
    run.boxes_seen = 1
    session.x.focus(box_win)
    xc.tap("Tab")
    answered = xc.tap("space")
    wid, drawn = wait_drawn(xc, session, START, None)
    return wid, startup, drawn - answered


def toggle(xc, session, wid, config, key):
    """Presses F1 or F2 in the window and waits for the next configuration;
    returns (new window, new config, seconds from key press to drawn scene)."""
    session.x.focus(wid)
    pressed = xc.tap(key)
    new_config = config.after(key)
    new_wid, drawn = wait_drawn(xc, session, new_config, wid)
    return new_wid, new_config, drawn - pressed


def thread_times(pid):
    """{thread id: (name, CPU seconds)} of a process's threads."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        out[tid] = (name, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
    return out


class Usage:
    """CPU seconds per second of some processes between two moments, and
    the busiest thread of the first."""

    def __init__(self, pids):
        self.pids = [p for p in pids if p]
        self.start = {p: read_proc_stat(p)[0] for p in self.pids}
        self.threads = thread_times(self.pids[0])
        self.t0 = now()

    def per_second(self):
        t = now() - self.t0
        return {p: (read_proc_stat(p)[0] - self.start[p]) / t for p in self.pids}

    def busiest_thread(self):
        t = now() - self.t0
        later = thread_times(self.pids[0])
        busy = [((cpu - self.threads[tid][1]) / t, name)
                for tid, (name, cpu) in later.items() if tid in self.threads]
        return max(busy) if busy else (0.0, "?")


def minimise(session, xc, wid, workdir):
    """Minimises the program's window from outside: a click on the minimise
    button of the frame Wine draws (no window manager here), then another
    program takes the activation, which is when Wine tells the minimised
    window that it is inactive. Returns None or the reason it failed."""
    w, h = xc.viewable(wid) or (0, 0)
    if w < 200:
        return "window not found"
    session.x.run("xdotool", "mousemove", "--window", str(wid), str(w - 48), "12", "click", "1")
    deadline = time.monotonic() + 5
    while (xc.viewable(wid) or (w, h))[0] >= 200:
        if time.monotonic() >= deadline:
            return "a click on the frame's minimise button did not minimise the window"
        time.sleep(0.02)
    other_dir = os.path.join(workdir, "notepad")
    os.makedirs(other_dir, exist_ok=True)
    other = WineRun(session.scenario.prefix, session.x, "notepad", other_dir,
                    debug_channels=("-all",))
    session.scenario.runs.append(other)
    other.start()
    deadline = time.monotonic() + 20
    while not any(n.endswith(("Блокнот", "Notepad")) for n in xc.windows().values()):
        if time.monotonic() >= deadline:
            return "the second program (notepad) did not open a window"
        time.sleep(0.05)
    return None


def run_frame_rates(exe, template, workdir, say, seconds):
    """Run A: frame rate and CPU in each configuration, then minimised."""
    out = {"configs": [], "minimised": None}
    with Session(exe, template, workdir) as s:
        xc = XClient(s.x.display)
        try:
            wid, _, _ = start_windowed(s, xc)
            pid, server = s.program_pid(), s.wineserver_pid()
            config = START
            for key in ("F2", "F1", "F2", "F1"):
                drawn = now()
                usage = Usage([pid])
                fps, covered = tour.wait_frame_rate(s, config, drawn, seconds, timeout=seconds + 8)
                cpu = usage.per_second()[pid]
                busiest = usage.busiest_thread()
                if fps is None:
                    raise TourError("Wine's fps trace gave no frame rate for %s" % config.label)
                out["configs"].append((config, fps, covered, cpu, busiest))
                say("A  %-20s %5.1f fps over %.1f s, CPU %.3f s/s (busiest thread %s %.3f s/s)"
                    % (config.label, fps, covered, cpu, busiest[1], busiest[0]))
                wid, config, _ = toggle(xc, s, wid, config, key)
            # Back in windowed OpenGL, which has a frame to click on.
            failed = minimise(s, xc, wid, workdir)
            if failed:
                out["minimised"] = failed
                say("A  minimised: %s" % failed)
            else:
                time.sleep(0.5)  # let the second program settle before measuring
                since = now()
                usage = Usage([pid, server])
                time.sleep(3.0)  # the measurement period itself
                cpu = usage.per_second()
                frames = [t for t in tour.fps_lines(s.trace())
                          if float(t.split(":", 1)[0]) > since]
                out["minimised"] = (cpu[pid], cpu.get(server), len(frames))
                say("A  minimised: CPU %.3f s/s (wineserver %.3f s/s), fps lines while "
                    "minimised: %d" % (cpu[pid], cpu.get(server) or 0, len(frames)))
        finally:
            xc.close()
    return out


def run_latencies(exe, template, workdir, say, index):
    """Run B: start-up, answer to first frame, and four toggles."""
    times = {}
    with Session(exe, template, workdir) as s:
        xc = XClient(s.x.display)
        try:
            wid, times["startup"], times["first_frame"] = start_windowed(s, xc)
            config = START
            for key in ("F1", "F2", "F1", "F2"):
                label = "%s %s -> %s" % (key, config.label, config.after(key).label)
                wid, config, times[label] = toggle(xc, s, wid, config, key)
            s.quit(wid)
        finally:
            xc.close()
    say("B%d start-up %.0f ms, first frame %.0f ms, toggles %s"
        % (index, times["startup"] * 1000, times["first_frame"] * 1000,
           ", ".join("%.0f" % (v * 1000) for k, v in times.items() if k.startswith("F"))))
    return times


def run_memory(exe, template, workdir, say, toggles, env=None):
    """Run C: VmRSS after start, after one round and after `toggles` toggles."""
    rss = {}
    with Session(exe, template, workdir, env=env) as s:
        xc = XClient(s.x.display)
        try:
            wid, _, _ = start_windowed(s, xc)
            pid = s.program_pid()
            time.sleep(1.0)  # a second of frames before reading the resident size
            rss["start"] = read_proc_stat(pid)[1]
            config, started = START, time.monotonic()
            keys = ("F1", "F2")
            for i in range(toggles):
                wid, config, _ = toggle(xc, s, wid, config, keys[i % 2])
                if i == 3:
                    time.sleep(1.0)
                    rss["round"] = read_proc_stat(pid)[1]
            if config.name != START.name:
                raise TourError("after %d toggles the program is in %s" % (toggles, config.label))
            time.sleep(1.0)
            rss["end"] = read_proc_stat(pid)[1]
            rss["seconds"] = time.monotonic() - started
            s.quit(wid)
        finally:
            xc.close()
    say("C  %sVmRSS %d KiB after start, %d KiB after 4 toggles, %d KiB after %d toggles (%.0f s)"
        % ("".join("%s=%s " % kv for kv in (env or {}).items()),
           rss["start"], rss["round"], rss["end"], toggles, rss["seconds"]))
    return rss


def empty_exe_size(workdir):
    """Size of a WinMain that returns 0, built by the same compiler with the
    program's release options (-O3, static runtime, stripped)."""
    src = os.path.join(workdir, "empty.cpp")
    exe = os.path.join(workdir, "empty.exe")
    with open(src, "w") as f:
        f.write("#include <windows.h>\nint WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)"
                " { return 0; }\n")
    res = subprocess.run(["i686-w64-mingw32-g++-win32", "-O3", "-DNDEBUG", "-std=c++17",
                          "-mwindows", "-static", "-static-libgcc", "-static-libstdc++", "-s",
                          "-o", exe, src], capture_output=True, text=True)
    if res.returncode != 0:
        return None
    return os.path.getsize(exe)


# --------------------------------------------------------------------------
# The table


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) // (1024 * 1024)
    distro = ""
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    distro = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return "%s, %d CPUs, %d GiB RAM, %s, Linux %s, %s, Mesa llvmpipe on Xvfb" % (
        model, os.cpu_count(), mem, distro, platform.release(), tour.wine_version())


def ms(seconds):
    return "%.0f ms" % (seconds * 1000)


def build_rows(a, b, c, c1, exe_size, empty_size, runs, toggles):
    rows = []
    for config, fps, covered, _, _ in a["configs"]:
        rows.append(("Frame rate, %s" % config.label, "%.1f fps" % fps,
                     "%.1f fps (cap of the 16 ms frame interval)" % FRAME_CAP,
                     "%.0f %%; %.1f ms per frame" % (100 * fps / FRAME_CAP, 1000.0 / fps)))
    for config, _, _, cpu, (busy, thread) in a["configs"]:
        rows.append(("CPU time of the program, %s at the cap" % config.label,
                     "%.3f s/s" % cpu, "1 s/s (one core busy)",
                     "%.0f %%; busiest thread %s %.3f s/s" % (100 * cpu, thread, busy)))
    m = a["minimised"]
    if isinstance(m, tuple):
        cpu, server, lines = m
        rows.append(("CPU time of the program, minimised (OpenGL windowed)",
                     "%.3f s/s" % cpu, "1 s/s (one core busy)",
                     "%.0f %%; wineserver %.3f s/s more; %s" % (
                         100 * cpu, server or 0,
                         "no frames drawn" if lines == 0 else "%d fps trace lines" % lines)))
    else:
        rows.append(("CPU time of the program, minimised", "not measured: %s" % m, "", ""))

    startup = statistics.median(t["startup"] for t in b)
    rows.append(("Start-up: launch to question box (median of %d)" % runs, ms(startup),
                 "", "baseline for the rows below"))
    keys = [k for k in b[0] if k != "startup"]
    for k in keys:
        value = statistics.median(t[k] for t in b)
        name = ("Answer No to first frame (windowed OpenGL)" if k == "first_frame"
                else "Toggle %s" % k.replace("->", "→"))
        rows.append(("%s (median of %d)" % (name, runs), ms(value),
                     "start-up %s" % ms(startup), "%.2f × start-up" % (value / startup)))

    mib = lambda kib: "%.1f MiB" % (kib / 1024.0)  # noqa: E731
    rows.append(("VmRSS after start (windowed OpenGL, 1 s of frames)", mib(c["start"]), "", ""))
    rows.append(("VmRSS after 4 toggles (one round through all four, back in windowed OpenGL)",
                 mib(c["round"]), "after start %s" % mib(c["start"]),
                 "%+.1f MiB (Direct3D loaded)" % ((c["round"] - c["start"]) / 1024.0)))
    per = (c["end"] - c["round"]) / float(toggles - 4)
    rows.append(("VmRSS after %d toggles (back in windowed OpenGL)" % toggles, mib(c["end"]),
                 "after 4 toggles %s" % mib(c["round"]),
                 "%+.1f MiB, %+.1f KiB per toggle" % ((c["end"] - c["round"]) / 1024.0, per)))
    if c1:
        per = (c1["end"] - c1["round"]) / float(toggles - 4)
        rows.append(("VmRSS after %d toggles, run with MALLOC_ARENA_MAX=1" % toggles,
                     mib(c1["end"]), "after 4 toggles %s (same run)" % mib(c1["round"]),
                     "%+.1f MiB, %+.1f KiB per toggle" % ((c1["end"] - c1["round"]) / 1024.0,
                                                          per)))
    rows.append(("Size of build/windows/marrowlight.exe", "%.1f KiB" % (exe_size / 1024.0),
                 "empty WinMain, same compiler and options: %s"
                 % ("%.1f KiB" % (empty_size / 1024.0) if empty_size else "could not build"),
                 "%.2f ×" % (exe_size / float(empty_size)) if empty_size else ""))
    return rows


def build_notes(a, c, c1, toggles):
    """Short readings of the table, drawn from the measured figures."""
    notes = []
    d3d = [(cpu, busy) for config, _, _, cpu, busy in a["configs"] if config.api == "direct3d"]
    gl = [cpu for config, _, _, cpu, _ in a["configs"] if config.api == "opengl"]
    if d3d and gl:
        cpu, (busy, thread) = max(d3d)
        notes.append("At the cap Direct3D costs %.1f times the CPU time of OpenGL; %.2f s/s of "
                     "it is one thread, %s (Wine's Direct3D command-stream thread)."
                     % (cpu / max(gl), busy, thread))
    m = a["minimised"]
    if isinstance(m, tuple):
        cpu, server, lines = m
        notes.append("Minimised: there is no window manager, so the window is minimised with "
                     "a click on the minimise button of the frame Wine draws, and then a second "
                     "program (notepad) is started, because Wine tells a minimised window that "
                     "it is inactive only when another window takes the activation. %s The "
                     "program then polls its messages without sleeping: %.2f s/s in the "
                     "program and %.2f s/s in wineserver, which answers each poll."
                     % ("No frame was drawn while minimised." if lines == 0 else
                        "Wine's fps trace still reported frames while minimised.",
                        cpu, server or 0))
    else:
        notes.append("Minimised: not measured (%s)." % m)
    if c1:
        grew = (c["end"] - c["round"]) / 1024.0
        grew1 = (c1["end"] - c1["round"]) / 1024.0
        notes.append("Memory: after %d toggles the resident size grew by %.0f MiB; with "
                     "MALLOC_ARENA_MAX=1 (one C-library malloc arena for all threads) the same "
                     "toggles grew it by %.1f MiB. %s"
                     % (toggles, grew, grew1,
                        "So the growth is memory the C library keeps in the arenas of the "
                        "threads that each new Direct3D device starts, not memory the "
                        "program fails to free." if grew1 < max(2.0, grew / 10) else
                        "The growth remains with one arena too."))
    return notes


def markdown(rows, header, notes):
    lines = ["| Measure | Result | Baseline | Result against baseline |",
             "|---|---|---|---|"]
    lines += ["| %s | %s | %s | %s |" % r for r in rows]
    tail = [""] + ["- %s" % n for n in notes] if notes else []
    return "\n".join(header + [""] + lines + tail) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--md", default=str(REPO / "docs" / "benchmarks.md"))
    parser.add_argument("--exe", default=os.environ.get("MARROWLIGHT_EXE",
                                                        str(tour.DEFAULT_EXE)))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--toggles", type=int, default=200)
    parser.add_argument("--fps-seconds", type=float, default=4.5,
                        help="seconds of fps trace to cover in each configuration")
    parser.add_argument("--no-arena-check", dest="arena_check", action="store_false",
                        help="skip the second memory run with MALLOC_ARENA_MAX=1")
    args = parser.parse_args(argv)
    if args.toggles < 8 or args.toggles % 4:
        parser.error("--toggles must be a multiple of 4, at least 8")
    tour.end_on_sigterm()

    def say(msg):
        print("bench: %s" % msg, flush=True)

    if not os.path.isfile(args.exe):
        say("no program at %s" % args.exe)
        return 2
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="marrowlight-bench-")
    try:
        template = tour.template_prefix(say)

        def workdir(name):
            path = os.path.join(scratch, name)
            os.makedirs(path)
            return path

        a = run_frame_rates(args.exe, template, workdir("A"), say, args.fps_seconds)
        b = [run_latencies(args.exe, template, workdir("B%d" % i), say, i)
             for i in range(1, args.runs + 1)]
        c = run_memory(args.exe, template, workdir("C"), say, args.toggles)
        # The same with one malloc arena: tells memory kept by the C library
        # for the threads each Direct3D device starts from memory never freed.
        c1 = run_memory(args.exe, template, workdir("C1"), say, args.toggles,
                        env={"MALLOC_ARENA_MAX": "1"}) if args.arena_check else None
        empty = empty_exe_size(scratch)
    except (TourError, HarnessError) as e:
        say("FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    rows = build_rows(a, b, c, c1, os.path.getsize(args.exe), empty, args.runs, args.toggles)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    header = [
        "# Benchmarks",
        "",
        "Measured by `./scripts/bench.sh` on %s." % stamp,
        "",
        "Machine: %s." % machine(),
        "",
        "The program runs under Wine on a private Xvfb with a 1024x768 Wine desktop. Frame rates "
        "come from Wine's fps trace (`WINEDEBUG=+fps`: `wglSwapBuffers` for OpenGL, wined3d's "
        "present for Direct3D), averaged over %.1f s or more of complete trace intervals. "
        "CPU time is utime + stime from `/proc/PID/stat` of the Linux process running the exe, "
        "over the same period. Times are measured from outside: from the key press sent through "
        "XTest to the first moment the X server shows the new window with the scene drawn; "
        "start-up runs from launching `wine` to the question box being on screen. Each of the "
        "%d timing runs starts on a fresh copy of the prefix. The toggles alternate F1 and F2."
        % (args.fps_seconds, args.runs),
    ]
    text = markdown(rows, header, build_notes(a, c, c1, args.toggles))
    print()
    print(text)
    os.makedirs(os.path.dirname(os.path.abspath(args.md)), exist_ok=True)
    with open(args.md, "w") as f:
        f.write(text)
    say("table written to %s; bench took %.0f s"
        % (os.path.relpath(args.md), time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
