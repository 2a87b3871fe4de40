"""The memory experiment of the memory test, the soak and the bench: its one
result shape (a Curve of Readings of a process after so many re-creations),
how a Reading is taken, the environments it runs in, and the one verdict on
"the program keeps no memory that the bare loop does not", with its
thresholds said once here.

    program = Curve("program", [reading(pid, 0), ..., reading(pid, 200)])
    bare = Curve("bare loop", loop.run_through())       # winehost.bareloop
    verdict = judge_curves(program, bare, 20)          # from the readings nearest 20
    assert not verdict.kept, verdict.text("the program")
    found = compare([("program", program, bare), ("program, 1 arena", p1, b1)], 20)
    any(c.kept for c in found), [line for c in found for line in c.lines()]
    Session(..., env=ONE_ARENA)                        # or None: glibc's default arenas
    change(early.maps, late.maps)                      # what grew: kinds, mappings, threads
    (wid, caption), r = reading_in_state(pid, settle, tracker.maps)  # no toggle while read

A Reading keeps the process's Maps, so that a verdict that finds memory kept
says where it is. Read every process in the same state: under Wine 8 with
llvmpipe a program with a Direct3D device alive is some 65 MiB larger than
in OpenGL (one 64 MiB anonymous mapping, and the device's wined3d_cs thread).
reading_in_state() reads it so, and again when a late key repeat toggled it
during the reading.

Both the program and the bare loop (tools/baselines/recreate: a toggle's work
and nothing else) are read at two re-creation counts on the same Wine and
rasterizer. A program that keeps memory grows beyond the loop over as many
re-creations AND ends above the loop's level, so the verdict takes the
smaller of the two excesses: the growth alone misleads where the loop's
growth depends on its pace (glibc's default arenas: each Direct3D device's
thread may get one; softpipe: the bare loop grew 0 to 109 MiB over 180
re-creations, the program 33 to 70 MiB), the level alone where the two start
apart.

What is allowed beyond the loop is a floor for readings of a moment plus a
share of the loop's warm-up: what it grew from its first window to the first
reading, which is what the rasterizer holds for a round of re-creations and
what its noise scales with. Measured with MALLOC_ARENA_MAX=1 from 20 to 200
re-creations (the cases in tests/e2e/test_memory_verdict.py): under Wine 8
llvmpipe warms up by 13 to 14.5 MiB and keeps the program within 1.1 MiB of
the loop, while a loop that keeps its IDirect3D9 at each Direct3D start
(recreate's `keep direct3d`) grows 8 to 9 MiB more; under Wine 10 llvmpipe
warms up by 31 to 36 MiB, the sound loop itself grows 1.7 to 4.5 MiB, and the
IDirect3D9 kept is only some 30 KiB a start (2 to 5.6 MiB in all): within the
noise there, as it was for the rule before this one;
softpipe warms up by 230 to 270 MiB, after which both wobble by tens of MiB
(the program beyond the loop by up to 56 MiB in growth and 38 in level), so
there only a leak of some 400 KiB a re-creation shows. A device kept at each
toggle (`keep device`) fills the address space within 200 re-creations: the
loop crashes, and its figures fail by far on both rasterizers.
"""

import collections
import dataclasses

from . import process, userstart
from .waiting import wait_until

FLOOR_KIB = 2 * 1024     # readings of a moment differ by a MiB or so
WARM_UP_SHARE = 0.3      # of the bare loop's growth from its first window to `first`


@dataclasses.dataclass(frozen=True)
class Span:
    """The resident size of one process after `first` and after `last`
    re-creations (and, for the bare loop, after its first window)."""
    first: int
    last: int
    first_kib: int
    last_kib: int
    start_kib: int = None

    @property
    def warm_up_kib(self):
        return max(0, self.first_kib - self.start_kib)

    @property
    def growth_kib(self):
        return self.last_kib - self.first_kib

    def growth_over(self, recreations):
        """The growth scaled to as many re-creations (none counted as no growth)."""
        return self.growth_kib * recreations / float(max(1, self.last - self.first))


@dataclasses.dataclass(frozen=True)
class Verdict:
    program: Span
    bare: Span
    bare_growth_kib: float   # the loop's growth over as many re-creations as the program's
    growth_excess_kib: float
    level_excess_kib: float
    allowed_kib: float
    details: str = ""        # what changed in each process, said when it keeps memory

    @property
    def excess_kib(self):
        return min(self.growth_excess_kib, self.level_excess_kib)

    @property
    def kept(self):
        return self.excess_kib > self.allowed_kib

    def text(self, label):
        span = max(1, self.program.last - self.program.first)
        return ("%s: grew %s from %d to %d re-creations, the bare loop %s over as many "
                "(%+.1f and %+.1f KiB per re-creation); at the end %s against %s (ratio "
                "%.2f); beyond the loop %s by growth, %s by level (its warm-up %s): it %s"
                % (label, mib(self.program.growth_kib), self.program.first, self.program.last,
                   mib(self.bare_growth_kib), self.program.growth_kib / span,
                   self.bare_growth_kib / span, mib(self.program.last_kib),
                   mib(self.bare.last_kib), self.program.last_kib / float(self.bare.last_kib),
                   mib(self.growth_excess_kib), mib(self.level_excess_kib),
                   mib(self.bare.warm_up_kib),
                   ("KEEPS %s more (allowed %s)" if self.kept else
                    "keeps nothing more (%s, allowed %s)")
                   % (mib(self.excess_kib), mib(self.allowed_kib)))
                + (" -- " + self.details if self.kept and self.details else ""))


def judge(program, bare):
    """The verdict on the program's Span beside the bare loop's (which has its start)."""
    bare_growth = max(0.0, bare.growth_over(program.last - program.first))
    return Verdict(program, bare, bare_growth,
                   growth_excess_kib=program.growth_kib - bare_growth,
                   level_excess_kib=program.last_kib - bare.last_kib,
                   allowed_kib=FLOOR_KIB + WARM_UP_SHARE * bare.warm_up_kib)


def mib(kib):
    return "%.1f MiB" % (kib / 1024.0)


# The memory runs compare glibc's default arenas (no env: one a thread, so each
# Direct3D device's thread may keep some) with one arena.
ONE_ARENA = userstart.memory_env({})


def arena_label(env):
    """How a run's environment sets up malloc's arenas, for its reports."""
    return ", ".join("%s=%s" % kv for kv in sorted((env or {}).items())) or \
        "glibc's default arenas"


# A mapping's kind by its name in /proc/PID/maps: glibc's main arena grows
# the brk heap; Wine's own heaps, VirtualAlloc and glibc's other arenas are
# anonymous; libraries and fonts are files.
def kind(path):
    """The kind of a mapping ("heap", "anonymous", "stack", "file", "other") by its path."""
    if path == "[heap]":
        return "heap"
    if path in ("", "[anon]"):
        return "anonymous"
    if path.startswith("[stack"):
        return "stack"
    return "other" if path.startswith("[") else "file"


@dataclasses.dataclass(frozen=True)
class Maps:
    """Where a process's resident memory is at one moment: each mapping's
    (start, path, KiB) and each thread's name."""
    mappings: tuple
    threads: tuple

    def by_kind(self):
        """{kind: resident KiB}."""
        out = collections.Counter({k: 0 for k in KINDS})
        for _, path, kib in self.mappings:
            out[kind(path)] += kib
        return out

    def by_name(self):
        """{name: resident KiB}: a file by its path, anonymous memory by its start."""
        out = collections.Counter()
        for start, path, kib in self.mappings:
            out["anonymous at %#x" % start if kind(path) == "anonymous" else path] += kib
        return out


KINDS = ("heap", "anonymous", "file", "stack", "other")
MOST_CHANGED = 5


def maps(pid):
    """The process's Maps now."""
    return Maps(tuple(process.mappings(pid)), tuple(process.thread_names(pid)))


def change(before, after):
    """What changed from one Maps to a later one: by kind, the mappings
    that changed most, and the threads (their count and the names that came
    or went)."""
    kinds, names = (collections.Counter(after.by_kind()), collections.Counter(after.by_name()))
    kinds.subtract(before.by_kind())
    names.subtract(before.by_name())
    most = sorted((kv for kv in names.items() if kv[1]), key=lambda kv: -abs(kv[1]))[:MOST_CHANGED]
    came = collections.Counter(after.threads) - collections.Counter(before.threads)
    went = collections.Counter(before.threads) - collections.Counter(after.threads)
    threads = "threads %d to %d" % (len(before.threads), len(after.threads))
    for sign, names_ in (("+", came), ("-", went)):
        threads += "".join(" %s%d %s" % (sign, n, name) for name, n in sorted(names_.items()))
    return "%s; most: %s; %s" % (
        ", ".join("%s %s" % (k, signed_mib(kinds[k])) for k in KINDS),
        ", ".join("%s %s" % (name, signed_mib(kib)) for name, kib in most) or "none", threads)


def signed_mib(kib):
    return "%+.1f MiB" % (kib / 1024.0)


@dataclasses.dataclass(frozen=True)
class Reading:
    """A process after some re-creations (its Maps when they were read)."""
    recreations: int
    resident_kib: int
    threads: int
    peak_kib: int      # VmPeak: how much of the 32-bit address space it ever took
    maps: Maps = None


def reading(pid, recreations):
    """The process's Reading now, its resident size once steady."""
    resident = process.steady_resident_kib(pid)
    return Reading(recreations, resident, process.thread_count(pid),
                   process.peak_address_space_kib(pid), maps(pid))


# A settle (up to 20 s or so), a toggle back and a steady reading, from the
# last re-creation: under a load of 90 on 15 CPUs Wine 8's desktop handed the
# program key repeats queued during a 37 s hold for more than a minute after it.
READING_TIMEOUT = 60.0
READING_CAP = 300.0


def reading_in_state(pid, settle, made, say=None, timeout=READING_TIMEOUT, cap=READING_CAP):
    """(state, Reading) of a process in one state, with no re-creation
    during the reading. settle() waits for the toggles to stop, brings the
    process to the state to read it in (a tap back when it is not there)
    and returns what shows it (its window and caption); made() counts the
    re-creations. One that came during the reading (a key repeat that comes
    late under load, after the toggles seemed to have stopped) is waited
    out and the process read again; say(text) is told of each. While
    re-creations keep coming the wait goes on, up to `cap` in all."""
    def once():
        state = settle()
        before = made()
        r = reading(pid, before)
        now = settle()  # first: it may tap back, which made() then counts
        after = made(), now
        if after != (before, state):
            text = ("a re-creation came during the reading after %d: %d made, now %r; "
                    "read %d KiB, %d threads" % (before, after[0], now, r.resident_kib,
                                                 r.threads))
            if say is not None:
                say(text)
            raise AssertionError(text)
        return state, r

    return wait_until(once, timeout, interval=0.2, progress=made, cap=cap,
                      what="a reading in one state with no re-creation during it")


@dataclasses.dataclass
class Curve:
    """The one result of a memory run: a process's Readings, the first at
    its start (the bare loop's: after its first window)."""
    label: str
    points: list
    cut_short: str = None  # why the run ended early, when it did

    def at(self, n):
        """The Reading nearest to n re-creations."""
        return min(self.points, key=lambda p: (abs(p.recreations - n), p.recreations))

    def span(self, first):
        """The Span from the Reading nearest `first` re-creations to the last."""
        a, b = self.at(first), self.points[-1]
        return Span(a.recreations, b.recreations, a.resident_kib, b.resident_kib,
                    start_kib=self.points[0].resident_kib)


def judge_curves(program, bare, first):
    """judge() on two Curves, from the Readings nearest `first` re-creations
    to the end, with what changed in each process's maps and threads."""
    said = []
    for curve in (program, bare):
        a, b = curve.at(first), curve.points[-1]
        if a.maps and b.maps:
            said.append("%s from %d to %d: %s" % (curve.label, a.recreations, b.recreations,
                                                  change(a.maps, b.maps)))
    return dataclasses.replace(judge(program.span(first), bare.span(first)),
                               details=" -- ".join(said))


@dataclasses.dataclass(frozen=True)
class Comparison:
    """The program's Curve beside the bare loop's, both run with the same
    malloc arenas, and the verdict on them (None when either run was cut
    short, which leaves nothing to judge)."""
    label: str         # the program's, in the verdict's text
    program: Curve
    bare: Curve
    verdict: Verdict = None

    @property
    def kept(self):
        return self.verdict is not None and self.verdict.kept

    def lines(self):
        """The verdict's text, or why a run was cut short."""
        if self.verdict is None:
            return ["%s: cut short %s" % (c.label, c.cut_short)
                    for c in (self.program, self.bare) if c.cut_short]
        return [self.verdict.text(self.label)]


def compare(pairs, first):
    """The one memory comparison of the soak, the bench and the held-F2
    test: each (label, program Curve, bare loop Curve), the two run with the
    same arenas (glibc's default, ONE_ARENA), judged from the readings
    nearest `first` re-creations to the end (judge_curves); [Comparison]."""
    return [Comparison(label, program, bare,
                       None if program.cut_short or bare.cut_short else
                       judge_curves(program, bare, first))
            for label, program, bare in pairs]
