"""The minimal Windows programs the benchmarks and memory tests compare the
program with (sources in tools/baselines/, described in its README): built
with the program's compiler and release options, once per source version.

    exe = baselines.build("scene", out_dir)      # or "recreate", "empty", "question"
    args = recreate_args("alternate", "windowed", 1000, every=100)
    made, done = progress(run.output())            # of "recreated N" and "done N"

winehost.bareloop drives recreate; this module knows its arguments and output.
"""

import pathlib
import re

from . import mingw

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1] / "baselines"
SHARED_SOURCES = ("window.cpp", "opengl.cpp", "direct3d.cpp")
COMPILER = "i686-w64-mingw32-g++-win32"
# The program's release build: CMake's Release flags, its warnings, a static runtime, stripped,
# large-address aware. Without the last, Wine keeps the upper 2 GiB of the address space away
# from the exe, and under Wine 10 with glibc's default arenas the bare loop filled the rest
# within 60 to 80 re-creations (each Direct3D one maps some 30 MiB more at first), where the
# program stays at about 2.6 GiB of its 4 GiB: the loop then crashed in llvmpipe or stopped.
OPTIONS = ("-O3", "-DNDEBUG", "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
           "-mwindows", "-static", "-static-libgcc", "-static-libstdc++", "-s",
           "-Wl,--large-address-aware")
LIBRARIES = ("-ld3d9", "-lglu32", "-lopengl32", "-lgdi32", "-luser32", "-lkernel32")
# name: (the sources besides name.cpp, the libraries). `empty` is WinMain alone,
# for what the compiler and the static runtime add to an exe by themselves;
# `question` the program's start-up box alone.
PROGRAMS = {
    "scene": (SHARED_SOURCES, LIBRARIES),
    "recreate": (SHARED_SOURCES, LIBRARIES),
    "empty": ((), ()),
    "question": ((), ("-luser32",)),
}
API_NAMES = {"opengl": "OpenGL", "direct3d": "DirectX"}
BuildError = mingw.BuildError


def build(name, out_dir):
    """Path of tools/baselines/<name>.exe built into out_dir/<name>-<hash>/
    (winehost.mingw.build_cached: once per version of the sources and
    headers of tools/baselines/, the options and the compiler)."""
    if name not in PROGRAMS:
        raise ValueError("no minimal program %r (there are %s)" % (name, ", ".join(PROGRAMS)))
    extra, libraries = PROGRAMS[name]
    sources = [SOURCE_DIR / (name + ".cpp")] + [SOURCE_DIR / s for s in extra]
    return mingw.build_cached(name, out_dir, COMPILER, OPTIONS, sources,
                                inputs=SOURCE_DIR.glob("*.[ch]*"), libraries=libraries)


def scene_caption(api):
    """Caption of the scene program's window ("opengl" or "direct3d")."""
    return "%s: Scene" % API_NAMES[api]


def recreate_caption(api, n):
    """Caption of recreate's window after n re-creations (0: the first window)."""
    return "%s: Recreate %d" % (API_NAMES[api], n)


def recreate_args(api, mode, count, every=None, keep=None):
    """Arguments of recreate.exe: api opengl|direct3d|alternate, mode
    windowed|fullscreen|alternate, count re-creations, a stop every `every`,
    and what to leave unreleased (keep direct3d|device: a modelled leak)."""
    return ([api, mode, str(count)] + (["every", str(every)] if every else [])
            + (["keep", keep] if keep else []))


_PROGRESS_RE = re.compile(r"^(recreated|done) (\d+)\r?$", re.M)


def progress(output):
    """(last N of "recreated N", N of "done N" or None) in recreate's stdout."""
    last, done = None, None
    for m in _PROGRESS_RE.finditer(output):
        if m.group(1) == "recreated":
            last = int(m.group(2))
        else:
            done = int(m.group(2))
    return last, done
