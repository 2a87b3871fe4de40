"""The one memory verdict (winehost.memory) on figures measured under Wine,
the bare loop's driver's idea of recreate's configurations, and the one stop
for parallel parts. Needs no Wine."""

import threading

import pytest

from winehost import memory
from winehost.bareloop import api_after
from winehost.stopping import Stop, Stopped, run_parallel

# (program: toggles, KiB at the first and last reading; bare loop: KiB after
# its first window, after 20 and after 200 re-creations), held F2 from about
# 20 to 200 toggles with MALLOC_ARENA_MAX=1, as the held-F2 test reads them.
SOUND = {
    "llvmpipe, Wine 8": ((20, 206, 108464, 108576), (94140, 107360, 107652)),
    "llvmpipe, Wine 8, program above the loop": ((22, 204, 108832, 108868),
                                                 (94132, 107832, 107812)),
    "llvmpipe, Wine 10": ((24, 202, 144168, 146564), (109388, 145896, 146472)),
    "llvmpipe, Wine 10, program above the loop": ((22, 202, 144748, 146980),
                                                  (109352, 140876, 143740)),
    "softpipe, Wine 10": ((26, 204, 483064, 483096), (280092, 496440, 503624)),
    "softpipe, the loop grew most": ((48, 216, 541008, 560400), (282128, 544912, 635304)),
    "softpipe, the loop grew 4 MiB, the program 60": ((26, 202, 527108, 589096),
                                                      (281872, 545908, 550228)),
    "softpipe, the loop fell": ((24, 212, 528772, 561708), (281872, 554828, 550112)),
    "softpipe, the loop grew 0, the program 69 MiB": ((22, 202, 527000, 597632),
                                                      (281872, 550000, 550000)),
}
# A loop that keeps its IDirect3D9 at each Direct3D start (recreate ... keep
# direct3d) read as the program, beside a sound loop of the same run; a program
# that keeps 6.5 MiB more than the loop grew (the allowance there is 5.9); and a
# device kept at each toggle, some 20 MiB each.
LEAKS = {
    "IDirect3D9 kept, llvmpipe, run 1": ((20, 200, 108004, 116256), (94564, 108032, 108540)),
    "IDirect3D9 kept, llvmpipe, run 0": ((20, 200, 108184, 117044), (94220, 107236, 107268)),
    "6.5 MiB kept beside the Wine 8 loop, llvmpipe": ((20, 200, 108464, 108464 + 292 + 6656),
                                                      (94140, 107360, 107652)),
    "a device a toggle, llvmpipe": ((20, 200, 108000, 108000 + 180 * 20480),
                                    (94140, 107360, 107652)),
    "a device a toggle, softpipe": ((20, 200, 541008, 541008 + 180 * 20480),
                                    (282128, 544912, 635304)),
}


def verdict(program, bare):
    first, last, first_kib, last_kib = program
    start, low, high = bare
    return memory.judge(memory.Span(first, last, first_kib, last_kib),
                        memory.Span(20, 200, low, high, start_kib=start))


@pytest.mark.parametrize("program, bare", SOUND.values(), ids=list(SOUND))
def test_a_sound_program_keeps_nothing(program, bare):
    v = verdict(program, bare)
    assert not v.kept, v.text("the program")
    assert "keeps nothing more" in v.text("the program")


@pytest.mark.parametrize("program, bare", LEAKS.values(), ids=list(LEAKS))
def test_a_program_that_leaks_keeps_memory(program, bare):
    v = verdict(program, bare)
    assert v.kept, v.text("the program")
    assert "KEEPS" in v.text("the program")


def test_what_grew_is_said_by_kind_mapping_and_thread():
    # A reading taken with a Direct3D device alive, beside one in OpenGL.
    opengl = memory.Maps(((0x2e82000, "[anon]", 980), (0x7ee3e000, "[heap]", 4056),
                          (0xee342000, "/usr/lib/libLLVM.so", 46408)),
                         ("marrowlight.exe", "llvmpipe-0"))
    direct3d = memory.Maps(((0x2e82000, "[anon]", 980), (0x7ee3e000, "[heap]", 4056 + 1024),
                            (0xd5d2d000, "[anon]", 65536),
                            (0xee342000, "/usr/lib/libLLVM.so", 46408 + 512)),
                           ("marrowlight.exe", "llvmpipe-0", "wined3d_cs"))
    said = memory.change(opengl, direct3d)
    assert said.startswith("heap +1.0 MiB, anonymous +64.0 MiB, file +0.5 MiB, stack +0.0 MiB")
    assert "most: anonymous at 0xd5d2d000 +64.0 MiB, [heap] +1.0 MiB, /usr/lib/libLLVM.so " \
        "+0.5 MiB; threads 2 to 3 +1 wined3d_cs" in said
    assert memory.change(direct3d, opengl).endswith("threads 3 to 2 -1 wined3d_cs")


def test_growth_alone_does_not_convict_a_program_the_loop_ends_above():
    # glibc's default arenas: the loop is at its level early, the program
    # climbs later and stays below it.
    v = memory.judge(memory.Span(24, 100, 136_700, 269_700),
                     memory.Span(20, 100, 360_000, 369_000, start_kib=92_200))
    assert v.growth_excess_kib > v.allowed_kib
    assert v.level_excess_kib < 0 and not v.kept


@pytest.mark.parametrize("api, mode, n, shown", [
    ("alternate", "windowed", 0, "opengl"), ("alternate", "windowed", 1, "direct3d"),
    ("alternate", "windowed", 200, "opengl"), ("alternate", "alternate", 1, "opengl"),
    ("alternate", "alternate", 2, "direct3d"), ("alternate", "alternate", 3, "direct3d"),
    ("alternate", "alternate", 4, "opengl"), ("direct3d", "alternate", 7, "direct3d"),
])
def test_the_loop_shows_the_api_recreate_makes(api, mode, n, shown):
    assert api_after(api, mode, n) == shown


def test_a_failing_part_stops_the_others():
    stop = Stop()
    waiting = threading.Event()

    def fails():
        waiting.wait(10)
        raise RuntimeError("broken")

    def runs_on():
        waiting.set()
        for _ in range(1000):
            stop.check()
            threading.Event().wait(0.01)
        return "ran to its end"

    outcomes = run_parallel({"fails": fails, "runs on": runs_on}, stop, stop_on_failure=True)
    assert isinstance(outcomes["fails"].error, RuntimeError)
    assert isinstance(outcomes["runs on"].error, Stopped)


def curves(program, bare, cut=(None, None)):
    """The figures of SOUND or LEAKS as the Curves a run gives (cut: why each was cut short)."""
    first, last, first_kib, last_kib = program
    start, low, high = bare
    reading = memory.Reading
    return (memory.Curve("program", [reading(first, first_kib, 9, 0), reading(last, last_kib, 9, 0)],
                         cut[0]),
            memory.Curve("bare loop", [reading(0, start, 9, 0), reading(20, low, 9, 0),
                                       reading(200, high, 9, 0)], cut[1]))


@pytest.mark.parametrize("pairs, kept, said", [
    ([SOUND["llvmpipe, Wine 8"], SOUND["llvmpipe, Wine 10"]], [False, False],
     ["keeps nothing more", "keeps nothing more"]),
    ([SOUND["llvmpipe, Wine 8"], LEAKS["IDirect3D9 kept, llvmpipe, run 1"]], [False, True],
     ["keeps nothing more", "KEEPS"]),
    ([LEAKS["a device a toggle, llvmpipe"] + (("full", None),)], [False],
     ["program: cut short full"]),
    ([LEAKS["a device a toggle, llvmpipe"] + ((None, "full"),)], [False],
     ["bare loop: cut short full"]),
], ids=["both sound", "one arena keeps", "the program cut short", "the loop cut short"])
def test_the_comparison_judges_each_pair_unless_a_run_was_cut_short(pairs, kept, said):
    found = memory.compare([("the program",) + curves(*pair) for pair in pairs], 20)
    assert [c.kept for c in found] == kept
    assert [said_ in c.lines()[0] for c, said_ in zip(found, said)] == [True] * len(said)
    assert [c.verdict is None for c in found] == ["cut short" in s for s in said]
