"""The small C programs the harness runs under Wine beside the program under
test (boxpeek.c, winpoke.c in this folder): compiled with MinGW-w64 at first
use, once per version of the source and the options, into build/<name>/.

    exe = helpers.build("winpoke")      # build/winpoke/winpoke-<hash>.exe
    dll = helpers.build("d3dfault", DLL_OPTIONS, ".dll")
"""

import fcntl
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
    """A helper program could not be compiled."""


def source(name):
    """The C source of the helper program `name`."""
    return HERE / (name + ".c")


def _fingerprint(name, options):
    digest = hashlib.sha256(source(name).read_bytes())
    digest.update(" ".join((COMPILER,) + tuple(options)).encode())
    return digest.hexdigest()[:16]


def build(name, options=OPTIONS, suffix=".exe"):
    """The path of <name>.exe (or another suffix), compiled only when this
    source and these options have not been built into build/<name> yet;
    workers and scripts building at once wait for each other on a lock there."""
    cache_dir = REPO / "build" / name
    cache_dir.mkdir(parents=True, exist_ok=True)
    digest = _fingerprint(name, options)
    exe = cache_dir / ("%s-%s%s" % (name, digest, suffix))
    with open(str(cache_dir / "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if exe.is_file():
            return str(exe)
        tmp = cache_dir / ("%s-%s.tmp%s" % (name, digest, suffix))
        res = subprocess.run([COMPILER, *options, "-o", str(tmp), str(source(name))],
                             stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=BUILD_TIMEOUT)
        if res.returncode != 0:
            raise BuildError("helpers: cannot build %s%s: %s"
                             % (name, suffix, res.stderr.decode(errors="replace")))
        tmp.rename(exe)
        return str(exe)
