"""The minimal Windows programs the benchmarks and memory tests compare the
program with (sources in tools/baselines/, described in its README): built
with the program's compiler and release options, once per source version.

    exe = baselines.build("scene", out_dir)      # or "recreate", "empty"
    args = recreate_args("alternate", "windowed", 1000, every=100)
    made, done = progress(run.output())            # of "recreated N" and "done N"

winehost.bareloop drives recreate; this module knows its arguments and output.
"""

import hashlib
import os
import pathlib
import re
import subprocess
import tempfile

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1] / "baselines"
SHARED_SOURCES = ("window.cpp", "opengl.cpp", "direct3d.cpp")
COMPILER = "i686-w64-mingw32-g++-win32"
# The program's release build: CMake's Release flags, its warnings, a static runtime, stripped.
OPTIONS = ("-O3", "-DNDEBUG", "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
           "-mwindows", "-static", "-static-libgcc", "-static-libstdc++", "-s")
LIBRARIES = ("-ld3d9", "-lglu32", "-lopengl32", "-lgdi32", "-luser32", "-lkernel32")
# name: (the sources besides name.cpp, the libraries). `empty` is WinMain alone,
# for what the compiler and the static runtime add to an exe by themselves.
PROGRAMS = {
    "scene": (SHARED_SOURCES, LIBRARIES),
    "recreate": (SHARED_SOURCES, LIBRARIES),
    "empty": ((), ()),
}
BUILD_TIMEOUT = 120.0
API_NAMES = {"opengl": "OpenGL", "direct3d": "DirectX"}


class BuildError(AssertionError):
    """A minimal program did not compile."""


def _sources(name):
    return [SOURCE_DIR / (name + ".cpp")] + [SOURCE_DIR / s for s in PROGRAMS[name][0]]


def _compiler_version():
    res = subprocess.run([COMPILER, "-dumpfullversion"], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=BUILD_TIMEOUT)
    return res.stdout.strip()


def _fingerprint(name):
    """A hash of everything the exe is made from: the sources and headers of
    tools/baselines/, the options and the compiler's version."""
    digest = hashlib.sha256()
    for path in sorted(SOURCE_DIR.glob("*.[ch]*")):
        digest.update(path.name.encode() + b"\0" + path.read_bytes() + b"\0")
    digest.update(" ".join((name, COMPILER, _compiler_version()) + OPTIONS).encode())
    return digest.hexdigest()[:16]


def build(name, out_dir):
    """Path of tools/baselines/<name>.exe built into out_dir/<name>-<hash>/,
    compiled only when no exe of the same sources, options and compiler is
    there yet. The exe keeps its plain name, which is the name its process
    and threads show."""
    if name not in PROGRAMS:
        raise ValueError("no minimal program %r (there are %s)" % (name, ", ".join(PROGRAMS)))
    home = os.path.join(out_dir, "%s-%s" % (name, _fingerprint(name)))
    exe = os.path.join(home, name + ".exe")
    if os.path.isfile(exe):
        return exe
    os.makedirs(home, exist_ok=True)
    # Built under another name and renamed, so parallel builders never see half an exe.
    fd, partial = tempfile.mkstemp(prefix=name + "-", suffix=".exe.part", dir=home)
    os.close(fd)
    try:
        res = subprocess.run([COMPILER, *OPTIONS, "-o", partial, *map(str, _sources(name)),
                              *PROGRAMS[name][1]], capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=BUILD_TIMEOUT)
        if res.returncode != 0:
            raise BuildError("cannot build %s.exe:\n%s" % (name, res.stderr))
        os.replace(partial, exe)
    finally:
        if os.path.exists(partial):
            os.unlink(partial)
    return exe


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
