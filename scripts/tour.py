#!/usr/bin/python3
"""Takes the Windows build of Marrowlight through its four configurations on a
private virtual display and saves a picture of each.

    scripts/tour.py [--out out/]       # the tour that run.sh makes without a DISPLAY
    scripts/tour.py --pictures docs/   # the same, writing the README pictures
    scripts/tour.py --keep             # keep the scratch folder after a tour that passed

The program runs under 32-bit Wine on a private Xvfb, in a private copy of a
Wine prefix whose desktop is a 1024x768 window (so the program's switch to
640x480 fullscreen works), with the Russian locale and the environment a user's start has
(winehost.userstart). The tour answers the
start-up question with No and then goes

    OpenGL windowed --F2--> Direct3D windowed --F1--> Direct3D fullscreen
    --F2--> OpenGL fullscreen --Esc--> exit

It saves each configuration as <dir>/<api>-<mode>.png (windowed: the program's
window with its frame; fullscreen: the 640x480 desktop), prints the frame rate
that Wine's fps trace reports for each and the program's exit code, and ends
every process it started.

Exit code: the program's, when the tour completed; 1 when a step of it
failed (the message says which, and the scratch folder with Wine's and
Xvfb's logs and a screenshot of the display is kept and named); 2 for a
wrong option.

The mechanics are the winehost package's (tools/winehost), what the program
looks like from outside (captions, configurations) and the watch of a run
of it in winehost.marrowlight; here are the tour's steps.
"""

import argparse
import os
import pathlib
import shutil
import sys
import tempfile
import time
import traceback

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))

try:
    from winehost import Session, template_prefix, userstart
    from winehost.marrowlight import (DESKTOP, FRAME_CAP, START, WatchError, end_on_sigterm,
                                      exe_path, now, start)
    from winehost.pictures import scene_visible
    from winehost.windowframe import frame_in_picture, glyph_faults
except ImportError as e:  # before set-up: --help and the option check still answer
    MISSING = e
else:
    MISSING = None

TOUR_KEYS = ("F2", "F1", "F2")  # windowed OpenGL, windowed D3D, fullscreen D3D, fullscreen OpenGL
MEASURE_SECONDS = 1.4
TOUR_FAILED = 1
FAILURE_PICTURE = "failure.png"


# --------------------------------------------------------------------------
# The tour


def save_picture(watched, wid, config, out_dir):
    """Saves the configuration's picture as <out_dir>/<name>.png; its path."""
    path = os.path.join(out_dir, config.name + ".png")
    img = watched.picture(wid, config.fullscreen)
    if not scene_visible(img, config.fullscreen):
        raise WatchError("the %s picture does not show the scene" % config.label)
    # A frame Wine drew without its own fonts (caption buttons 0, 1 and r) is no picture to keep.
    faults = [] if config.fullscreen else glyph_faults(img, frame_in_picture(img))
    if faults:
        raise WatchError("the %s picture's caption buttons are not drawn: %s"
                         % (config.label, "; ".join(faults)))
    # Written aside, then renamed: tours at once (several run.sh) each leave whole pictures.
    aside = "%s.%d.new" % (path, os.getpid())
    img.save(aside, "PNG", optimize=True)
    os.replace(aside, path)
    return path


def tour(exe, out_dir, say, workdir, template):
    """Runs the tour; returns [(config, png path, fps)] and the exit code."""
    with Session(template, workdir, desktop=DESKTOP, boxes=False,
                 env=userstart.memory_env()) as s:
        say("private display %s, Wine desktop %s, prefix copy in %s" % (s.display, DESKTOP, workdir))
        try:
            return steps(s, exe, say, out_dir)
        except BaseException:
            save_failure_picture(s)
            raise


def steps(s, exe, say, out_dir):
    """The tour's steps in an open session; the results and the exit code."""
    results = []
    program = start(s, exe, say=say)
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


def save_failure_picture(s):
    """Keeps what the display showed when a step failed, beside the logs."""
    try:
        s.x.screenshot(None, s.path(FAILURE_PICTURE))
    except Exception:  # the display itself may be what failed: the logs tell
        traceback.print_exc()


def print_table(results, code, started):
    print()
    print("%-20s %-12s %s" % ("configuration", "frame rate", "picture"))
    for config, path, fps in results:
        print("%-20s %5.1f fps    %s" % (config.label, fps, os.path.relpath(path)))
    print("frame rates: Wine's fps trace (wglSwapBuffers for OpenGL, wined3d's present or, "
          "with DXVK, Vulkan's for Direct3D), cap %.1f fps" % FRAME_CAP)
    print("exit code: %d; tour took %.1f s" % (code, time.monotonic() - started))


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--out", default=str(REPO / "out"),
                       help="directory for the four pictures (default out/)")
    where.add_argument("--pictures", metavar="DIR",
                       help="write the README pictures to DIR (e.g. docs/)")
    parser.add_argument("--exe", help="the program (default: $MARROWLIGHT_EXE, else "
                        "build/windows/marrowlight.exe)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the scratch folder also when the tour passes")
    # run.sh checks its arguments with this before its set-up and build.
    parser.add_argument("--check-options", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    if args.check_options:
        return 0

    def say(msg):
        print("tour: %s" % msg, flush=True)

    if MISSING is not None:
        say("%s: run ./scripts/setup.sh run first" % MISSING)
        return TOUR_FAILED
    end_on_sigterm()
    exe = os.path.abspath(args.exe or exe_path())
    if not os.path.isfile(exe):
        say("no program at %s (build it with `cmake --preset windows && "
            "cmake --build --preset windows`)" % exe)
        return TOUR_FAILED
    out_dir = os.path.abspath(args.pictures or args.out)
    os.makedirs(out_dir, exist_ok=True)
    started = time.monotonic()
    workdir = tempfile.mkdtemp(prefix="marrowlight-tour-")
    passed = False
    try:
        template = template_prefix(say=say)
        results, code = tour(exe, out_dir, say, workdir, template)
        passed = True
    except (WatchError, AssertionError) as e:
        say("FAILED: %s" % e)
        return TOUR_FAILED
    finally:
        if passed and not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            say("scratch folder kept (Wine's and Xvfb's logs, pictures): %s" % workdir)
    print_table(results, code, started)
    return code


if __name__ == "__main__":
    sys.exit(main())
