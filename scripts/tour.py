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

The mechanics are the winehost package's (tools/winehost); what the program
looks like from outside (captions, configurations) is here, shared with
scripts/bench.py.
"""

import argparse
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))

from winehost import Session, WaitAborted, WaitTimeout, template_prefix, traces, wait_until  # noqa: E402
from winehost.pictures import scene_visible  # noqa: E402

DEFAULT_EXE = REPO / "build" / "windows" / "marrowlight.exe"
DESKTOP = "1024x768"

QUESTION_TITLE = "Выбор режима окна"
CAPTIONS = {"opengl": "OpenGL: Marrowlight", "direct3d": "DirectX: Marrowlight"}
API_NAMES = {"opengl": "OpenGL", "direct3d": "Direct3D"}
FULLSCREEN_SIZE = (640, 480)
FRAME_CAP = 1000.0 / (1000 // 60)  # 16 ms frame interval: 62.5 frames per second

STEP_TIMEOUT = 20.0      # for the question, each window and the exit
FPS_TIMEOUT = 12.0       # for the fps trace to cover MEASURE_SECONDS
MEASURE_SECONDS = 1.4
POLL_INTERVAL = 0.1

now = traces.trace_clock


class TourError(Exception):
    """A step did not come (in time) or did not look right."""


def end_on_sigterm():
    """Turns SIGTERM into SystemExit so that every `finally` ends its processes."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))


# --------------------------------------------------------------------------
# Configurations


class Config:
    """One of the four: the API that draws and whether the window is fullscreen."""

    def __init__(self, api, fullscreen):
        self.api = api
        self.fullscreen = fullscreen

    @property
    def mode(self):
        return "fullscreen" if self.fullscreen else "windowed"

    @property
    def name(self):
        return "%s-%s" % (self.api, self.mode)

    @property
    def caption(self):
        return CAPTIONS[self.api]

    @property
    def label(self):
        return "%s %s" % (API_NAMES[self.api], self.mode)

    def after(self, key):
        """The configuration that F1 (fullscreen/windowed) or F2 (the API) leads to."""
        if key == "F1":
            return Config(self.api, not self.fullscreen)
        if key == "F2":
            return Config("direct3d" if self.api == "opengl" else "opengl", self.fullscreen)
        raise ValueError(key)


START = Config("opengl", False)
TOUR_KEYS = ("F2", "F1", "F2")  # windowed OpenGL, windowed D3D, fullscreen D3D, fullscreen OpenGL


# --------------------------------------------------------------------------
# A program running in a session, seen from outside


class Watched:
    """One run of the program (or of a minimal one) and what it shows."""

    def __init__(self, session, run):
        self.session = session
        self.run = run
        self.x = session.x

    def check_alive(self, what):
        """Ends a wait at once when the program showed a box or ended instead."""
        boxes = self.run.boxes()
        if len(boxes) > self.run.boxes_seen:
            raise WaitAborted("the program showed a message box instead of %s: %r"
                              % (what, boxes[self.run.boxes_seen].text))
        if not self.run.running():
            raise WaitAborted("the program ended (exit code %s) before %s"
                              % (self.run.exit_code(), what))

    def picture(self, wid, fullscreen, path=None):
        """Windowed: the program's window. Fullscreen: the whole Wine desktop."""
        target = self.session.desktop_window() if fullscreen else wid
        return self.x.screenshot(target, path)

    def wait_drawn(self, caption, fullscreen, old=None, timeout=STEP_TIMEOUT,
                   interval=POLL_INTERVAL, what=None):
        """Waits until a window with this caption (a new one, not `old`) is up
        and shows the scene, for fullscreen on the 640x480 desktop. Returns
        (window, picture, the trace-clock time the picture was taken)."""
        what = what or "the window %r" % caption

        def drawn():
            self.check_alive(what)
            ids = [w for w in self.x.find(caption) if w != old]
            assert ids, "no window; windows now: %r" % sorted(self.x.names().values())
            taken = now()
            img = self.picture(ids[0], fullscreen)
            if fullscreen:
                assert img.size == FULLSCREEN_SIZE, "desktop is %dx%d, not 640x480" % img.size
            assert scene_visible(img, fullscreen), "window up, scene not drawn"
            return ids[0], img, taken

        return wait_until(drawn, timeout, interval=interval, what=what)

    def wait_config(self, config, old=None, **options):
        """wait_drawn for the program's window of this configuration."""
        return self.wait_drawn(config.caption, config.fullscreen, old,
                               what="the %s window %r" % (config.label, config.caption),
                               **options)

    def frame_rate(self, api, label, since, seconds, timeout=FPS_TIMEOUT):
        """(fps, seconds covered) from Wine's fps trace since `since`, once it
        covers `seconds` (or whatever it covers after `timeout`)."""
        def covered():
            self.check_alive("the frame rate trace of %s" % label)
            fps, secs = traces.frame_rate(self.run.trace(), api, since, now())
            assert secs >= seconds, "%.1f s covered" % secs
            return fps, secs

        try:
            return wait_until(covered, timeout, interval=0.2, what="%.1f s of fps trace" % seconds)
        except WaitAborted:
            raise
        except WaitTimeout:
            fps, secs = traces.frame_rate(self.run.trace(), api, since, now())
        if fps is None:
            raise TourError("Wine's fps trace reported no %s frames for %s within %.0f s "
                            "(since %.3f; fps lines: %s)"
                            % ("wglSwapBuffers" if api == "opengl" else
                               "Direct3D (wined3d) present", label, timeout, since,
                               traces.fps_lines(self.run.trace())[-6:]))
        return fps, secs

    def quit(self, wid, timeout=STEP_TIMEOUT):
        """Holds Esc (the program reads it as it takes a message); the exit code."""
        self.session.hold(wid, "Escape")
        return self.run.wait_exit(timeout)


def start_program(session, exe, say, env=None):
    """Launches the program and answers its question with No; a Watched."""
    launched = now()
    run = session.launch(exe, channels=traces.FPS_CHANNELS, env=env)
    box = run.wait_box(QUESTION_TITLE, timeout=STEP_TIMEOUT)
    say("question %r shown after %.1f s; answering No (windowed)" % (box.text.text, now() - launched))
    run.answer(box, yes=False)
    return Watched(session, run)


# --------------------------------------------------------------------------
# The tour


def save_picture(watched, wid, config, out_dir):
    """Saves the configuration's picture as <out_dir>/<name>.png; its path."""
    path = os.path.join(out_dir, config.name + ".png")
    img = watched.picture(wid, config.fullscreen)
    if not scene_visible(img, config.fullscreen):
        raise TourError("the %s picture does not show the scene" % config.label)
    img.save(path, "PNG", optimize=True)
    return path


def tour(exe, out_dir, say, workdir, template):
    """Runs the tour; returns [(config, png path, fps)] and the exit code."""
    results = []
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        say("private display %s, Wine desktop %s, prefix copy in %s" % (s.display, DESKTOP, workdir))
        program = start_program(s, exe, say)
        config, wid = START, None
        for key in TOUR_KEYS + (None,):
            wid, _, _ = program.wait_config(config, old=wid)
            fps, _ = program.frame_rate(config.api, config.label, now(), MEASURE_SECONDS)
            path = save_picture(program, wid, config, out_dir)
            results.append((config, path, fps))
            say("%-20s %-22s %5.1f fps  -> %s"
                % (config.label, "%r" % config.caption, fps, os.path.relpath(path)))
            if key is None:
                break
            say("pressing %s" % key)
            s.key(wid, key)
            config = config.after(key)
        say("holding Esc")
        code = program.quit(wid)
        say("program ended, exit code %d" % code)
    return results, code


def print_table(results, code, started):
    print()
    print("%-20s %-12s %s" % ("configuration", "frame rate", "picture"))
    for config, path, fps in results:
        print("%-20s %5.1f fps    %s" % (config.label, fps, os.path.relpath(path)))
    print("frame rates: Wine's fps trace (wglSwapBuffers for OpenGL, wined3d present for "
          "Direct3D), cap %.1f fps" % FRAME_CAP)
    print("exit code: %d; tour took %.1f s" % (code, time.monotonic() - started))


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
        template = template_prefix(say=say)
        results, code = tour(os.path.abspath(args.exe), out_dir, say, workdir, template)
    except (TourError, AssertionError) as e:
        say("FAILED: %s" % e)
        return 1
    finally:
        if args.keep:
            say("scratch directory kept: %s" % workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    print_table(results, code, started)
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
