#!/usr/bin/python3
"""Measures the Windows build of Marrowlight under Wine on private virtual
displays and prints one table, each figure beside a baseline measured in the
same run; writes it as Markdown into the section of this system in
docs/benchmarks.md (its intro, the text above the sections, and the other
systems' sections are kept).

    scripts/bench.py [--md docs/benchmarks.md] [--runs 5] [--toggles 1000]

The baselines are the program's own cap and the minimal programs of
tools/baselines/, built here with the program's compiler and options: `scene`
draws the same scene with the same pacing; `recreate` only releases and
makes again the window and its back end; `question` shows the program's
start-up question alone; `empty` is a WinMain that returns.
Runs, each on its own private Xvfb and prefix copy (see scripts/tour.py):
  A  the program's frame rate and CPU time in each of the four
     configurations, then its CPU time while minimised; the same of `scene`
     in each configuration;
  B  (--runs times, in turn) the program's start-up, answer to first frame
     and its four toggles F1, F2, F1, F2, and `recreate` making the same four
     transitions, each timed from outside: from the key press sent through
     XTest to the first picture of the new window with the scene drawn; and
     `question`'s start-up, from its launch to its box on the screen;
  C  VmRSS of the program after start, after 4 toggles and after --toggles
     toggles, and of `recreate` after as many re-creations, also with
     MALLOC_ARENA_MAX=1; these runs go side by side, as timing does not
     matter to them.
Each measure is one entry of MEASURES: its run, its rows of the table and its notes.
"""

import argparse
import collections
import dataclasses
import datetime
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time
import types

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))

from winehost import (Session, baselines, benchpage, process, template_prefix,  # noqa: E402
                      traces, wine, windowframe)
from winehost.bareloop import BareLoop  # noqa: E402
from winehost.memory import ONE_ARENA, Curve, arena_label, compare, mib, reading  # noqa: E402
from winehost.marrowlight import (CONFIGS, DESKTOP, DESKTOP_SIZE, FRAME_CAP,  # noqa: E402
                                  START, STEP_TIMEOUT, Program, WatchError,
                                  exe_path, launch, now, start)
from winehost.stopping import Stop, Stopped, end_on_sigterm, run_parallel  # noqa: E402

BASELINE_DIR = REPO / "build" / "baselines"
RATE_KEYS = ("F2", "F1", "F2", "F1")    # through CONFIGS and back to the start
TOGGLE_KEYS = ("F1", "F2", "F1", "F2")  # the timed toggles; recreate alternate alternate
FAST_POLL = 0.002
MINIMISED_SECONDS = 3.0
SETTLE_SECONDS = 0.5
RECREATE_TIMEOUT = 30.0           # for one timed re-creation of recreate
MEMORY_STEP_TIMEOUT = 30 + 2.0 * 4  # for four untimed ones


# --------------------------------------------------------------------------
# What the runs give


@dataclasses.dataclass(frozen=True)
class Busiest:
    name: str
    cpu: float          # CPU seconds per second


@dataclasses.dataclass(frozen=True)
class Rate:
    """A frame rate and what it cost, in one configuration."""
    config: object
    fps: float
    covered: float      # seconds of fps trace it covers
    cpu: float          # CPU seconds per second of the program's process
    busiest: Busiest


@dataclasses.dataclass(frozen=True)
class Minimised:
    cpu: float
    server_cpu: float
    frame_lines: int    # fps trace lines while minimised


@dataclasses.dataclass
class ProgramRates:
    configs: list
    minimised: Minimised = None
    not_minimised: str = None   # why it could not be minimised


@dataclasses.dataclass(frozen=True)
class Times:
    """Seconds of one timing run: start-up and first frame (the program's
    only) and each toggle, by its transition's label."""
    toggles: dict
    startup: float = None
    first_frame: float = None


def measure_rate(program, config, seconds):
    """The Rate of a run from now on."""
    pid = program.run.program_pid()
    usage = process.Usage([pid])
    fps, covered = program.frame_rate(config.api, config.label, now(), seconds,
                                      timeout=seconds + 8)
    return Rate(config, fps, covered, usage.per_second()[pid], Busiest(*usage.busiest_thread()))


# --------------------------------------------------------------------------
# Driving the program and the minimal programs


def start_windowed(s, exe, env=None):
    """Launches the program and answers No; (Program, window, start-up seconds,
    answer-to-first-frame seconds)."""
    program = start(s, exe, env=env, interval=FAST_POLL)
    wid, _, drawn = program.wait_config(START, interval=FAST_POLL)
    return program, wid, program.question_shown - program.launched, drawn - program.answered


def transition(config, key):
    return "%s %s → %s" % (key, config.label, config.after(key).label)


def quit_with_escape(program, wid):
    program.session.key(wid, "Escape")
    return program.run.wait_exit(STEP_TIMEOUT)


# --------------------------------------------------------------------------
# Runs


def run_program_rates(exe, template, workdir, say, seconds):
    """A: the program's frame rate and CPU in each configuration, then minimised."""
    out = ProgramRates([])
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        program, wid, _, _ = start_windowed(s, exe)
        config = START
        for key in RATE_KEYS:
            rate = measure_rate(program, config, seconds)
            out.configs.append(rate)
            say("A  %-20s %5.1f fps over %.1f s, CPU %.3f s/s (busiest thread %s %.3f s/s)"
                % (config.label, rate.fps, rate.covered, rate.cpu, rate.busiest.name,
                   rate.busiest.cpu))
            wid, config, _ = program.toggle(wid, config, key, interval=FAST_POLL)
        # Back in windowed OpenGL, which has a frame to click on.
        failed = windowframe.minimise(s, wid, DESKTOP_SIZE)
        if failed:
            out.not_minimised = failed
            say("A  minimised: %s" % failed)
            return out
        time.sleep(SETTLE_SECONDS)  # let the second program settle before measuring
        pid = program.run.program_pid()
        server = process.wineserver_pid(s.prefix.path)
        since, usage = now(), process.Usage([pid, server])
        time.sleep(MINIMISED_SECONDS)  # the measurement period itself
        cpu = usage.per_second()
        frames = [t for t in traces.fps_lines(program.run.trace())
                  if float(t.split(":", 1)[0]) > since]
        out.minimised = Minimised(cpu[pid], cpu.get(server) or 0, len(frames))
        say("A  minimised: CPU %.3f s/s (wineserver %.3f s/s), fps lines while minimised: %d"
            % (cpu[pid], cpu.get(server) or 0, len(frames)))
    return out


def run_scene_rates(scene_exe, template, workdir, say, seconds):
    """A: the minimal scene's frame rate and CPU in each configuration."""
    out = {}
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        for config in CONFIGS:
            program = Program(s, s.launch(scene_exe, (config.api, config.mode),
                                          channels=traces.FPS_CHANNELS))
            wid, _, _ = program.wait_drawn(baselines.scene_caption(config.api), config.fullscreen)
            rate = out[config.name] = measure_rate(program, config, seconds)
            say("A  %-20s %5.1f fps over %.1f s, CPU %.3f s/s (minimal scene; busiest thread "
                "%s %.3f s/s)" % (config.label, rate.fps, rate.covered, rate.cpu,
                                  rate.busiest.name, rate.busiest.cpu))
            quit_with_escape(program, wid)
    return out


def run_program_times(exe, template, workdir, say, index):
    """B: start-up, answer to first frame and the four toggles of the program."""
    toggles = {}
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        program, wid, startup, first_frame = start_windowed(s, exe)
        config = START
        for key in TOGGLE_KEYS:
            label = transition(config, key)
            wid, config, toggles[label] = program.toggle(wid, config, key, interval=FAST_POLL)
        program.quit(wid)
    say("B%d start-up %.0f ms, first frame %.0f ms, toggles %s"
        % (index, startup * 1000, first_frame * 1000,
           ", ".join("%.0f" % (v * 1000) for v in toggles.values())))
    return Times(toggles, startup, first_frame)


def run_question_time(question_exe, template, workdir, say, index):
    """B: `question`'s start-up, measured as the program's is."""
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        program = launch(s, question_exe)
        program.wait_question(interval=FAST_POLL)
        program.answer(False)
        program.run.wait_exit(STEP_TIMEOUT)
    startup = program.question_shown - program.launched
    say("B%d question start-up %.0f ms" % (index, startup * 1000))
    return startup


def run_recreate_times(recreate_exe, template, workdir, say, index):
    """B: `recreate` making the same four transitions, one Space press each."""
    toggles = {}
    with Session(template, workdir, desktop=DESKTOP, boxes=False) as s:
        loop = BareLoop(s, recreate_exe, "alternate", "alternate", len(TOGGLE_KEYS), every=1)
        wid, _, _ = loop.wait_drawn(0, False)
        config = START
        for n, key in enumerate(TOGGLE_KEYS, 1):
            loop.wait(n - 1, RECREATE_TIMEOUT)
            label = transition(config, key)
            pressed = loop.next(wid)
            config = config.after(key)
            wid, _, drawn = loop.wait_drawn(n, config.fullscreen, old=wid, interval=FAST_POLL)
            toggles[label] = drawn - pressed
        loop.quit(wid)
    say("B%d recreate %s" % (index, ", ".join("%.0f" % (v * 1000) for v in toggles.values())))
    return Times(toggles)


def run_program_memory(exe, template, workdir, say, toggles, stop, env=None):
    """C: the program's Curve: after start, after 4 toggles and after `toggles`."""
    started = time.monotonic()
    with Session(template, workdir, desktop=DESKTOP, boxes=False, env=env) as s:
        program, wid, _, _ = start_windowed(s, exe)
        points = [reading(program.run.program_pid(), 0)]
        config = START
        for i in range(1, toggles + 1):
            stop.check()
            wid, config, _ = program.toggle(wid, config, TOGGLE_KEYS[(i - 1) % 2],
                                            interval=FAST_POLL)
            if i in (4, toggles):
                points.append(reading(program.run.program_pid(), i))
        if config != START:
            raise WatchError("after %d toggles the program is in %s" % (toggles, config.label))
        program.quit(wid)
    say("C  program, %s: VmRSS %d KiB after start, %d KiB after 4 toggles, %d KiB after %d "
        "(%.0f s)" % ((arena_label(env),) + tuple(p.resident_kib for p in points)
                      + (toggles, time.monotonic() - started)))
    return Curve("program", points)


def run_recreate_memory(recreate_exe, template, workdir, say, count, stop, env=None):
    """C: `recreate`'s VmRSS after its first window, after 4 and after `count`
    re-creations through the same four configurations."""
    started = time.monotonic()
    with Session(template, workdir, desktop=DESKTOP, boxes=False, env=env) as s:
        loop = BareLoop(s, recreate_exe, "alternate", "alternate", count, every=4, env=env,
                        stop=stop)
        # Four re-creations between stops, F1 F2 F1 F2: each stop is in the start's configuration.
        points = loop.run_through(read=lambda n: n in (0, 4, count), timeout=MEMORY_STEP_TIMEOUT)
    say("C  recreate, %s: VmRSS %d KiB after the first window, %d KiB after 4, %d KiB after %d "
        "(%.0f s)" % ((arena_label(env),) + tuple(p.resident_kib for p in points)
                      + (count, time.monotonic() - started)))
    return Curve("recreate", points)


def run_memory(exe, recreate_exe, template, workdir, say, toggles, arena_check):
    """C: the memory runs side by side; {(who, arena): memory.Curve}."""
    jobs = [("program", "", run_program_memory, exe, None),
            ("recreate", "", run_recreate_memory, recreate_exe, None)]
    if arena_check:
        jobs += [("program", "one arena", run_program_memory, exe, ONE_ARENA),
                 ("recreate", "one arena", run_recreate_memory, recreate_exe, ONE_ARENA)]
    stop = Stop()
    outcomes = run_parallel(
        {(who, arena): (lambda fn=fn, target=target, env=env, who=who, arena=arena: fn(
            target, template, workdir("C-%s-%s" % (who, arena or "default")), say, toggles,
            stop, env))
         for who, arena, fn, target, env in jobs}, stop, stop_on_failure=True)
    errors = [o.error for o in outcomes.values() if o.error is not None]
    if errors:  # the one that failed first, not those it stopped
        raise next((e for e in errors if not isinstance(e, Stopped)), errors[0])
    return {(who, arena): outcomes[(who, arena)].value for who, arena, _, _, _ in jobs}


def empty_exe_size():
    """Size of tools/baselines/empty.exe, or None when it did not build."""
    try:
        return os.path.getsize(baselines.build("empty", BASELINE_DIR))
    except baselines.BuildError:
        return None


# --------------------------------------------------------------------------
# The table: each measure a row of what was measured, its result, the
# baseline beside it and the one against the other


Row = collections.namedtuple("Row", "measure result baseline comparison")


def ms(seconds):
    return "%.0f ms" % (seconds * 1000)


def ratio(a, b):
    return "%.2f ×" % (a / b) if b else "n/a"


def frame_rate_rows(r):
    for rate in r.rates.configs:
        base = r.scene[rate.config.name].fps
        yield Row("Frame rate, %s" % rate.config.label, "%.1f fps" % rate.fps,
                  "minimal scene %.1f fps; cap %.1f fps" % (base, FRAME_CAP),
                  "%s the scene; %.0f %% of the cap" % (ratio(rate.fps, base),
                                                        100 * rate.fps / FRAME_CAP))


def cpu_rows(r):
    for rate in r.rates.configs:
        base = r.scene[rate.config.name]
        yield Row("CPU time, %s at the cap" % rate.config.label, "%.3f s/s" % rate.cpu,
                  "minimal scene %.3f s/s" % base.cpu,
                  "%s; busiest thread %s %.3f s/s (scene: %s %.3f s/s)"
                  % (ratio(rate.cpu, base.cpu), rate.busiest.name, rate.busiest.cpu,
                     base.busiest.name, base.busiest.cpu))


def minimised_rows(r):
    m = r.rates.minimised
    if m is None:
        yield Row("CPU time, minimised", "not measured: %s" % r.rates.not_minimised, "", "")
        return
    yield Row("CPU time, minimised (OpenGL windowed)", "%.3f s/s" % m.cpu,
              "1 s/s (one core busy)", "%.0f %%; wineserver %.3f s/s more; %s" % (
                  100 * m.cpu, m.server_cpu,
                  "no frames drawn" if m.frame_lines == 0 else
                  "%d fps trace lines" % m.frame_lines))


def median(times, pick):
    return statistics.median(pick(t) for t in times)


def time_rows(r):
    startup = median(r.times, lambda t: t.startup)
    first = median(r.times, lambda t: t.first_frame)
    bare_startup = statistics.median(r.question_times)
    yield Row("Start-up: launch to question box (median of %d)" % r.runs, ms(startup),
              "the box alone %s" % ms(bare_startup), ratio(startup, bare_startup))
    yield Row("Answer No to first frame, OpenGL windowed (median of %d)" % r.runs, ms(first),
              "start-up %s" % ms(startup), "%.2f × start-up" % (first / startup))
    for label in r.bare_times[0].toggles:
        value = median(r.times, lambda t: t.toggles[label])
        base = median(r.bare_times, lambda t: t.toggles[label])
        yield Row("Toggle %s (median of %d)" % (label, r.runs), ms(value),
                  "bare re-creation %s" % ms(base), ratio(value, base))


def memory_rows(r):
    for arena, note in (("", ""), ("one arena", ", MALLOC_ARENA_MAX=1")):
        if ("program", arena) not in r.memory:
            continue
        p, q = r.memory[("program", arena)], r.memory[("recreate", arena)]
        p_start, q_start = p.points[0].resident_kib, q.points[0].resident_kib
        if not arena:
            yield Row("VmRSS after start (OpenGL windowed)", mib(p_start),
                      "bare first window %s" % mib(q_start), ratio(p_start, q_start))
        grew, base = p.span(4).growth_kib, q.span(4).growth_kib
        yield Row("VmRSS growth from toggle 4 to %d%s" % (r.toggles, note),
                  "%+.1f MiB (%s → %s)" % (grew / 1024.0, mib(p.at(4).resident_kib),
                                          mib(p.points[-1].resident_kib)),
                  "bare loop, re-creations 4 to %d: %+.1f MiB" % (r.toggles, base / 1024.0),
                  "%s; %+.1f KiB per toggle against %+.1f"
                  % (ratio(grew, base) if base > 1024 else "baseline under 1 MiB",
                     grew / (r.toggles - 4.0), base / (r.toggles - 4.0)))


def size_rows(r):
    size = os.path.getsize(r.exe)
    yield Row("Size of build/windows/marrowlight.exe", "%.1f KiB" % (size / 1024.0),
              "empty WinMain, same compiler and options: %s"
              % ("%.1f KiB" % (r.empty_size / 1024.0) if r.empty_size else "could not build"),
              ratio(size, r.empty_size) if r.empty_size else "")


def table(r):
    """The rows of the table, in the order of MEASURES."""
    return [row for m in MEASURES for rows in m.rows for row in rows(r)]


def markdown_table(rows):
    lines = ["| Measure | Result | Baseline | Result against baseline |", "|---|---|---|---|"]
    return lines + ["| %s | %s | %s | %s |" % row for row in rows]


# --------------------------------------------------------------------------
# The notes under the table, drawn from the measured figures


def similar(a, b, within=0.2):
    """True when a and b differ by less than `within` of b."""
    return b > 0 and abs(a / b - 1) < within


def cpu_note(r):
    """How much more CPU Direct3D takes than OpenGL, in the program and bare."""
    def most(rates, api):
        return max((rate for rate in rates if rate.config.api == api), key=lambda x: x.cpu)

    gl, d3d = most(r.rates.configs, "opengl").cpu, most(r.rates.configs, "direct3d")
    scene_gl = most(r.scene.values(), "opengl").cpu
    scene_d3d = most(r.scene.values(), "direct3d").cpu
    text = ("At the cap Direct3D costs %.1f times the CPU time of OpenGL in the program and "
            "%.1f times in the minimal scene" % (d3d.cpu / gl, scene_d3d / scene_gl))
    if similar(d3d.cpu / gl, scene_d3d / scene_gl):
        text += ": the extra cost is Wine's Direct3D, not the program's"
    return text + ". With Direct3D the busiest thread is %s%s, %.2f s/s." % (
        d3d.busiest.name, " (Wine's Direct3D command stream)"
        if d3d.busiest.name == "wined3d_cs" else "", d3d.busiest.cpu)


def minimised_note(r):
    m = r.rates.minimised
    if m is None:
        return "Minimised: not measured (%s)." % r.rates.not_minimised
    return ("Minimised: there is no window manager, so the window is minimised with a click on "
            "the minimise button of the frame Wine draws, and then a second program (notepad) "
            "is started, because Wine tells a minimised window that it is inactive only when "
            "another window takes the activation. %s The program then polls its messages "
            "without sleeping: %.2f s/s in the program and %.2f s/s in wineserver%s."
            % ("No frame was drawn while minimised." if m.frame_lines == 0 else
               "Wine's fps trace still reported frames while minimised.", m.cpu, m.server_cpu,
               ", which answers each poll" if m.server_cpu >= 0.1 else ""))


def growth(curve):
    """MiB the resident size grew from the 4th toggle or re-creation to the last."""
    return curve.span(4).growth_kib / 1024.0


def memory_note(r):
    grew, bare = growth(r.memory[("program", "")]), growth(r.memory[("recreate", "")])
    text = ("Memory: from toggle 4 to %d the resident size grew by %.0f MiB, the bare loop's "
            "by %.0f MiB over the same re-creations" % (r.toggles, grew, bare))
    if similar(grew, bare, 0.25):
        text += ", as much"
    elif grew > bare:
        text += ", %.0f MiB less than the program's" % (grew - bare)
    if ("program", "one arena") in r.memory:
        grew1 = growth(r.memory[("program", "one arena")])
        bare1 = growth(r.memory[("recreate", "one arena")])
        text += ("; with MALLOC_ARENA_MAX=1 (one C-library malloc arena for all threads) by "
                 "%.1f and %.1f MiB." % (grew1, bare1))
        if grew1 < grew / 10:
            text += (" So the growth is memory the C library keeps in the arenas of the threads "
                     "that each new Direct3D device starts, not memory the program fails to "
                     "free.")
    else:
        text += "."
    found = compare([("the program", r.memory[("program", arena)], r.memory[("recreate", arena)])
                     for arena in ("", "one arena") if ("program", arena) in r.memory], 4)
    kept = [c for c in found if c.kept]
    return text + (" By the memory verdict (winehost.memory) the program keeps %s."
                   % ("memory the bare loop does not: %s" % "; ".join(
                       line for c in kept for line in c.lines()) if kept else
                      "nothing the bare loop does not"))


def notes(r):
    """The notes under the table, in the order of MEASURES."""
    return [note(r) for m in MEASURES for note in m.notes]


# --------------------------------------------------------------------------
# The measures: what each runs, the table's rows and the notes it gives. A
# measure is added here, with its run (returning {name: figures}, which the
# rows and notes read as r.name) and its row and note functions above.


@dataclasses.dataclass(frozen=True)
class Measure:
    name: str        # in the bench's own summary line
    run: object      # run(ctx) -> {field of the results: value}
    rows: tuple      # functions (results) -> Rows, in table order
    notes: tuple = ()  # functions (results) -> a note


def measure_rates(ctx):
    """A: the program's and the minimal scene's frame rates and CPU."""
    return {"rates": run_program_rates(ctx.exe, ctx.template, ctx.workdir("A"), ctx.say,
                                       ctx.args.fps_seconds),
            "scene": run_scene_rates(ctx.scene_exe, ctx.template, ctx.workdir("A-scene"),
                                     ctx.say, ctx.args.fps_seconds)}


def measure_times(ctx):
    """B: --runs timing runs of the program, of recreate and of question, in turn."""
    times, bare_times, question_times = [], [], []
    for i in range(1, ctx.args.runs + 1):
        times.append(run_program_times(ctx.exe, ctx.template, ctx.workdir("B%d" % i), ctx.say, i))
        bare_times.append(run_recreate_times(ctx.recreate_exe, ctx.template,
                                             ctx.workdir("R%d" % i), ctx.say, i))
        question_times.append(run_question_time(ctx.question_exe, ctx.template,
                                                ctx.workdir("Q%d" % i), ctx.say, i))
    return {"times": times, "bare_times": bare_times, "question_times": question_times,
            "runs": ctx.args.runs}


def measure_memory(ctx):
    """C: the memory runs side by side."""
    return {"memory": run_memory(ctx.exe, ctx.recreate_exe, ctx.template, ctx.workdir, ctx.say,
                                 ctx.args.toggles, ctx.args.arena_check),
            "toggles": ctx.args.toggles}


MEASURES = (
    Measure("frame rates and CPU", measure_rates, (frame_rate_rows, cpu_rows, minimised_rows),
            (cpu_note, minimised_note)),
    Measure("times", measure_times, (time_rows,)),
    Measure("memory runs", measure_memory, (memory_rows,), (memory_note,)),
    Measure("size", lambda ctx: {"exe": ctx.exe, "empty_size": empty_exe_size()}, (size_rows,)),
)


# --------------------------------------------------------------------------


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--md", default=str(REPO / "docs" / "benchmarks.md"),
                        help="Markdown file whose section of this system is rewritten")
    parser.add_argument("--exe", default=str(exe_path()))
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
    return args


def measure(args, exe, scratch, say):
    """Every measure's run; (the results, {measure name: seconds})."""
    def workdir(name):
        path = os.path.join(scratch, name)
        os.makedirs(path)
        return path

    ctx = types.SimpleNamespace(args=args, exe=exe, say=say, workdir=workdir,
                                template=template_prefix(say=say),
                                scene_exe=baselines.build("scene", BASELINE_DIR),
                                recreate_exe=baselines.build("recreate", BASELINE_DIR),
                                question_exe=baselines.build("question", BASELINE_DIR))
    results, seconds = {}, {}
    for m in MEASURES:
        started = time.monotonic()
        results.update(m.run(ctx))
        seconds[m.name] = time.monotonic() - started
    return types.SimpleNamespace(**results), seconds


def main(argv=None):
    args = parse_args(argv)
    end_on_sigterm()

    def say(msg):
        print("bench: %s" % msg, flush=True)

    exe = os.path.abspath(args.exe)
    if not os.path.isfile(exe):
        say("no program at %s" % exe)
        return 2
    system, wine_version = benchpage.system_name(), wine.version()
    say("on %s, %s" % (system, wine_version))
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="marrowlight-bench-")
    try:
        results, seconds = measure(args, exe, scratch, say)
    except (WatchError, AssertionError, Stopped) as e:
        say("FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    took = time.monotonic() - started
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    body = ["Measured on %s with %s; %s." % (stamp, wine_version, benchpage.machine()),
            "The bench took %.0f s: %.0f s of frame rates and times, %.0f s of memory runs "
            "(%d toggles%s, side by side)." % (took, took - seconds["memory runs"],
                                                seconds["memory runs"], args.toggles,
                                                ", also with MALLOC_ARENA_MAX=1"
                                                if args.arena_check else ""),
            ""] + markdown_table(table(results)) + [""] + ["- %s" % n for n in notes(results)]
    text = benchpage.section(system, body)
    print()
    print(text)
    benchpage.write_markdown(args.md, system, text)
    say("section %r written to %s; bench took %.0f s" % (system, os.path.relpath(args.md), took))
    return 0


if __name__ == "__main__":
    sys.exit(main())
