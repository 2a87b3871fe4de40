#!/usr/bin/python3
"""Soaks the Windows build of Marrowlight under Wine and reports what it saw.

    scripts/soak.py                 # short form: 100 + 100 toggles, 15 s of random input
    scripts/soak.py --full          # 1000 + 1000 toggles, 60 s of random input
    scripts/soak.py --seed 1234     # the same random input again
    scripts/soak.py --parts random  # only some parts (held, random, memory)

The parts (PARTS) run at the same time, each in a session of its own (a
private Xvfb, a copy of the template prefix whose Wine desktop is 1024x768),
and the report (REPORTS) is made from their results:

- held keys, started as a user's start does (winehost.userstart): F2 held in rounds of a few seconds until N re-creations, then F1
  for another N (the display mode changes each time). After each round the
  program is alive, has the threads it had after the first round and shows no
  box but its question; each re-creation answered a key-down it took, at most
  a toggle or two followed the release beyond the key repeats Wine still
  delivered, and the resident size is recorded in the round's configuration
  with no toggle during the reading (winehost.memory.reading_in_state). At
  the end Esc, from fullscreen, ends it with exit code 0 and the desktop is
  back at 1024x768.
- random input: S seconds of seeded random keys, clicks, moves and drags
  (never Esc); afterwards one window, restored if minimised, showing the
  scene of the API its caption names, no box but the question, Esc, exit 0.
- memory: the resident size over N F2 re-creations beside the bare loop
  tools/baselines/recreate over as many, with and without MALLOC_ARENA_MAX=1,
  and a verdict on what the program keeps that the loop does not
  (winehost.memory.compare). With one arena the program's curve is the held
  part's F2 rounds, or, when held is not run, a run of its own.

A re-creation is a new program window on the Wine desktop's X window (each
toggle destroys the window and makes another), checked against the caption
(F2), the display mode changes (F1) and the key-downs the program took.

Logs, screenshots and the random input's action list go to a work dir under
build/soak/, kept after a failure (or with --keep). Exits non-zero on failure.
"""

import argparse
import dataclasses
import os
import pathlib
import random
import shutil
import sys
import threading
import time
import traceback

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))

from winehost import Session, template_prefix  # noqa: E402
from winehost import baselines, randominput, traces, userstart, wine  # noqa: E402
from winehost.bareloop import BareLoop, LoopCrashed  # noqa: E402
from winehost.memory import (ONE_ARENA, Curve, Reading, arena_label, compare, mib,  # noqa: E402
                             reading_in_state)
from winehost.marrowlight import DESKTOP, DESKTOP_SIZE, exe_path  # noqa: E402
from winehost.stopping import Stop, Stopped, end_on_sigterm, run_parallel  # noqa: E402
from winehost.tracked import Crash, Failure, TrackedProgram  # noqa: E402

WORK_ROOT = REPO / "build" / "soak"
BASELINE_DIR = REPO / "build" / "baselines"

# A 32-bit process has 4 GiB of address space; a large-address-aware exe
# (the program, and the bare loop built like it) has some 1.7 GiB of it taken
# once started under Wine 10. With glibc's default arenas its Direct3D
# re-creations map more, some 30 MiB each at first, until the program stays
# at about 2.6 GiB from some 200 F2 re-creations on (measured to 240). A run
# whose address space does fill is cut short: a device made then may find no
# room (llvmpipe: "LLVM ERROR: Unable to allocate section memory").
ADDRESS_SPACE_FULL_KIB = (4096 - 256) * 1024


@dataclasses.dataclass(frozen=True)
class Form:
    """How much of everything one run does."""
    name: str
    toggles: int       # F2 re-creations, then as many F1 ones
    seconds: float     # of random input
    every: int         # memory checkpoints of the bare loop, in re-creations (even)


SHORT = Form("short", 100, 15.0, 20)
FULL = Form("full", 1000, 60.0, 100)

ROUND_SECONDS = 4.0       # one held-key round
HOLD_POLL = 0.05          # how often a held round looks at the count
# At most a toggle or two may follow a key's release beyond the key repeats
# that Wine still hands the program after it. Wine 8's desktop queues the
# repeats that come while a Direct3D device is being made and delivers them
# one to each new window afterwards: up to 6 after a release were seen.
MAX_AFTER_RELEASE = 2


CRASHES = (Crash, LoopCrashed)


STOP = Stop()  # set when the soak is interrupted: every part winds down


PRINT_LOCK = threading.Lock()


def say(part, text):
    with PRINT_LOCK:
        print("[%s] %s" % (part, text), flush=True)


# --------------------------------------------------------------------------
# Held keys


@dataclasses.dataclass
class Round:
    key: str
    index: int
    held: float
    toggles: int           # while held and after the release
    taken: int             # key-downs the program took meanwhile
    after_release: int     # re-creations begun after the key went up
    delivered_after: int   # key repeats Wine still handed the program after it
    extra: int             # taps to come back to the round's configuration
    total: int             # re-creations since the start
    threads: int
    resident_kib: int
    config: object         # the marrowlight.Config it ended in
    peak_kib: int = 0      # VmPeak after the round

    def beyond(self):
        """Re-creations after the release beyond the repeats Wine delivered after it."""
        return max(0, self.after_release - self.delivered_after)

    def line(self):
        return ("%s round %d: held %.1f s, %d re-creations for %d key-downs taken, %d begun "
                "after the release, %d key repeats delivered after it%s; %d in all; "
                "%d threads, resident %s"
                % (self.key, self.index, self.held, self.toggles, self.taken, self.after_release,
                   self.delivered_after, "; %d tap%s back to %s"
                   % (self.extra, "s" * (self.extra > 1), self.config.label)
                   if self.extra else "",
                   self.total, self.threads, mib(self.resident_kib)))


def hold_round(program, key, goal, index, part):
    """Holds `key` for one round (ROUND_SECONDS, or until `goal` re-creations),
    checks what followed, comes back to the configuration it began in and
    reads the program there, with no toggle during the reading."""
    windows = program.tracker
    wid, before = program.settle("waiting to begin %s round %d" % (key, index))
    made, changes = windows.made(), windows.mode_changes()
    pressed = traces.trace_clock()
    program.session.press(wid, key)
    began = time.monotonic()
    try:
        while time.monotonic() - began < ROUND_SECONDS and windows.made() < goal:
            program.check("toggling while %s is held" % key)
            time.sleep(HOLD_POLL)  # the hold itself
    finally:
        program.session.release(key)
    released, released_on_trace = time.monotonic(), traces.trace_clock()
    doing = "after %s round %d" % (key, index)
    wid, after = program.settle(doing)
    r = Round(key, index, released - began, windows.made() - made,
              program.messages.keydowns(key, pressed), windows.taken_away_since(released),
              program.messages.keydowns(key, released_on_trace), 0, 0, 0, 0, after)
    check_round(r, before, windows.mode_changes() - changes)

    def in_round_config():
        wid, config = program.settle(doing)
        if config != before:
            wid, config = program.tap_toggle(wid, key, doing)
            r.extra += 1
        return wid, config

    (_, r.config), read = reading_in_state(program.run.program_pid(), in_round_config,
                                                  windows.made,
                                                  say=lambda text: say(part, "%s: %s"
                                                                       % (doing, text)))
    r.total, r.threads, r.resident_kib = read.recreations, read.threads, read.resident_kib
    r.peak_kib = read.peak_kib
    return r


def check_round(r, before, mode_changes):
    """A round's toggles are real (the configuration and display mode follow
    them), none without a key-down, and they stop soon after the release."""
    where = "%s round %d" % (r.key, r.index)
    expected = before.after(r.key, r.toggles)
    if r.toggles == 0:
        raise Failure("%s: no re-creation while the key was held" % where)
    if r.config != expected:
        raise Failure("%s: %d re-creations from %s should give %s, the program shows %s"
                      % (where, r.toggles, before.label, expected.label, r.config.label))
    if mode_changes != (r.toggles if r.key == "F1" else 0):
        raise Failure("%s: %d re-creations, %d display mode changes"
                      % (where, r.toggles, mode_changes))
    if r.toggles > r.taken:
        raise Failure("%s: %d re-creations for %d key-downs taken" % (where, r.toggles, r.taken))
    if r.beyond() > MAX_AFTER_RELEASE:
        raise Failure("%s: %d re-creations followed the release beyond the %d key repeats Wine "
                      "delivered after it (at most %d may)"
                      % (where, r.after_release, r.delivered_after, MAX_AFTER_RELEASE))


def toggle_rounds(program, key, count, part, reference_threads=None, rounds=None):
    """Rounds of `key` held until `count` more re-creations have been made;
    after each the thread count must be the first round's (or
    `reference_threads`). Returns the rounds (appended to `rounds` as they end)."""
    goal = program.tracker.made() + count
    rounds = [] if rounds is None else rounds
    while program.tracker.made() < goal:
        r = hold_round(program, key, goal, len(rounds) + 1, part)
        if reference_threads is None:
            reference_threads = r.threads
        r.threads = program.wait_threads(reference_threads, "after %s round %d" % (key, r.index))
        rounds.append(r)
        say(part, r.line())
    return rounds


@dataclasses.dataclass
class HeldReport:
    start_threads: int
    start_kib: int
    start_peak_kib: int
    f2: list
    f1: list
    exit_code: int


def soak_held(ctx):
    """F2 held until N re-creations, F1 for another N, Esc from fullscreen; in
    the environment of a user's start (winehost.userstart: one malloc arena,
    so that the address space does not run out (see ADDRESS_SPACE_FULL_KIB)
    and the resident size follows what the program keeps)."""
    part = "held"
    with ctx.session(part, ctx.user_env) as session:
        program = TrackedProgram(session, ctx.exe, STOP)
        try:
            wid, config = program.settle("starting")
            start_threads, start_kib = program.thread_count(), program.resident_kib()
            start_peak = program.address_space_peak()
            say(part, "started %s: %d threads, resident %s"
                % (config.label, start_threads, mib(start_kib)))
            f2 = toggle_rounds(program, "F2", ctx.form.toggles, part)
            f1 = toggle_rounds(program, "F1", ctx.form.toggles, part, f2[0].threads)
            wid, config = program.settle("after the rounds")
            wid, config = program.tap_toggle(wid, "F1", "going fullscreen for the end")
            if not config.fullscreen:
                raise Failure("F1 gave %s, not fullscreen, before the end" % config.label)
            code = program.end_checked(wid, "Esc in %s after the rounds" % config.label)
        finally:
            program.close()
    return HeldReport(start_threads, start_kib, start_peak, f2, f1, code)


def soak_random(ctx):
    """S seconds of seeded random input, then the checks and Esc."""
    part = "random"
    with ctx.session(part) as session:
        program = TrackedProgram(session, ctx.exe, STOP)
        log_path = session.path("random-actions.log")
        say(part, "seed %d, %.0f s of random input (actions: %s)"
            % (ctx.seed, ctx.form.seconds, log_path))
        try:
            result = randominput.play(program, ctx.seed, ctx.form.seconds, log_path)
        except Failure as e:
            raise Failure("%s (seed %d; actions: %s)" % (e, ctx.seed, log_path)) from None
        finally:
            program.close()
    say(part, "done: " + randominput.tally_line(result.counts))
    return result


# --------------------------------------------------------------------------
# Memory beside the bare loop


def cut_short(failure_seen, points):
    """Why a run that crashed with its address space full was cut short, or
    None when the failure is of another kind."""
    peak = points[-1].peak_kib if points else None
    if not isinstance(failure_seen, CRASHES) or not peak or peak < ADDRESS_SPACE_FULL_KIB:
        return None
    return "after %d re-creations, with its address space full (VmPeak %s): %s" % (
        points[-1].recreations, mib(peak), failure_seen)


def session_name(part):
    return part.replace(" ", "-").replace(",", "")


def program_curve(ctx, env, label):
    """The program's resident size after each F2 round (each ends in OpenGL)."""
    part = "memory %s" % label
    with ctx.session(session_name(part), env) as session:
        program = TrackedProgram(session, ctx.exe, STOP)
        rounds = []
        try:
            wid, _ = program.settle("starting")
            start = Reading(0, program.resident_kib(), program.thread_count(),
                            program.address_space_peak())
            try:
                toggle_rounds(program, "F2", ctx.form.toggles, part, rounds=rounds)
            except Crash as e:
                points = [start] + round_points(rounds)
                why = cut_short(e, points)
                if why is None:
                    raise
                say(part, "cut short " + why)
                return Curve(label, points, why)
            wid, _ = program.settle("after the rounds")
            program.end_checked(wid, "Esc after the F2 rounds")
        finally:
            program.close()
    return Curve(label, [start] + round_points(rounds))


def round_points(rounds):
    return [Reading(r.total, r.resident_kib, r.threads, r.peak_kib) for r in rounds]


def held_curve(report, label):
    start = Reading(0, report.start_kib, report.start_threads, report.start_peak_kib)
    return Curve(label, [start] + round_points(report.f2))


def bare_curve(ctx, env, label):
    """recreate.exe alternating OpenGL and Direct3D as F2 does, stopping every
    K re-creations (K even: in OpenGL) for a reading."""
    part = "memory %s" % label
    with ctx.session(session_name(part), env) as session:
        loop = BareLoop(session, ctx.recreate, "alternate", "windowed", ctx.form.toggles,
                        every=ctx.form.every, stop=STOP)
        try:
            points = loop.run_through()
        except LoopCrashed as e:
            why = cut_short(e, loop.readings)
            if why is None:
                raise Failure("the bare loop did not run through: %s" % e) from None
            say(part, "cut short " + why)
            return Curve(label, loop.readings, why)
        except Stopped:
            raise Failure("stopped") from None
        except AssertionError as e:
            raise Failure("the bare loop did not run through: %s; %s%s"
                          % (e, loop.run.describe(), loop.run.post_mortem())) from None
    say(part, "%d re-creations: resident %s at %d, %s at %d"
        % (ctx.form.toggles, mib(points[1].resident_kib), points[1].recreations,
           mib(points[-1].resident_kib), points[-1].recreations))
    return Curve(label, points)


# --------------------------------------------------------------------------
# The parts and the report, as tables


class Context:
    """What the parts share: the form, the exe, the seed, the work dir, the
    environment of a user's start."""

    def __init__(self, form, exe, seed, work, user_env):
        self.form = form
        self.exe = str(exe)
        self.seed = seed
        self.work = work
        self.user_env = user_env
        self.template = template_prefix()
        self.recreate = None

    def session(self, name, env=None):
        """A session with the Wine desktop in the part's work dir; env
        replaces nothing of the soak's own (MALLOC_ARENA_MAX is unset)."""
        return Session(self.template, self.work / name, desktop=DESKTOP, boxes=False, env=env)


@dataclasses.dataclass(frozen=True)
class Part:
    name: str       # in the log lines and the report
    chosen_by: str  # the --parts word that runs it
    run: object     # run(ctx) -> its result; raises Failure when it fails
    unless: str = None  # a --parts word that gives its result otherwise

    def chosen(self, parts):
        return self.chosen_by in parts and self.unless not in parts


PARTS = (
    Part("held", "held", lambda ctx: soak_held(ctx)),
    Part("random", "random", lambda ctx: soak_random(ctx)),
    Part("program", "memory", lambda ctx: program_curve(ctx, None, "program")),
    Part("bare loop", "memory", lambda ctx: bare_curve(ctx, None, "bare loop")),
    Part("bare loop, 1 arena", "memory",
         lambda ctx: bare_curve(ctx, ONE_ARENA, "bare loop, 1 arena")),
    # The held part's F2 rounds are this curve when it runs.
    Part("program, 1 arena", "memory",
         lambda ctx: program_curve(ctx, ctx.user_env, "program, 1 arena"), unless="held"),
)


def run_parts(ctx, parts):
    """Runs the chosen parts at once; {name: result or Failure}."""
    chosen = [p for p in PARTS if p.chosen(parts)]
    if "memory" in parts:
        ctx.recreate = baselines.build("recreate", BASELINE_DIR)
    outcomes = run_parallel({p.name: (lambda p=p: p.run(ctx)) for p in chosen}, STOP,
                            on_failure=lambda name, e: say(name, "FAILED: %s" % as_failure(e)))
    return {name: o.value if o.error is None else as_failure(o.error)
            for name, o in outcomes.items()}


def as_failure(error):
    """A part's error as the Failure it reports (with the trace of an error)."""
    if isinstance(error, Failure):
        return error
    if isinstance(error, AssertionError):
        return Failure("%s: %s" % (type(error).__name__, error))
    return Failure("".join(traceback.format_exception(error)))


def print_held(ctx, r):
    print("\n== Held keys (%s; %s, as a user's start)"
          % (wine.version(), arena_label(ctx.user_env)))
    print("  start: %d threads, resident %s" % (r.start_threads, mib(r.start_kib)))
    for key, rounds in (("F2", r.f2), ("F1", r.f1)):
        print("  %s: %d re-creations in %d rounds of up to %.0f s, none without a key-down; "
              "after a release at most %d began, at most %d beyond the key repeats Wine "
              "delivered after it; %d threads after every round; resident %s after the "
              "first round, %s after the last"
              % (key, sum(x.toggles + x.extra for x in rounds), len(rounds), ROUND_SECONDS,
                 max(x.after_release for x in rounds), max(x.beyond() for x in rounds),
                 rounds[0].threads, mib(rounds[0].resident_kib), mib(rounds[-1].resident_kib)))
    print("  the end: F1 to fullscreen, Esc: exit code %d, display back at %dx%d"
          % ((r.exit_code,) + DESKTOP_SIZE))


def print_random(ctx, r):
    print("\n== Random input: seed %d, %.0f s" % (r.seed, r.seconds))
    print("  " + randominput.tally_line(r.counts))
    print("  afterwards: one window %r, %s%s, showing its scene; Esc: exit code 0"
          % (r.end_caption, r.end_state, " (restored from minimised)" if r.restored else ""))
    print("  actions: %s" % r.log)


# The memory table's columns: (label, the parts whose result gives the curve,
# the first that ran, and the curve it is judged beside). The program's curve
# with one arena is the held part's F2 rounds, or a run of its own without it.
CURVES = (("program", ("program",), "bare loop"),
          ("bare loop", ("bare loop",), None),
          ("program, 1 arena", ("held", "program, 1 arena"), "bare loop, 1 arena"),
          ("bare loop, 1 arena", ("bare loop, 1 arena",), None))


def curve_of(results, label, parts):
    part = next(p for p in parts if p in results)
    return held_curve(results[part], label) if part == "held" else results[part]


def print_memory(ctx, results):
    """Prints the four curves side by side and the verdicts; a Failure when
    the program keeps memory the bare loop does not."""
    form = ctx.form
    curves = {label: curve_of(results, label, part) for label, part, _ in CURVES}
    print("\n== Memory: resident MiB over %d F2 re-creations (the program after the round "
          "nearest each count, the bare loop stopped there; both in OpenGL)" % form.toggles)
    print("  %-14s" % "re-creations" + "".join("%20s" % label for label in curves))
    for n in range(0, form.toggles + 1, form.every):
        cells = ["%.1f" % (p.resident_kib / 1024.0)
                 + ("" if p.recreations == n else " (at %d)" % p.recreations)
                 for p in (c.at(n) for c in curves.values())]
        print("  %-14d" % n + "".join("%20s" % cell for cell in cells))
    for label, index in (("threads, start", 0), ("threads, end", -1)):
        print("  %-14s" % label + "".join("%20d" % c.points[index].threads
                                          for c in curves.values()))
    print("  %-14s" % "VmPeak, end" + "".join("%20.1f" % (c.points[-1].peak_kib / 1024.0)
                                              for c in curves.values()))
    found = compare([(label, curves[label], curves[beside]) for label, _, beside in CURVES
                     if beside is not None], form.every)
    for line in (line for c in found for line in c.lines()):
        print("  " + line)
    kept_any = any(c.kept for c in found)
    print("  verdict: the program keeps %s the bare loop does not"
          % ("memory" if kept_any else "nothing"))
    return Failure("the program keeps memory the bare loop does not") if kept_any else None


@dataclasses.dataclass(frozen=True)
class Report:
    name: str       # of the failure it may add
    needs: tuple    # the parts whose results it reads, each a tuple of the parts that
    #                 may give it: the first that ran must have passed
    show: object    # show(ctx, results) prints it; a Failure, or None


REPORTS = (
    Report("held", (("held",),), lambda ctx, results: print_held(ctx, results["held"])),
    Report("random", (("random",),),
           lambda ctx, results: print_random(ctx, results["random"])),
    Report("memory", tuple(parts for _, parts, _ in CURVES), print_memory),
)


def passed(results, failures, parts):
    """Whether the first of `parts` that ran passed."""
    ran = [p for p in parts if p in results]
    return bool(ran) and ran[0] not in failures


def report(results, ctx):
    """Prints the parts' results; True when everything passed."""
    failures = {n: r for n, r in results.items() if isinstance(r, Failure)}
    for r in REPORTS:
        if all(passed(results, failures, parts) for parts in r.needs):
            failed = r.show(ctx, results)
            if failed:
                failures[r.name] = failed
    for name, failure_seen in failures.items():
        print("\nFAILED %s: %s" % (name, failure_seen))
    if failures:
        print("\nseed %d; kept in %s: the Wine logs %s, screenshots and the random input's "
              "action list" % (ctx.seed, ctx.work, ", ".join(
                  str(p.relative_to(ctx.work)) for p in sorted(ctx.work.glob("*/*.log")))))
    return not failures


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--full", action="store_true",
                   help="1000 + 1000 toggles and 60 s of random input (default: the short form)")
    p.add_argument("--seed", type=int, help="seed of the random input (default: a new one)")
    p.add_argument("--toggles", type=int, help="F2 (and F1) re-creations instead of the form's")
    p.add_argument("--seconds", type=float, help="seconds of random input instead of the form's")
    p.add_argument("--parts", default="held,random,memory",
                   help="parts to run, comma-separated: held, random, memory (without held, memory "
                        "runs the program with one arena itself)")
    p.add_argument("--exe", default=str(exe_path()))
    p.add_argument("--keep", action="store_true", help="keep the work dir after a pass")
    args = p.parse_args(argv)
    parts = set(args.parts.split(","))
    if not parts <= {"held", "random", "memory"}:
        p.error("unknown part in --parts %r" % args.parts)
    return args, parts


def form_of(args):
    form = FULL if args.full else SHORT
    form = dataclasses.replace(form, toggles=args.toggles or form.toggles,
                               seconds=args.seconds or form.seconds)
    if form.toggles % form.every:  # checkpoints must divide the count and stay even
        form = dataclasses.replace(form, every=max(2, form.toggles // 10 * 2))
    return form


def main(argv=None):
    args, parts = parse_args(argv)
    end_on_sigterm()
    user_env = userstart.memory_env()
    os.environ.pop(userstart.ARENA_VARIABLE, None)  # "without" means glibc's default
    form = form_of(args)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 10 ** 6)
    exe = pathlib.Path(args.exe)
    if not exe.is_file():
        print("soak: no program at %s (scripts/soak.sh builds it)" % exe, file=sys.stderr)
        return 2
    work = WORK_ROOT / ("%s-%s-%d" % (form.name, time.strftime("%Y%m%d-%H%M%S"), os.getpid()))
    print("soak: %s form on %s: %d F2 then %d F1 re-creations, %.0f s of random input "
          "(seed %d), memory over %d F2 re-creations beside the bare loop; parts: %s"
          % (form.name, wine.version(), form.toggles, form.toggles, form.seconds, seed,
             form.toggles, ", ".join(sorted(parts))), flush=True)
    print("soak: work dir %s" % work, flush=True)
    started = time.monotonic()
    ctx = Context(form, exe.resolve(), seed, work, user_env)
    try:
        results = run_parts(ctx, parts)
    finally:
        STOP.set()
    passed = report(results, ctx)
    print("\nsoak: %s in %.0f s" % ("passed" if passed else "FAILED", time.monotonic() - started))
    if passed and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
