#!/usr/bin/python3
"""Measures the Windows build of Marrowlight under Wine on private virtual
displays and prints one table, each figure beside a baseline measured in the
same run; writes it as Markdown into the section of this system in
docs/benchmarks.md (the other systems' sections are kept).

    scripts/bench.py [--md docs/benchmarks.md] [--runs 5] [--toggles 1000]

The baselines are the program's own cap and two minimal programs of
tools/baselines/, built here with the program's compiler and options: `scene`
draws the same scene with the same pacing; `recreate` only releases and
makes again the window and its back end. Runs, each on its own private Xvfb
and prefix copy (see scripts/tour.py):
  A  the program's frame rate and CPU time in each of the four
     configurations, then its CPU time while minimised; the same of `scene`
     in each configuration;
  B  (--runs times, in turn) the program's start-up, answer to first frame
     and its four toggles F1, F2, F1, F2, and `recreate` making the same four
     transitions, each timed from outside: from the key press sent through
     XTest to the first picture of the new window with the scene drawn;
  C  VmRSS of the program after start, after 4 toggles and after --toggles
     toggles, and of `recreate` after as many re-creations, also with
     MALLOC_ARENA_MAX=1; these runs go side by side, as timing does not
     matter to them.
"""

import argparse
import concurrent.futures
import datetime
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))

from winehost import (Session, WaitAborted, baselines, process, template_prefix,  # noqa: E402
                      traces, wine, wait_until)
from winehost.marrowlight import (CONFIGS, DEFAULT_EXE, DESKTOP, FRAME_CAP,  # noqa: E402
                                  QUESTION_TITLE, START, STEP_TIMEOUT, Watched, WatchError,
                                  end_on_sigterm, now)

BASELINE_DIR = REPO / "build" / "baselines"
RATE_KEYS = ("F2", "F1", "F2", "F1")    # through CONFIGS and back to the start
TOGGLE_KEYS = ("F1", "F2", "F1", "F2")  # the timed toggles; recreate alternate alternate
ONE_ARENA = {"MALLOC_ARENA_MAX": "1"}
FAST_POLL = 0.002
MINIMISED_SECONDS = 3.0
SETTLE_SECONDS = 0.5
NOTEPAD_NAMES = ("Блокнот", "Notepad")


class Stopped(Exception):
    """The bench is ending (a failure elsewhere, or SIGTERM)."""


# --------------------------------------------------------------------------
# Process figures over a period


class Usage:
    """CPU seconds per second of some processes from now on, and the busiest
    thread of the first."""

    def __init__(self, pids):
        self.pids = [p for p in pids if p]
        self.start = {p: process.cpu_seconds(p) for p in self.pids}
        self.threads = process.thread_times(self.pids[0])
        self.t0 = now()

    def per_second(self):
        t = now() - self.t0
        return {p: (process.cpu_seconds(p) - self.start[p]) / t for p in self.pids}

    def busiest_thread(self):
        """(CPU seconds per second, name) of the first process's busiest thread."""
        t = now() - self.t0
        later = process.thread_times(self.pids[0])
        busy = [((cpu - self.threads[tid][1]) / t, name)
                for tid, (name, cpu) in later.items() if tid in self.threads]
        return max(busy) if busy else (0.0, "?")


def measure_rate(watched, config, seconds):
    """(fps, seconds covered, CPU s/s, busiest thread) of a run from now on."""
    pid = watched.run.program_pid()
    usage = Usage([pid])
    fps, covered = watched.frame_rate(config.api, config.label, now(), seconds,
                                      timeout=seconds + 8)
    return fps, covered, usage.per_second()[pid], usage.busiest_thread()


def resident(run):
    return process.steady_resident_kib(run.program_pid())


# --------------------------------------------------------------------------
# Driving the program and the minimal programs


def start_windowed(s, exe, env=None):
    """Launches the program and answers No; (Watched, window, start-up seconds,
    answer-to-first-frame seconds)."""
    launched = now()
    run = s.launch(exe, channels=traces.FPS_CHANNELS, env=env)
    watched = Watched(s, run)

    def question():
        if not run.running():
            raise WaitAborted("the program ended (exit code %s) before its question"
                              % run.exit_code())
        assert s.x.find(QUESTION_TITLE), "no window %r yet" % QUESTION_TITLE
        return now()

    shown = wait_until(question, STEP_TIMEOUT, interval=FAST_POLL, what="the question box")
    box = run.wait_box(QUESTION_TITLE, timeout=STEP_TIMEOUT)
    s.key(box.window, "Tab")
    answered = press(s, box.window, "space")
    wid, _, drawn = watched.wait_config(START, interval=FAST_POLL)
    return watched, wid, shown - launched, drawn - answered


def press(s, wid, key):
    """Presses and releases a key in a window; the time of the press."""
    s.focus(wid)
    s.x.press(key)
    pressed = now()
    s.x.release(key)
    return pressed


def toggle(watched, wid, config, key):
    """F1 or F2 in the program; (new window, new config, seconds to the new scene)."""
    pressed = press(watched.session, wid, key)
    new = config.after(key)
    new_wid, _, drawn = watched.wait_config(new, old=wid, interval=FAST_POLL)
    return new_wid, new, drawn - pressed


def recreate_step(watched, wid, config, n, key):
    """Space in `recreate ... every 1`: its n-th re-creation, to the configuration
    that `key` leads to in the program; (new window, new config, seconds)."""
    pressed = press(watched.session, wid, "space")
    new = config.after(key)
    new_wid, _, drawn = watched.wait_drawn(baselines.recreate_caption(new.api, n),
                                           new.fullscreen, old=wid, interval=FAST_POLL)
    return new_wid, new, drawn - pressed


def end_with_escape(watched, wid):
    watched.session.key(wid, "Escape")
    return watched.run.wait_exit(STEP_TIMEOUT)


def transition(config, key):
    return "%s %s → %s" % (key, config.label, config.after(key).label)


# --------------------------------------------------------------------------
# Runs


def minimise(s, watched, wid):
    """Minimises the program's window from outside: a click on the minimise
    button of the frame Wine draws (there is no window manager), then another
    program takes the activation, which is when Wine tells the minimised
    window that it is inactive. None, or the reason it failed."""
    x, y, w, _ = s.x.geometry(wid)
    if w < 200:
        return "window not found"
    s.x.click(x + w - 48, y + 12)
    try:
        wait_until(lambda: not s.x.viewable(wid) or s.x.geometry(wid)[2] < 200, 5,
                   what="the window to be minimised")
        s.launch("notepad")
        wait_until(lambda: any(n.endswith(NOTEPAD_NAMES) for n in s.x.names().values()), 20,
                   what="notepad's window")
    except WaitAborted:
        raise
    except AssertionError as e:
        return str(e)
    return None


def run_program_rates(exe, template, workdir, say, seconds):
    """A: the program's frame rate and CPU in each configuration, then minimised."""
    out = {"configs": [], "minimised": None}
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        watched, wid, _, _ = start_windowed(s, exe)
        config = START
        for key in RATE_KEYS:
            fps, covered, cpu, busiest = measure_rate(watched, config, seconds)
            out["configs"].append((config, fps, covered, cpu, busiest))
            say("A  %-20s %5.1f fps over %.1f s, CPU %.3f s/s (busiest thread %s %.3f s/s)"
                % (config.label, fps, covered, cpu, busiest[1], busiest[0]))
            wid, config, _ = toggle(watched, wid, config, key)
        # Back in windowed OpenGL, which has a frame to click on.
        failed = minimise(s, watched, wid)
        if failed:
            out["minimised"] = failed
            say("A  minimised: %s" % failed)
            return out
        time.sleep(SETTLE_SECONDS)  # let the second program settle before measuring
        pid = watched.run.program_pid()
        server = process.wineserver_pid(s.prefix.path)
        since, usage = now(), Usage([pid, server])
        time.sleep(MINIMISED_SECONDS)  # the measurement period itself
        cpu = usage.per_second()
        frames = [t for t in traces.fps_lines(watched.run.trace())
                  if float(t.split(":", 1)[0]) > since]
        out["minimised"] = (cpu[pid], cpu.get(server), len(frames))
        say("A  minimised: CPU %.3f s/s (wineserver %.3f s/s), fps lines while minimised: %d"
            % (cpu[pid], cpu.get(server) or 0, len(frames)))
    return out


def run_scene_rates(scene_exe, template, workdir, say, seconds):
    """A: the minimal scene's frame rate and CPU in each configuration."""
    out = {}
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        for config in CONFIGS:
            run = s.launch(scene_exe, (config.api, config.mode), channels=traces.FPS_CHANNELS)
            watched = Watched(s, run)
            wid, _, _ = watched.wait_drawn(baselines.scene_caption(config.api), config.fullscreen)
            out[config.name] = measure_rate(watched, config, seconds)
            fps, covered, cpu, busiest = out[config.name]
            say("A  %-20s %5.1f fps over %.1f s, CPU %.3f s/s (minimal scene; busiest thread "
                "%s %.3f s/s)" % (config.label, fps, covered, cpu, busiest[1], busiest[0]))
            end_with_escape(watched, wid)
    return out


def run_program_times(exe, template, workdir, say, index):
    """B: start-up, answer to first frame and the four toggles of the program."""
    times = {}
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        watched, wid, times["startup"], times["first_frame"] = start_windowed(s, exe)
        config = START
        for key in TOGGLE_KEYS:
            label = transition(config, key)
            wid, config, times[label] = toggle(watched, wid, config, key)
        watched.quit(wid)
    say("B%d start-up %.0f ms, first frame %.0f ms, toggles %s"
        % (index, times["startup"] * 1000, times["first_frame"] * 1000,
           ", ".join("%.0f" % (v * 1000) for k, v in times.items() if k.startswith("F"))))
    return times


def run_recreate_times(recreate_exe, template, workdir, say, index):
    """B: `recreate` making the same four transitions, one Space press each."""
    times = {}
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        args = baselines.recreate_args("alternate", "alternate", len(TOGGLE_KEYS), every=1)
        watched = Watched(s, s.launch(recreate_exe, args))
        wid, _, _ = watched.wait_drawn(baselines.recreate_caption(START.api, 0), False)
        config = START
        for n, key in enumerate(TOGGLE_KEYS, 1):
            baselines.wait_recreated(watched.run, n - 1)
            label = transition(config, key)
            wid, config, times[label] = recreate_step(watched, wid, config, n, key)
        end_with_escape(watched, wid)
    say("B%d recreate %s" % (index, ", ".join("%.0f" % (v * 1000) for v in times.values())))
    return times


def run_program_memory(exe, template, workdir, say, toggles, stop, env=None):
    """C: the program's VmRSS after start, after 4 toggles and after `toggles`."""
    rss, started = {}, time.monotonic()
    with Session(template, workdir, desktop=DESKTOP, boxes=False, env=env) as s:
        watched, wid, _, _ = start_windowed(s, exe)
        rss["start"] = resident(watched.run)
        config = START
        for i in range(toggles):
            if stop.is_set():
                raise Stopped()
            wid, config, _ = toggle(watched, wid, config, TOGGLE_KEYS[i % 2])
            if i == 3:
                rss["round"] = resident(watched.run)
        if config.name != START.name:
            raise WatchError("after %d toggles the program is in %s" % (toggles, config.label))
        rss["end"] = resident(watched.run)
        watched.quit(wid)
    rss["seconds"] = time.monotonic() - started
    say("C  program %sVmRSS %d KiB after start, %d KiB after 4 toggles, %d KiB after %d (%.0f s)"
        % (arena_label(env), rss["start"], rss["round"], rss["end"], toggles, rss["seconds"]))
    return rss


def run_recreate_memory(recreate_exe, template, workdir, say, count, stop, env=None):
    """C: `recreate`'s VmRSS after its first window, after 4 and after `count`
    re-creations through the same four configurations."""
    rss, started = {}, time.monotonic()
    marks = {0: "start", 4: "round", count: "end"}
    with Session(template, workdir, desktop=DESKTOP, boxes=False, env=env) as s:
        run = s.launch(recreate_exe, baselines.recreate_args("alternate", "alternate", count,
                                                             every=4))
        n = 0
        while True:
            if stop.is_set():
                raise Stopped()
            baselines.wait_recreated(run, n, timeout=30 + 2.0 * 4)
            if n in marks:
                rss[marks[n]] = resident(run)
            wid = s.x.wait_window(baselines.recreate_caption(START.api, n))
            if n == count:
                break
            press(s, wid, "space")
            n += 4  # four re-creations, F1 F2 F1 F2, end where they began
        end_with_escape(Watched(s, run), wid)
    rss["seconds"] = time.monotonic() - started
    say("C  recreate %sVmRSS %d KiB after the first window, %d KiB after 4, %d KiB after %d "
        "(%.0f s)" % (arena_label(env), rss["start"], rss["round"], rss["end"], count,
                      rss["seconds"]))
    return rss


def arena_label(env):
    return "".join("%s=%s " % kv for kv in (env or {}).items())


def run_memory(exe, recreate_exe, template, workdir, say, toggles, arena_check):
    """C: the memory runs side by side; {(who, env name): rss}."""
    jobs = [("program", "", run_program_memory, exe, None),
            ("recreate", "", run_recreate_memory, recreate_exe, None)]
    if arena_check:
        jobs += [("program", "one arena", run_program_memory, exe, ONE_ARENA),
                 ("recreate", "one arena", run_recreate_memory, recreate_exe, ONE_ARENA)]
    stop = threading.Event()
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        futures = {(who, arena): pool.submit(fn, target, template,
                                             workdir("C-%s-%s" % (who, arena or "default")),
                                             say, toggles, stop, env)
                   for who, arena, fn, target, env in jobs}
        try:
            return {key: f.result() for key, f in futures.items()}
        finally:
            stop.set()


def empty_exe_size(workdir):
    """Size of a WinMain that returns 0, built by the same compiler with the
    program's release options."""
    src = os.path.join(workdir, "empty.cpp")
    exe = os.path.join(workdir, "empty.exe")
    with open(src, "w") as f:
        f.write("#include <windows.h>\nint WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)"
                " { return 0; }\n")
    res = subprocess.run([baselines.COMPILER, *baselines.OPTIONS, "-o", exe, src],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return os.path.getsize(exe) if res.returncode == 0 else None


# --------------------------------------------------------------------------
# The table


def system_name():
    """PRETTY_NAME of /etc/os-release."""
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return platform.system()


def machine():
    model = platform.processor() or platform.machine()
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) // (1024 * 1024)
    return "%s, %d CPUs, %d GiB RAM, Linux %s, Mesa llvmpipe on Xvfb" % (
        model, os.cpu_count(), mem, platform.release())


def ms(seconds):
    return "%.0f ms" % (seconds * 1000)


def mib(kib):
    return "%.1f MiB" % (kib / 1024.0)


def ratio(a, b):
    return "%.2f ×" % (a / b) if b else "n/a"


def median(runs, key):
    return statistics.median(t[key] for t in runs)


def rate_rows(a, scene):
    rows = []
    for config, fps, _, _, _ in a["configs"]:
        base = scene[config.name][0]
        rows.append(("Frame rate, %s" % config.label, "%.1f fps" % fps,
                     "minimal scene %.1f fps; cap %.1f fps" % (base, FRAME_CAP),
                     "%s the scene; %.0f %% of the cap" % (ratio(fps, base),
                                                           100 * fps / FRAME_CAP)))
    for config, _, _, cpu, (busy, thread) in a["configs"]:
        base, (base_busy, base_thread) = scene[config.name][2], scene[config.name][3]
        rows.append(("CPU time, %s at the cap" % config.label, "%.3f s/s" % cpu,
                     "minimal scene %.3f s/s" % base,
                     "%s; busiest thread %s %.3f s/s (scene: %s %.3f s/s)"
                     % (ratio(cpu, base), thread, busy, base_thread, base_busy)))
    m = a["minimised"]
    if isinstance(m, tuple):
        cpu, server, lines = m
        rows.append(("CPU time, minimised (OpenGL windowed)", "%.3f s/s" % cpu,
                     "1 s/s (one core busy)", "%.0f %%; wineserver %.3f s/s more; %s" % (
                         100 * cpu, server or 0,
                         "no frames drawn" if lines == 0 else "%d fps trace lines" % lines)))
    else:
        rows.append(("CPU time, minimised", "not measured: %s" % m, "", ""))
    return rows


def time_rows(b, r, runs):
    startup = median(b, "startup")
    first = median(b, "first_frame")
    rows = [("Start-up: launch to question box (median of %d)" % runs, ms(startup), "", ""),
            ("Answer No to first frame, OpenGL windowed (median of %d)" % runs, ms(first),
             "start-up %s" % ms(startup), "%.2f × start-up" % (first / startup))]
    for label in r[0]:
        value, base = median(b, label), median(r, label)
        rows.append(("Toggle %s (median of %d)" % (label, runs), ms(value),
                     "bare re-creation %s" % ms(base), ratio(value, base)))
    return rows


def memory_rows(c, toggles):
    rows = []
    for arena, note in (("", ""), ("one arena", ", MALLOC_ARENA_MAX=1")):
        if ("program", arena) not in c:
            continue
        p, q = c[("program", arena)], c[("recreate", arena)]
        if not arena:
            rows.append(("VmRSS after start (OpenGL windowed)", mib(p["start"]),
                         "bare first window %s" % mib(q["start"]), ratio(p["start"], q["start"])))
        grew, base = p["end"] - p["round"], q["end"] - q["round"]
        rows.append(("VmRSS growth from toggle 4 to %d%s" % (toggles, note),
                     "%+.1f MiB (%s → %s)" % (grew / 1024.0, mib(p["round"]), mib(p["end"])),
                     "bare loop, re-creations 4 to %d: %+.1f MiB" % (toggles, base / 1024.0),
                     "%s; %+.1f KiB per toggle against %+.1f"
                     % (ratio(grew, base) if base > 1024 else "baseline under 1 MiB",
                        grew / (toggles - 4.0), base / (toggles - 4.0))))
    return rows


def size_row(exe, empty):
    size = os.path.getsize(exe)
    return [("Size of build/windows/marrowlight.exe", "%.1f KiB" % (size / 1024.0),
             "empty WinMain, same compiler and options: %s"
             % ("%.1f KiB" % (empty / 1024.0) if empty else "could not build"),
             ratio(size, empty) if empty else "")]


def similar(a, b, within=0.2):
    """True when a and b differ by less than `within` of b."""
    return b > 0 and abs(a / b - 1) < within


def cpu_note(a, scene):
    """How much more CPU Direct3D takes than OpenGL, in the program and bare."""
    cpu = {config.name: (value, busy) for config, _, _, value, busy in a["configs"]}
    gl = max(cpu[c.name][0] for c in CONFIGS if c.api == "opengl")
    d3d, (busy, thread) = max(cpu[c.name] for c in CONFIGS if c.api == "direct3d")
    scene_gl = max(scene[c.name][2] for c in CONFIGS if c.api == "opengl")
    scene_d3d = max(scene[c.name][2] for c in CONFIGS if c.api == "direct3d")
    text = ("At the cap Direct3D costs %.1f times the CPU time of OpenGL in the program and "
            "%.1f times in the minimal scene" % (d3d / gl, scene_d3d / scene_gl))
    if similar(d3d / gl, scene_d3d / scene_gl):
        text += ": the extra cost is Wine's Direct3D, not the program's"
    return text + ". With Direct3D the busiest thread is %s%s, %.2f s/s." % (
        thread, " (Wine's Direct3D command stream)" if thread == "wined3d_cs" else "", busy)


def minimised_note(m):
    if not isinstance(m, tuple):
        return "Minimised: not measured (%s)." % m
    cpu, server, lines = m[0], m[1] or 0, m[2]
    return ("Minimised: there is no window manager, so the window is minimised with a click on "
            "the minimise button of the frame Wine draws, and then a second program (notepad) "
            "is started, because Wine tells a minimised window that it is inactive only when "
            "another window takes the activation. %s The program then polls its messages "
            "without sleeping: %.2f s/s in the program and %.2f s/s in wineserver%s."
            % ("No frame was drawn while minimised." if lines == 0 else
               "Wine's fps trace still reported frames while minimised.", cpu, server,
               ", which answers each poll" if server >= 0.1 else ""))


def growth(rss):
    """MiB the resident size grew from the 4th toggle or re-creation to the last."""
    return (rss["end"] - rss["round"]) / 1024.0


def memory_note(c, toggles):
    grew, bare = growth(c[("program", "")]), growth(c[("recreate", "")])
    text = ("Memory: from toggle 4 to %d the resident size grew by %.0f MiB, the bare loop's "
            "by %.0f MiB over the same re-creations" % (toggles, grew, bare))
    if similar(grew, bare, 0.25):
        text += ", as much"
    elif grew > bare:
        text += ", %.0f MiB less than the program's" % (grew - bare)
    if ("program", "one arena") not in c:
        return text + "."
    grew1, bare1 = growth(c[("program", "one arena")]), growth(c[("recreate", "one arena")])
    text += ("; with MALLOC_ARENA_MAX=1 (one C-library malloc arena for all threads) by %.1f and "
             "%.1f MiB." % (grew1, bare1))
    if grew1 < grew / 10:
        text += (" So the growth is memory the C library keeps in the arenas of the threads "
                 "that each new Direct3D device starts, not memory the program fails to free.")
    return text


def notes(a, scene, c, toggles):
    """Short readings of the table, drawn from the measured figures."""
    return [cpu_note(a, scene), minimised_note(a["minimised"]), memory_note(c, toggles)]


def markdown_table(rows):
    lines = ["| Measure | Result | Baseline | Result against baseline |", "|---|---|---|---|"]
    return lines + ["| %s | %s | %s | %s |" % r for r in rows]


# --------------------------------------------------------------------------
# docs/benchmarks.md: one section per system


INTRO = """# Benchmarks

Measured by `./scripts/bench.sh`, one section per system it ran on (each run
replaces the section of its own system). The program runs under Wine on a
private Xvfb with a 1024x768 Wine desktop, each run on a fresh copy of the
prefix. Every figure stands beside a baseline measured in the same run:
the 16 ms frame interval's cap, and two minimal programs built from
`tools/baselines/` with the program's compiler and options — `scene`, which
draws the same scene with the same pacing and nothing else, and `recreate`,
which only releases and makes again the same window and back end.

Frame rates come from Wine's fps trace (`WINEDEBUG=+fps`: `wglSwapBuffers`
for OpenGL, wined3d's present for Direct3D), averaged over complete trace
intervals; CPU time is utime + stime of the Linux process running the exe
over the same period. Times are measured from outside: from the key press
sent through XTest to the first picture the X server gives of the new window
with the scene drawn; the program's toggles alternate F1 and F2 from windowed
OpenGL, and `recreate` makes the same four transitions, one Space press each.
Start-up runs from launching `wine` to the question box being on screen.
Memory is VmRSS of the same process once three readings agree; the program
toggles F1, F2, F1, ... and `recreate` runs free through the same
configurations, stopping only to be read.
"""


def section(system, body_lines):
    return "## %s\n\n%s\n" % (system, "\n".join(body_lines).rstrip("\n"))


def sections_of(text):
    """{system: its section's text} of a benchmarks file."""
    out = {}
    for chunk in ("\n" + text).split("\n## ")[1:]:
        out[chunk.split("\n", 1)[0].strip()] = "## " + chunk.rstrip("\n") + "\n"
    return out


def write_markdown(path, system, new_section):
    """Rewrites this system's section of the file, keeping the other systems'."""
    sections = {}
    if os.path.isfile(path):
        with open(path) as f:
            sections = sections_of(f.read())
    sections[system] = new_section
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w") as f:
        f.write(INTRO + "\n" + "\n".join(sections[k] for k in sorted(sections)))


# --------------------------------------------------------------------------


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--md", default=str(REPO / "docs" / "benchmarks.md"),
                        help="Markdown file whose section of this system is rewritten")
    parser.add_argument("--exe", default=os.environ.get("MARROWLIGHT_EXE",
                                                        str(DEFAULT_EXE)))
    parser.add_argument("--runs", type=int, default=5, help="timing runs of each program")
    parser.add_argument("--toggles", type=int, default=1000,
                        help="toggles (and bare re-creations) of the memory runs")
    parser.add_argument("--fps-seconds", type=float, default=4.5,
                        help="seconds of fps trace to cover in each configuration")
    parser.add_argument("--no-arena-check", dest="arena_check", action="store_false",
                        help="skip the memory runs with MALLOC_ARENA_MAX=1")
    args = parser.parse_args(argv)
    if args.toggles < 8 or args.toggles % 4:
        parser.error("--toggles must be a multiple of 4, at least 8")
    end_on_sigterm()

    def say(msg):
        print("bench: %s" % msg, flush=True)

    exe = os.path.abspath(args.exe)
    if not os.path.isfile(exe):
        say("no program at %s" % exe)
        return 2
    system, wine_version = system_name(), wine.version()
    say("on %s, %s" % (system, wine_version))
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="marrowlight-bench-")

    def workdir(name):
        path = os.path.join(scratch, name)
        os.makedirs(path)
        return path

    try:
        template = template_prefix(say=say)
        scene_exe = baselines.build("scene", BASELINE_DIR)
        recreate_exe = baselines.build("recreate", BASELINE_DIR)
        a = run_program_rates(exe, template, workdir("A"), say, args.fps_seconds)
        scene = run_scene_rates(scene_exe, template, workdir("A-scene"), say, args.fps_seconds)
        b, r = [], []
        for i in range(1, args.runs + 1):
            b.append(run_program_times(exe, template, workdir("B%d" % i), say, i))
            r.append(run_recreate_times(recreate_exe, template, workdir("R%d" % i), say, i))
        timed = time.monotonic() - started
        c = run_memory(exe, recreate_exe, template, workdir, say, args.toggles, args.arena_check)
        memory_seconds = time.monotonic() - started - timed
        empty = empty_exe_size(scratch)
    except (WatchError, AssertionError, Stopped) as e:
        say("FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    took = time.monotonic() - started
    rows = (rate_rows(a, scene) + time_rows(b, r, args.runs) + memory_rows(c, args.toggles)
            + size_row(exe, empty))
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    body = ["Measured on %s with %s; %s." % (stamp, wine_version, machine()),
            "The bench took %.0f s: %.0f s of frame rates and times, %.0f s of memory runs "
            "(%d toggles%s, side by side)." % (took, timed, memory_seconds, args.toggles,
                                                ", also with MALLOC_ARENA_MAX=1"
                                                if args.arena_check else ""),
            ""] + markdown_table(rows) + [""] + ["- %s" % n for n in notes(a, scene, c,
                                                                               args.toggles)]
    text = section(system, body)
    print()
    print(text)
    write_markdown(args.md, system, text)
    say("section %r written to %s; bench took %.0f s" % (system, os.path.relpath(args.md), took))
    return 0


if __name__ == "__main__":
    sys.exit(main())
