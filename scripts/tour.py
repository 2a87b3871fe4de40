#!/usr/bin/python3
"""Takes the Windows build of Marrowlight through its four configurations on a
private virtual display and saves a picture of each.

    scripts/tour.py [--out out/]       # the tour that run.sh makes without a DISPLAY
    scripts/tour.py --pictures docs/   # the same, writing the README pictures

The program runs under 32-bit Wine on a private Xvfb, in a private copy of a
Wine prefix whose desktop is a 1024x768 window (so the program's switch to
640x480 fullscreen works), with the Russian locale. The tour answers the
start-up question with No and then goes

    OpenGL windowed --F2--> Direct3D windowed --F1--> Direct3D fullscreen
    --F2--> OpenGL fullscreen --Esc--> exit

It saves each configuration as <dir>/<api>-<mode>.png (windowed: the program's
window with its frame; fullscreen: the 640x480 desktop), prints the frame rate
that Wine's fps trace reports for each and the program's exit code, and ends
every process it started. It exits non-zero with a message when a step does
not come within its time limit.

The helpers here are shared with scripts/bench.py.
"""

import argparse
import fcntl
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import winehost  # noqa: E402  (the end-to-end harness: Xvfb, prefixes, Wine runs)
from winehost import HarnessError, Scenario, WinePrefix, Xvfb  # noqa: E402

DEFAULT_EXE = REPO / "build" / "windows" / "marrowlight.exe"
TEMPLATE_DIR = REPO / "build" / "wine-template"
DESKTOP = "1024x768"

QUESTION_TITLE = "Выбор режима окна"
ERROR_TITLE = "Ошибка"
CAPTIONS = {"opengl": "OpenGL: Marrowlight", "direct3d": "DirectX: Marrowlight"}
API_NAMES = {"opengl": "OpenGL", "direct3d": "Direct3D"}
FULLSCREEN_SIZE = (640, 480)
FRAME_CAP = 1000.0 / (1000 // 60)  # 16 ms frame interval: 62.5 frames per second

WINDOW_TIMEOUT = 20.0
QUESTION_TIMEOUT = 20.0
EXIT_TIMEOUT = 20.0


class TourError(Exception):
    """A step did not come (in time) or did not look right."""


def now():
    """Seconds on the clock of Wine's +timestamp trace (CLOCK_MONOTONIC_RAW)."""
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW)


def end_on_sigterm():
    """Turns SIGTERM into SystemExit so that every `finally` ends its processes."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))


# --------------------------------------------------------------------------
# Configurations


class Config:
    def __init__(self, api, fullscreen):
        self.api = api
        self.fullscreen = fullscreen

    @property
    def name(self):
        return "%s-%s" % (self.api, "fullscreen" if self.fullscreen else "windowed")

    @property
    def caption(self):
        return CAPTIONS[self.api]

    @property
    def label(self):
        return "%s %s" % (API_NAMES[self.api], "fullscreen" if self.fullscreen else "windowed")

    def after(self, key):
        if key == "F1":
            return Config(self.api, not self.fullscreen)
        if key == "F2":
            return Config("direct3d" if self.api == "opengl" else "opengl", self.fullscreen)
        raise ValueError(key)


START = Config("opengl", False)
TOUR_KEYS = ("F2", "F1", "F2")  # windowed OpenGL, windowed D3D, fullscreen D3D, fullscreen OpenGL


# --------------------------------------------------------------------------
# Wine's fps trace
#
#   2403.054:0114:trace:fps:wglSwapBuffers @ approx 0.00fps, total 0.00fps
#   1802.229:0104:trace:fps:wined3d_cs_exec_present 00161190 @ approx 61.35fps
#
# Each line gives the rate since the previous line of the same counter (about
# every 1.5 s). wglSwapBuffers has one counter for the whole process (it counts
# Direct3D's own GL swaps too); wined3d keeps one per swap chain, which
# starts with the swap chain's first present.

_FPS_RE = re.compile(r"^\s*(\d+\.\d+):([0-9a-fA-F]+):trace:fps:(wglSwapBuffers|wined3d_cs_exec_present)"
                     r"(?: ([0-9a-fA-F]+))? @ approx ([0-9.]+)fps", re.M)


def fps_intervals(trace):
    """[(counter, start, end, fps)] for every complete interval of every counter;
    counter is "gl" or "d3d:<swap chain>"."""
    last, out = {}, []
    for m in _FPS_RE.finditer(trace):
        t = float(m.group(1))
        counter = "gl" if m.group(3) == "wglSwapBuffers" else "d3d:" + m.group(4)
        if counter in last:
            out.append((counter, last[counter], t, float(m.group(5))))
        last[counter] = t
    return out


def fps_lines(trace):
    return [m.group(0).strip() for m in _FPS_RE.finditer(trace)]


def first_present_times(trace):
    """Times of the first present of each wined3d swap chain."""
    seen, out = set(), []
    for m in _FPS_RE.finditer(trace):
        if m.group(3) == "wined3d_cs_exec_present" and m.group(4) not in seen:
            seen.add(m.group(4))
            out.append(float(m.group(1)))
    return out


def frame_rate(trace, api, start, end):
    """(frames per second, seconds covered) over the complete intervals of the
    api's counter that lie within [start, end]; (None, 0) when there is none."""
    kind = "gl" if api == "opengl" else "d3d:"
    frames = seconds = 0.0
    for counter, a, b, fps in fps_intervals(trace):
        if counter.startswith(kind) and a >= start and b <= end:
            frames += fps * (b - a)
            seconds += b - a
    return (frames / seconds if seconds else None), seconds


# --------------------------------------------------------------------------
# Pictures


def scene_visible(img, fullscreen):
    """True when the picture shows the coloured shapes on black: a good share
    of black and of strongly coloured pixels inside the client area."""
    w, h = img.size
    # A window's frame and title bar are drawn by Wine; look inside them.
    box = (0, 0, w, h) if fullscreen else (8, 30, w - 8, h - 8)
    inner = img.crop(box).resize(((box[2] - box[0]) // 4, (box[3] - box[1]) // 4))
    pixels = list(inner.getdata())
    black = sum(1 for p in pixels if max(p) < 24)
    coloured = sum(1 for p in pixels if max(p) - min(p) > 90)
    n = len(pixels)
    return black > n * 0.3 and n * 0.03 < coloured < n * 0.7


def save_png(img, path):
    img.save(path, "PNG", optimize=True)


# --------------------------------------------------------------------------
# The Wine session


def wine_version():
    res = subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=30)
    return res.stdout.strip()


def template_prefix(say=lambda msg: None):
    """A 32-bit Wine prefix kept under build/ (made once, about 15 s); every
    session runs on a copy of it. A lock keeps two tours from making it at
    the same time."""
    TEMPLATE_DIR.parent.mkdir(parents=True, exist_ok=True)
    with open(str(TEMPLATE_DIR) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return _template_prefix(say)


def _template_prefix(say):
    prefix_dir = TEMPLATE_DIR / "prefix"
    stamp = TEMPLATE_DIR / "wine-version"
    version = wine_version()
    if (prefix_dir / "user.reg").is_file() and stamp.is_file() \
            and stamp.read_text().strip() == version:
        return WinePrefix(str(prefix_dir))
    say("making a Wine prefix under %s (once)" % TEMPLATE_DIR.relative_to(REPO))
    started = time.monotonic()
    shutil.rmtree(TEMPLATE_DIR, ignore_errors=True)
    TEMPLATE_DIR.mkdir()
    fresh = TEMPLATE_DIR / "prefix.new"
    x = Xvfb(log_dir=str(TEMPLATE_DIR)).start()
    try:
        WinePrefix.create(str(fresh), x.display)
    finally:
        WinePrefix(str(fresh)).kill_server()
        x.stop()
    fresh.rename(prefix_dir)
    stamp.write_text(version + "\n")
    say("Wine prefix made in %.1f s" % (time.monotonic() - started))
    return WinePrefix(str(prefix_dir))


def poll_until(predicate, timeout, what):
    try:
        return winehost.poll(predicate, timeout, what=what)
    except HarnessError as e:
        raise TourError(str(e)) from None


def read_proc_stat(pid):
    """(utime + stime in seconds, VmRSS in KiB) of a Linux process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    rss = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return cpu, rss


class Session:
    """One private display and prefix copy with the program running on it.
    Use as a context manager: leaving it ends every process it started."""

    def __init__(self, exe, template, workdir, channels=("+timestamp", "+fps"), env=None):
        self.exe = str(exe)
        self.channels = tuple(channels)
        self.env = dict(env or {})
        self.scenario = Scenario(template, str(workdir), virtual_desktop=DESKTOP)
        self.run = None
        self.launched_at = None
        self._pid = None

    def __enter__(self):
        self.scenario.open()
        return self

    def __exit__(self, *exc):
        self.scenario.close()

    @property
    def x(self):
        return self.scenario.x

    def launch(self):
        self.launched_at = now()
        self.run = self.scenario.launch(self.exe, channels=self.channels, env=self.env)
        return self.run

    def trace(self):
        return self.run.trace()

    def check_alive(self, what):
        boxes = self.run.box_texts()
        if len(boxes) > self.run.boxes_seen:
            raise TourError("the program showed a message box instead of %s: %r"
                            % (what, boxes[self.run.boxes_seen].text))
        if not self.run.running():
            raise TourError("the program ended (exit code %s) before %s"
                            % (self.run.proc.poll(), what))

    def wait_question(self, timeout=QUESTION_TIMEOUT):
        try:
            return self.run.wait_box(QUESTION_TITLE, timeout=timeout)
        except HarnessError as e:
            raise TourError("no start-up question: %s" % e) from None

    def answer(self, box, fullscreen):
        try:
            self.run.answer(box, yes=fullscreen)
        except HarnessError as e:
            raise TourError("answering the question: %s" % e) from None

    def program_pid(self):
        """The Linux process of the Windows program. The wine launcher execs
        into the loader and preloader, so normally it keeps the launcher's
        pid; otherwise it is the descendant running the exe."""
        if self._pid is not None:
            return self._pid
        name = os.path.basename(self.exe)[:15]
        todo = [self.run.proc.pid]
        while todo:
            pid = todo.pop(0)
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == name:
                        self._pid = pid
                        return pid
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
        raise TourError("cannot find the process running %s" % name)

    def wineserver_pid(self):
        """The prefix's wineserver: its working directory is the server
        directory named after the prefix's device and inode."""
        st = os.stat(self.scenario.prefix.path)
        suffix = "/server-%x-%x" % (st.st_dev, st.st_ino)
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink("/proc/%s/cwd" % entry).endswith(suffix):
                        return int(entry)
                except OSError:
                    pass
        return None

    def desktop(self):
        return self.x.find_windows("Default - Wine desktop")

    def wait_config(self, config, old=None, timeout=WINDOW_TIMEOUT, shot=None):
        """Waits until the window of this configuration (a new one, not `old`)
        is up and shows the scene; for fullscreen also that the desktop took
        the 640x480 mode. Returns (window id, picture)."""
        what = "the %s window %r" % (config.label, config.caption)
        shot = shot or os.path.join(self.scenario.workdir, "poll.png")
        deadline = time.monotonic() + timeout
        state = "no window"
        while True:
            self.check_alive(what)
            ids = [w for w in self.x.find_windows(config.caption) if w != old]
            if ids:
                wid = ids[0]
                try:
                    img = self.picture(config, wid, shot)
                except (HarnessError, OSError, subprocess.SubprocessError) as e:
                    state = "window gone while looking at it (%s)" % str(e).splitlines()[0]
                    img = None
                if img is not None:
                    if config.fullscreen and img.size != FULLSCREEN_SIZE:
                        state = "desktop is %dx%d, not 640x480" % img.size
                    elif not scene_visible(img, config.fullscreen):
                        state = "window up, scene not drawn"
                    else:
                        return wid, img
            if time.monotonic() >= deadline:
                raise TourError("%s did not come within %.0f s (%s); windows now: %r"
                                % (what, timeout, state, sorted(self.x.window_names().values())))
            time.sleep(0.1)

    def picture(self, config, wid, path):
        """Windowed: the program's window. Fullscreen: the whole Wine desktop."""
        if config.fullscreen:
            desk = self.desktop()
            if not desk:
                raise TourError("the Wine desktop window is gone")
            return self.x.screenshot(path, desk[0])
        return self.x.screenshot(path, wid)

    def key(self, wid, key):
        self.x.key(wid, key)

    def quit(self, wid, timeout=EXIT_TIMEOUT):
        """Holds Esc (the program reads it as it takes a message) and returns
        the exit code."""
        self.x.hold_key(wid, "Escape")
        try:
            return self.run.wait_exit(timeout)
        except HarnessError as e:
            raise TourError("the program did not end after Esc: %s" % e) from None


# --------------------------------------------------------------------------
# The tour


def wait_frame_rate(session, config, since, min_seconds, timeout):
    """Polls Wine's trace until the counter of this configuration's API has
    covered min_seconds of complete intervals since `since`."""
    deadline = time.monotonic() + timeout
    while True:
        fps, covered = frame_rate(session.trace(), config.api, since, now())
        if covered >= min_seconds:
            return fps, covered
        if time.monotonic() >= deadline:
            return fps, covered
        session.check_alive("the frame rate trace of %s" % config.label)
        time.sleep(0.2)


def tour(exe, out_dir, say, workdir, template, measure_seconds=1.4):
    """Runs the tour; returns [(config, png path, fps)] and the exit code."""
    results = []
    with Session(exe, template, workdir) as s:
        say("private display %s, Wine desktop %s, prefix copy in %s"
            % (s.x.display, DESKTOP, workdir))
        s.launch()
        box = s.wait_question()
        say("question %r shown after %.1f s; answering No (windowed)"
            % (box.text.text, now() - s.launched_at))
        s.answer(box, fullscreen=False)

        config, wid = START, None
        for key in TOUR_KEYS + ("Escape",):
            wid, _ = s.wait_config(config, old=wid)
            drawn = now()
            fps, covered = wait_frame_rate(s, config, drawn, measure_seconds, timeout=12.0)
            if fps is None:
                raise TourError("Wine's fps trace reported no %s frames for %s within 12 s "
                                "(window drawn at %.3f; fps lines: %s)"
                                % ("wglSwapBuffers" if config.api == "opengl"
                                   else "Direct3D (wined3d) present", config.label, drawn,
                                   fps_lines(s.trace())[-6:]))
            path = os.path.join(out_dir, config.name + ".png")
            img = s.picture(config, wid, path + ".tmp.png")
            if not scene_visible(img, config.fullscreen):
                raise TourError("the %s picture does not show the scene" % config.label)
            save_png(img, path)
            os.unlink(path + ".tmp.png")
            results.append((config, path, fps))
            say("%-20s %-22s %5.1f fps  -> %s"
                % (config.label, "%r" % config.caption, fps, os.path.relpath(path)))
            if key == "Escape":
                break
            say("pressing %s" % key)
            s.key(wid, key)
            config = config.after(key)

        say("holding Esc")
        code = s.quit(wid)
        say("program ended, exit code %d" % code)
    return results, code


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--out", default=str(REPO / "out"),
                       help="directory for the four pictures (default out/)")
    where.add_argument("--pictures", metavar="DIR",
                       help="write the README pictures to DIR (e.g. docs/)")
    parser.add_argument("--exe", default=os.environ.get("MARROWLIGHT_EXE", str(DEFAULT_EXE)))
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args(argv)
    end_on_sigterm()

    out_dir = os.path.abspath(args.pictures or args.out)
    os.makedirs(out_dir, exist_ok=True)
    started = time.monotonic()

    def say(msg):
        print("tour: %s" % msg, flush=True)

    if not os.path.isfile(args.exe):
        say("no program at %s (build it with `cmake --preset windows && "
            "cmake --build --preset windows`)" % args.exe)
        return 2
    workdir = tempfile.mkdtemp(prefix="marrowlight-tour-")
    try:
        template = template_prefix(say)
        results, code = tour(args.exe, out_dir, say, workdir, template)
    except (TourError, HarnessError) as e:
        say("FAILED: %s" % e)
        return 1
    finally:
        if args.keep:
            say("scratch directory kept: %s" % workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)

    print()
    print("%-20s %-12s %s" % ("configuration", "frame rate", "picture"))
    for config, path, fps in results:
        print("%-20s %5.1f fps    %s" % (config.label, fps, os.path.relpath(path)))
    print("frame rates: Wine's fps trace (wglSwapBuffers for OpenGL, wined3d present for "
          "Direct3D), cap %.1f fps" % FRAME_CAP)
    print("exit code: %d; tour took %.1f s" % (code, time.monotonic() - started))
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
