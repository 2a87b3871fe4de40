"""The one cached MinGW-w64 builder of the harness, and the small C programs
it builds that run under Wine beside the program under test (boxpeek.c,
winpoke.c in this folder). winehost.baselines builds the minimal programs
with it too. An exe is compiled at first use, once per version of what it is
made from, the compiler and the options, into a folder of its own.

    exe = mingw.build("winpoke")      # build/winpoke/winpoke-<hash>/winpoke.exe
    dll = mingw.build("d3dfault", mingw.DLL_OPTIONS, ".dll")
"""

import fcntl
import functools
import hashlib
import pathlib
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
COMPILER = "i686-w64-mingw32-gcc-win32"
# Console programs (their answers go to standard output) with a wide main,
# needing no DLL of the toolchain.
OPTIONS = ("-municode", "-mconsole", "-O1", "-static")
# A DLL exporting its functions by their plain names, as the system's do.
DLL_OPTIONS = ("-shared", "-O1", "-static", "-Wl,--kill-at")
BUILD_TIMEOUT = 120.0


class BuildError(AssertionError):
    """An exe could not be compiled."""


@functools.lru_cache(maxsize=None)
def compiler_version(compiler):
    res = subprocess.run([compiler, "-dumpfullversion"], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=BUILD_TIMEOUT)
    return res.stdout.strip()


def fingerprint(inputs, command):
    """A hash of the files an exe is made from and of its command (the
    compiler's version included)."""
    digest = hashlib.sha256()
    for path in sorted(inputs):
        digest.update(path.name.encode() + b"\0" + path.read_bytes() + b"\0")
    digest.update(" ".join(command + (compiler_version(command[0]),)).encode())
    return digest.hexdigest()[:16]


def build_cached(name, home, compiler, options, sources, inputs=(), libraries=(),
                 suffix=".exe"):
    """The path of home/<name>-<hash>/<name>.exe (or another suffix, ".dll"),
    compiled from `sources` only when none of the same files (the sources and `inputs`, e.g.
    headers), compiler and options is there yet. The exe keeps its plain
    name, which its process and threads show. Builders at once (workers,
    scripts) wait for each other on a lock beside it and never see half an exe."""
    sources = [pathlib.Path(s) for s in sources]
    command = (compiler,) + tuple(options) + tuple(libraries)
    folder = pathlib.Path(home) / ("%s-%s" % (name, fingerprint(set(sources) | set(inputs),
                                                                 command)))
    exe = folder / (name + suffix)
    folder.mkdir(parents=True, exist_ok=True)
    with open(str(folder / "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if exe.is_file():
            return str(exe)
        partial = folder / (name + suffix + ".part")
        res = subprocess.run([compiler, *options, "-o", str(partial), *map(str, sources),
                              *libraries], stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=BUILD_TIMEOUT)
        if res.returncode != 0:
            raise BuildError("cannot build %s%s:\n%s" % (name, suffix, res.stderr))
        partial.rename(exe)
    return str(exe)


def source(name):
    """The C source of the helper program `name`."""
    return HERE / (name + ".c")


def build(name, options=OPTIONS, suffix=".exe"):
    """The path of the helper program <name>.exe (or .dll), built into build/<name>/."""
    return build_cached(name, REPO / "build" / name, COMPILER, options, [source(name)],
                        suffix=suffix)
